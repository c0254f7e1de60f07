// Shared between the type library reader and the dispatch calls: a
// function's call through its vtable slot, given its vtable description.
#pragma once

#include "platform/com/oleauto.h"

namespace platform::com::typelib_internal {

// The VARIANT type a parameter's description stands for (a pointer to an
// interface is VT_UNKNOWN or VT_DISPATCH, another pointer VT_BYREF, an
// enumeration VT_I4); `context` resolves user-defined types. VT_EMPTY when
// it stands for none.
VARTYPE FlattenType(ITypeInfo* context, const TYPEDESC& type);
// libffi's type for a value of that VARIANT type; null for none.
struct _ffi_type* FfiTypeOf(VARTYPE vt);

// The description of a registered interface (Interface\{iid}\TypeLib and
// the library it names); the vtable view of a dual interface. E_NOINTERFACE
// when none is registered.
HRESULT RegisteredInterfaceInfo(REFIID iid, ITypeInfo** info);

// The built-in library of IUnknown and IDispatch that other libraries import.
HRESULT LoadStdoleTypeLib(ITypeLib** lib);

// Invokes the function described by `desc` (a FUNC_PUREVIRTUAL or
// FUNC_VIRTUAL description with its vtable offset) on `instance` with
// IDispatch::Invoke's arguments: the [in] parameters from `params`, last one
// first, an [out, retval] parameter into `result`.
// `context` resolves the user-defined types of its parameters.
HRESULT InvokeVtableFunction(ITypeInfo* context, void* instance, const FUNCDESC& desc, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, UINT* argument_error);

}  // namespace platform::com::typelib_internal
