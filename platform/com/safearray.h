// SAFEARRAY: OLE Automation's self-describing arrays, as methods hand out
// lists of texts or numbers.
//
//   SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, 2);
//   LONG i = 0;
//   SafeArrayPutElement(names, &i, text);   // stores a copy of the BSTR
//   ...
//   SafeArrayDestroy(names);                // frees the copies too
//
// Elements of VT_BSTR, VT_VARIANT, VT_UNKNOWN and VT_DISPATCH arrays are
// owned by the array: put stores a copy (a new text, one more reference),
// get hands out a copy, destroy frees them.
#pragma once

#include "platform/com/hresult.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/vartype.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims of them, the last dimension first
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);

// Null for an element type arrays cannot hold, no dimensions, or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements);
// DISP_E_ARRAYISLOCKED while an AccessData or Lock is outstanding.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Dimensions count from 1 (DISP_E_BADINDEX outside).
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// One index per dimension, the first dimension first; DISP_E_BADINDEX
// outside the bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
