// Calls through vtable slots with libffi, and IDispatch::Invoke's arguments
// turned into such a call by a function's type description.
#include <ffi.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/type_library_internal.h"

namespace platform::com::typelib_internal {

ffi_type* FfiTypeOf(VARTYPE vt) {
  if ((vt & (VT_BYREF | VT_ARRAY)) != 0) return &ffi_type_pointer;
  switch (vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2: case VT_BOOL: return &ffi_type_sint16;
    case VT_UI2: return &ffi_type_uint16;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT: return &ffi_type_sint32;
    case VT_UI4: case VT_UINT: return &ffi_type_uint32;
    case VT_I8: case VT_CY: return &ffi_type_sint64;
    case VT_UI8: return &ffi_type_uint64;
    case VT_R4: return &ffi_type_float;
    case VT_R8: case VT_DATE: return &ffi_type_double;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: case VT_LPSTR: case VT_LPWSTR: return &ffi_type_pointer;
    case VT_VOID: return &ffi_type_void;
    default: return nullptr;
  }
}

namespace {

// Where a VARIANT of type `vt` keeps its value: the union's start, which
// each member shares.
void* ValueSlot(VARIANT* v) { return &v->llVal; }

// The VARIANT type a parameter's description stands for: a pointer to an
// interface is VT_UNKNOWN or VT_DISPATCH, another pointer a reference, an
// enumeration a 32-bit integer.
VARTYPE Flatten(ITypeInfo* context, const TYPEDESC& t, int depth) {
  if (depth > 8) return VT_EMPTY;
  switch (t.vt) {
    case VT_PTR: {
      const TYPEDESC& inner = *t.lptdesc;
      if (inner.vt == VT_USERDEFINED) {
        VARTYPE kind = Flatten(context, inner, depth + 1);
        if (kind == VT_UNKNOWN || kind == VT_DISPATCH) return kind;
        return static_cast<VARTYPE>(VT_BYREF | kind);
      }
      return static_cast<VARTYPE>(VT_BYREF | Flatten(context, inner, depth + 1));
    }
    case VT_SAFEARRAY:
      return static_cast<VARTYPE>(VT_ARRAY | Flatten(context, *t.lptdesc, depth + 1));
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> ref;
      if (context == nullptr || FAILED(context->GetRefTypeInfo(t.hreftype, ref.Put()))) return VT_EMPTY;
      TYPEATTR* attr = nullptr;
      if (FAILED(ref->GetTypeAttr(&attr))) return VT_EMPTY;
      VARTYPE vt = VT_EMPTY;
      switch (attr->typekind) {
        case TKIND_ENUM: vt = VT_I4; break;
        case TKIND_DISPATCH: vt = VT_DISPATCH; break;
        case TKIND_INTERFACE: vt = (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0 ? VT_DISPATCH : VT_UNKNOWN; break;
        case TKIND_ALIAS: vt = Flatten(ref.Get(), attr->tdescAlias, depth + 1); break;
        default: break;
      }
      ref->ReleaseTypeAttr(attr);
      return vt;
    }
    default:
      return t.vt;
  }
}

}  // namespace

VARTYPE FlattenType(ITypeInfo* context, const TYPEDESC& type) { return Flatten(context, type, 0); }

HRESULT CallSlot(void* instance, ULONG_PTR offset, VARTYPE return_type, const std::vector<VARTYPE>& types,
                 std::vector<void*>& values, VARIANT* result) {
  if (instance == nullptr || offset % sizeof(void*) != 0) return E_INVALIDARG;
  std::vector<ffi_type*> ffi_types;
  std::vector<void*> ffi_values;
  ffi_types.push_back(&ffi_type_pointer);
  ffi_values.push_back(&instance);
  for (std::size_t i = 0; i < types.size(); ++i) {
    ffi_type* t = FfiTypeOf(types[i]);
    if (t == nullptr || t == &ffi_type_void) return DISP_E_BADVARTYPE;
    ffi_types.push_back(t);
    ffi_values.push_back(values[i]);
  }
  ffi_type* rtype = FfiTypeOf(return_type);
  if (rtype == nullptr) return DISP_E_BADVARTYPE;
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(ffi_types.size()), rtype, ffi_types.data()) != FFI_OK) {
    return E_INVALIDARG;
  }
  void** vtable = *static_cast<void***>(instance);
  auto function = reinterpret_cast<void (*)()>(vtable[offset / sizeof(void*)]);
  // libffi widens integer results to a full register.
  ffi_arg raw = 0;
  double real = 0;
  void* out = rtype == &ffi_type_double || rtype == &ffi_type_float ? static_cast<void*>(&real) : &raw;
  ffi_call(&cif, function, out, ffi_values.data());
  if (result != nullptr) {
    VariantInit(result);
    if (return_type != VT_VOID) {
      result->vt = return_type == VT_HRESULT ? VT_ERROR : return_type;
      if (rtype == &ffi_type_float) {
        float f = 0;
        std::memcpy(&f, &real, sizeof f);
        result->fltVal = f;
      } else if (rtype == &ffi_type_double) {
        result->dblVal = real;
      } else if (rtype->size == 8) {
        result->ullVal = static_cast<ULONGLONG>(raw);
      } else {
        result->lVal = static_cast<LONG>(raw);
      }
    }
  }
  return S_OK;
}

