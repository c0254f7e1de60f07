// Shared between the type library reader and the dispatch calls: a
// function's call through its vtable slot, given its vtable description.
#pragma once

#include "platform/com/oleauto.h"

namespace platform::com::typelib_internal {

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
