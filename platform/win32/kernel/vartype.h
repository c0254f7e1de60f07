// VARTYPE codes of OLE property values, the one home of these constants in
// the layer (the summary-information functions use them, COM will too).
#pragma once

#include "platform/win32/kernel/types.h"

using VARTYPE = USHORT;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
// The numbering skips 15, so codes cannot be derived by counting on from VT_DECIMAL.
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_VOID = 24;
inline constexpr VARTYPE VT_HRESULT = 25;
inline constexpr VARTYPE VT_PTR = 26;
inline constexpr VARTYPE VT_SAFEARRAY = 27;
inline constexpr VARTYPE VT_CARRAY = 28;
inline constexpr VARTYPE VT_USERDEFINED = 29;
inline constexpr VARTYPE VT_LPSTR = 30;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_FILETIME = 64;
// From here on the values are not types of their own but bits combined with an element type: an
// array of VT_I4 is 0x2000 | 3 = 0x2003.
inline constexpr VARTYPE VT_ARRAY = 0x2000;
// A separate bit from VT_ARRAY, so both can be set at once: 0x6003 is a reference to an array of
// VT_I4.
inline constexpr VARTYPE VT_BYREF = 0x4000;
// Keeps the low twelve bits and so strips both flags: 0x6003 & 0x0FFF = 3, VT_I4. Compare against
// a plain type only after masking.
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;
