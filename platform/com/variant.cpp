// VARIANT initialisation, clearing, copying and conversion.
#include "platform/com/variant.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {
bool Known(VARTYPE vt) {
  if ((vt & ~(VT_BYREF | VT_ARRAY | VT_TYPEMASK)) != 0) return false;
  const bool composed = (vt & (VT_BYREF | VT_ARRAY)) != 0;
  vt = static_cast<VARTYPE>(vt & VT_TYPEMASK);
  if (composed && vt == VT_VARIANT) return true;
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BSTR:
    case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DISPATCH: case VT_UI1: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_I1: case VT_UI2: case VT_DATE: case VT_CY:
      return true;
    default:
      return false;
  }
}

// A numeric, boolean or text value read into the widest forms.
struct Scalar {
  bool is_real = false;
  bool is_unsigned = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

bool ReadScalar(const VARIANT& v, Scalar* s) {
  switch (v.vt) {
    case VT_I1: s->i = static_cast<signed char>(v.bVal); return true;
    case VT_UI1: s->i = v.bVal; return true;
    case VT_I2: s->i = v.iVal; return true;
    case VT_UI2: s->i = static_cast<USHORT>(v.iVal); return true;
    case VT_I4: case VT_INT: s->i = v.lVal; return true;
    case VT_ERROR: s->i = v.scode; return true;
    case VT_UI4: case VT_UINT: s->i = v.ulVal; return true;
    case VT_I8: s->i = v.llVal; return true;
    case VT_UI8: s->is_unsigned = true; s->u = v.ullVal; return true;
    case VT_BOOL: s->i = v.boolVal != 0 ? -1 : 0; return true;
    case VT_R4: s->is_real = true; s->d = v.fltVal; return true;
    case VT_R8: case VT_DATE: s->is_real = true; s->d = v.dblVal; return true;
    case VT_EMPTY: return true;
    case VT_BSTR: {
      // Decimal text, as the invariant locale writes numbers.
      std::string text;
      for (UINT k = 0; k < SysStringLen(v.bstrVal); ++k) {
        char16_t c = v.bstrVal[k];
        if (c > 0x7F) return false;
        text.push_back(static_cast<char>(c));
      }
      if (text.empty()) return false;
      char* end = nullptr;
      if (text.find_first_of(".eE") != std::string::npos) {
        s->is_real = true;
        s->d = std::strtod(text.c_str(), &end);
      } else if (text[0] == '-') {
        errno = 0;
        s->i = std::strtoll(text.c_str(), &end, 10);
        if (errno == ERANGE) return false;
      } else {
        errno = 0;
        s->is_unsigned = true;
        s->u = std::strtoull(text.c_str(), &end, 10);
        if (errno == ERANGE) return false;
      }
      return end != nullptr && *end == 0;
    }
    default:
      return false;
  }
}

template <typename T>
bool Fits(const Scalar& s, T* out) {
  if (s.is_real) {
    double r = std::nearbyint(s.d);
    if (!(r >= static_cast<double>(std::numeric_limits<T>::min()) &&
          r <= static_cast<double>(std::numeric_limits<T>::max()))) {
      return false;
    }
    *out = static_cast<T>(r);
    return true;
  }
  if (s.is_unsigned) {
    if (s.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(s.u);
    return true;
  }
  if constexpr (std::numeric_limits<T>::is_signed) {
    if (s.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        s.i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return false;
    }
  } else {
    if (s.i < 0 || static_cast<std::uint64_t>(s.i) > std::numeric_limits<T>::max()) return false;
  }
  *out = static_cast<T>(s.i);
  return true;
}

double RealOf(const Scalar& s) {
  if (s.is_real) return s.d;
  return s.is_unsigned ? static_cast<double>(s.u) : static_cast<double>(s.i);
}

}  // namespace

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (!Known(value->vt)) return DISP_E_BADVARTYPE;
  if ((value->vt & VT_BYREF) == 0) {
    if ((value->vt & VT_ARRAY) != 0) {
      HRESULT hr = SafeArrayDestroy(value->parray);
      if (FAILED(hr)) return hr;
    } else if (value->vt == VT_BSTR) {
      SysFreeString(value->bstrVal);
    } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) && value->punkVal != nullptr) {
      value->punkVal->Release();
    }
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (!Known(source->vt)) return DISP_E_BADVARTYPE;
  if (destination == source) return S_OK;
  HRESULT hr = VariantClear(destination);
  if (FAILED(hr)) return hr;
  *destination = *source;
  if ((source->vt & VT_BYREF) != 0) return S_OK;
  if ((source->vt & VT_ARRAY) != 0) {
    hr = SafeArrayCopy(source->parray, &destination->parray);
    if (FAILED(hr)) VariantInit(destination);
    return hr;
  }
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    destination->bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (destination->bstrVal == nullptr) {
      VariantInit(destination);
      return E_OUTOFMEMORY;
    }
  }
  if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal != nullptr) {
    source->punkVal->AddRef();
  }
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if ((source->vt & VT_BYREF) == 0) return VariantCopy(destination, source);
  const VARTYPE vt = static_cast<VARTYPE>(source->vt & ~VT_BYREF);
  if (vt == VT_VARIANT) return VariantCopyInd(destination, source->pvarVal);
  VARIANT value;
  VariantInit(&value);
  value.vt = vt;
  if ((vt & VT_ARRAY) != 0) {
    value.parray = *source->pparray;
  } else {
    switch (vt) {
      case VT_I1: case VT_UI1: value.bVal = *source->pbVal; break;
      case VT_I2: case VT_UI2: value.iVal = *source->piVal; break;
      case VT_BOOL: value.boolVal = *source->pboolVal; break;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: value.lVal = *source->plVal; break;
      case VT_R4: value.fltVal = *source->pfltVal; break;
      case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: value.llVal = *source->pllVal; break;
      case VT_BSTR: value.bstrVal = *source->pbstrVal; break;
      case VT_UNKNOWN: case VT_DISPATCH: value.punkVal = *source->ppunkVal; break;
      default: return DISP_E_BADVARTYPE;
    }
  }
  // `value` borrows what the reference points at; the copy takes its own.
  return VariantCopy(destination, &value);
}

HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT, VARTYPE vt) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  VARIANT from;
  VariantInit(&from);
  HRESULT hr = VariantCopyInd(&from, source);
  if (FAILED(hr)) return hr;
  VARIANT to;
  VariantInit(&to);
  to.vt = vt;
  hr = S_OK;
  if (from.vt == vt) {
    hr = VariantCopy(&to, &from);
  } else if (vt == VT_BSTR) {
    Scalar s;
    if (!ReadScalar(from, &s) || from.vt == VT_EMPTY) {
      hr = DISP_E_TYPEMISMATCH;
    } else {
      std::string text = s.is_real ? std::to_string(s.d) : s.is_unsigned ? std::to_string(s.u) : std::to_string(s.i);
      if (from.vt == VT_BOOL) text = s.i != 0 ? "True" : "False";
      std::u16string wide(text.begin(), text.end());
      to.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      if (to.bstrVal == nullptr) hr = E_OUTOFMEMORY;
    }
  } else {
    Scalar s;
    if (!ReadScalar(from, &s)) {
      hr = DISP_E_TYPEMISMATCH;
    } else {
      bool ok = true;
      switch (vt) {
        case VT_I1: { signed char x = 0; ok = Fits(s, &x); to.bVal = static_cast<BYTE>(x); break; }
        case VT_UI1: ok = Fits(s, &to.bVal); break;
        case VT_I2: ok = Fits(s, &to.iVal); break;
        case VT_UI2: { USHORT x = 0; ok = Fits(s, &x); to.iVal = static_cast<SHORT>(x); break; }
        case VT_I4: case VT_INT: ok = Fits(s, &to.lVal); break;
        case VT_ERROR: ok = Fits(s, &to.scode); break;
        case VT_UI4: case VT_UINT: ok = Fits(s, &to.ulVal); break;
        case VT_I8: ok = Fits(s, &to.llVal); break;
        case VT_UI8: ok = Fits(s, &to.ullVal); break;
        case VT_BOOL: to.boolVal = RealOf(s) != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_R4: to.fltVal = static_cast<float>(RealOf(s)); break;
        case VT_R8: to.dblVal = RealOf(s); break;
        default: hr = DISP_E_TYPEMISMATCH; break;
      }
      if (SUCCEEDED(hr) && !ok) hr = DISP_E_OVERFLOW;
    }
  }
  VariantClear(&from);
  if (FAILED(hr)) {
    if (to.vt == VT_BSTR) to.bstrVal = nullptr;
    return hr;
  }
  VariantClear(destination);
  *destination = to;
  return S_OK;
}
