// VARIANT: the tagged value of OLE Automation, for the types programs of
// this system pass (integers, reals, booleans, BSTR texts, interfaces).
//
//   VARIANT v;
//   VariantInit(&v);              // VT_EMPTY
//   object->Get(u"Name", 0, &v, nullptr, nullptr);
//   if (v.vt == VT_BSTR) ... v.bstrVal ...
//   VariantClear(&v);             // frees the text, releases an interface
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/win32/types.h"
#include "platform/win32/vartype.h"

using VARIANT_BOOL = SHORT;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    BYTE bVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* value);
// Frees what the value owns (a BSTR, an interface reference) and leaves it
// VT_EMPTY. DISP_E_BADVARTYPE for a type it does not know.
HRESULT VariantClear(VARIANT* value);
// Clears `destination`, then copies (a new BSTR, one more reference).
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);

inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
