// VARTYPE codes of OLE property values, the one home of these constants in
// the layer (the summary-information functions use them, COM will too).
#pragma once

#include "platform/win32/types.h"

using VARTYPE = USHORT;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_LPSTR = 30;
inline constexpr VARTYPE VT_FILETIME = 64;
