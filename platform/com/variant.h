// VARIANT: the tagged value of OLE Automation, for the types programs of
// this system pass (integers, reals, booleans, BSTR texts, interfaces,
// arrays, and references to any of them with VT_BYREF).
//
//   VARIANT v;
//   VariantInit(&v);              // VT_EMPTY
//   object->Get(u"Name", 0, &v, nullptr, nullptr);
//   if (v.vt == VT_BSTR) ... v.bstrVal ...
//   VariantClear(&v);             // frees the text, releases an interface
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/vartype.h"

struct IDispatch;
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
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    // VT_BYREF forms: the value lives where the pointer says; the variant
    // owns nothing.
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    ULONG* pulVal;
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    HRESULT* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    struct VARIANT* pvarVal;
    PVOID byref;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* value);
// Frees what the value owns (a BSTR, an interface reference) and leaves it
// VT_EMPTY. DISP_E_BADVARTYPE for a type it does not know.
HRESULT VariantClear(VARIANT* value);
// Clears `destination`, then copies (a new BSTR or array, one more reference).
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
// As VariantCopy, with a VT_BYREF source copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* destination, const VARIANT* source);
// Converts between the numeric types, VT_BOOL, VT_BSTR (decimal text) and
// VT_ERROR; a reference is converted as its value. DISP_E_TYPEMISMATCH for
// other pairs, DISP_E_OVERFLOW when the value does not fit.
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE vt);

inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