HRESULT InvokeVtableFunction(ITypeInfo* context, void* instance, const FUNCDESC& desc, WORD, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* exception, UINT* argument_error) {
  if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  if (desc.callconv != CC_STDCALL && desc.callconv != CC_CDECL) return DISP_E_BADCALLEE;
  const int count = desc.cParams;
  std::vector<VARTYPE> types(static_cast<std::size_t>(count));
  int expected = 0;
  int retval = -1;
  for (int i = 0; i < count; ++i) {
    const ELEMDESC& e = desc.lprgelemdescParam[i];
    types[static_cast<std::size_t>(i)] = Flatten(context, e.tdesc, 0);
    if (types[static_cast<std::size_t>(i)] == VT_EMPTY) return DISP_E_BADVARTYPE;
    if ((e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) != 0) {
      retval = i;
    } else {
      ++expected;
    }
  }
  if (static_cast<int>(params->cArgs) != expected) return DISP_E_BADPARAMCOUNT;

  // Each parameter's value (or, for a reference, the pointer) lives in a
  // VARIANT of its own until the call is over.
  std::vector<VARIANT> holders(static_cast<std::size_t>(count));
  std::vector<void*> pointers(static_cast<std::size_t>(count));
  std::vector<void*> values(static_cast<std::size_t>(count));
  std::vector<VARIANT*> write_back(static_cast<std::size_t>(count), nullptr);
  // The type of what each holder owns, VT_EMPTY for none.
  std::vector<VARTYPE> owned(static_cast<std::size_t>(count), VT_EMPTY);
  for (VARIANT& h : holders) VariantInit(&h);
  auto clear = [&] {
    for (std::size_t k = 0; k < holders.size(); ++k) {
      if (owned[k] == VT_EMPTY) continue;
      holders[k].vt = owned[k];
      VariantClear(&holders[k]);
      owned[k] = VT_EMPTY;
    }
  };
  int supplied = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const VARTYPE t = types[k];
    VARIANT& h = holders[k];
    if (i == retval) {
      // The method writes through the pointer into the holder.
      pointers[k] = ValueSlot(&h);
      values[k] = &pointers[k];
      owned[k] = static_cast<VARTYPE>(t & ~VT_BYREF);
      continue;
    }
    VARIANT* arg = &params->rgvarg[params->cArgs - 1 - static_cast<UINT>(supplied)];
    const UINT position = static_cast<UINT>(supplied);
    ++supplied;
    if ((t & VT_BYREF) != 0) {
      const VARTYPE target = static_cast<VARTYPE>(t & ~VT_BYREF);
      if (arg->vt == t) {
        pointers[k] = arg->byref;
      } else if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal != nullptr) {
        // A reference to a VARIANT: the value goes there after the call.
        VARIANT* into = arg->pvarVal;
        if ((desc.lprgelemdescParam[i].paramdesc.wParamFlags & PARAMFLAG_FIN) != 0 && into->vt != VT_EMPTY) {
          HRESULT hr = VariantChangeType(&h, into, 0, target);
          if (FAILED(hr)) {
            clear();
            if (argument_error != nullptr) *argument_error = position;
            return DISP_E_TYPEMISMATCH;
          }
        }
        write_back[k] = into;
        owned[k] = target;
        pointers[k] = ValueSlot(&h);
      } else {
        clear();
        if (argument_error != nullptr) *argument_error = position;
        return DISP_E_TYPEMISMATCH;
      }
      values[k] = &pointers[k];
      continue;
    }
    HRESULT hr = S_OK;
    if ((t & VT_ARRAY) != 0 || t == VT_DISPATCH || t == VT_UNKNOWN) {
      VARIANT plain;
      VariantInit(&plain);
      hr = VariantCopyInd(&plain, arg);
      if (SUCCEEDED(hr) && plain.vt != t && !(t == VT_UNKNOWN && plain.vt == VT_DISPATCH)) hr = DISP_E_TYPEMISMATCH;
      if (SUCCEEDED(hr)) {
        h = plain;
        h.vt = t;
      } else {
        VariantClear(&plain);
      }
    } else {
      hr = VariantChangeType(&h, arg, 0, t);
    }
    if (FAILED(hr)) {
      clear();
      if (argument_error != nullptr) *argument_error = position;
      return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    }
    owned[k] = t;
    values[k] = ValueSlot(&h);
  }

  VARIANT returned;
  const VARTYPE return_type = desc.elemdescFunc.tdesc.vt;
  HRESULT hr = CallSlot(instance, static_cast<ULONG_PTR>(desc.oVft), return_type, types, values, &returned);
  if (FAILED(hr)) {
    clear();
    return hr;
  }
  HRESULT method = return_type == VT_HRESULT ? returned.scode : S_OK;
  if (FAILED(method)) {
    // An out value a failing method may have left is not the caller's.
    clear();
    if (exception != nullptr) {
      std::memset(exception, 0, sizeof *exception);
      exception->scode = method;
    }
    return DISP_E_EXCEPTION;
  }
  for (int i = 0; i < count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (write_back[k] == nullptr) continue;
    VariantClear(write_back[k]);
    *write_back[k] = holders[k];
    write_back[k]->vt = owned[k];
    VariantInit(&holders[k]);
    owned[k] = VT_EMPTY;
  }
  VARIANT* value = nullptr;
  if (retval >= 0) {
    value = &holders[static_cast<std::size_t>(retval)];
    value->vt = owned[static_cast<std::size_t>(retval)];
    if (result != nullptr) owned[static_cast<std::size_t>(retval)] = VT_EMPTY;
  } else if (return_type != VT_HRESULT && return_type != VT_VOID) {
    value = &returned;
  }
  if (result != nullptr && value != nullptr) {
    VariantClear(result);
    *result = *value;
    VariantInit(value);
  }
  clear();
  return method;
}

}  // namespace platform::com::typelib_internal

using namespace platform::com;

HRESULT DispCallFunc(void* instance, ULONG_PTR offset, CALLCONV cc, VARTYPE return_type, UINT count, VARTYPE* types,
                     VARIANTARG** arguments, VARIANT* result) {
  if (cc != CC_STDCALL && cc != CC_CDECL) return E_INVALIDARG;
  if (count > 0 && (types == nullptr || arguments == nullptr)) return E_INVALIDARG;
  std::vector<VARTYPE> t(types, types + count);
  std::vector<void*> values(count);
  for (UINT i = 0; i < count; ++i) {
    // A reference passes its pointer; a value passes the union's start.
    values[i] = (types[i] & VT_BYREF) != 0 ? static_cast<void*>(&arguments[i]->byref) : &arguments[i]->llVal;
  }
  return typelib_internal::CallSlot(instance, offset, return_type, t, values, result);
}

HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids) {
  if (info == nullptr) return E_INVALIDARG;
  return info->GetIDsOfNames(names, count, ids);
}

HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argument_error) {
  if (info == nullptr) return E_INVALIDARG;
  return info->Invoke(instance, id, flags, params, result, exception, argument_error);
}
