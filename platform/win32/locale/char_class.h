// Character classes of the window manager's text functions.
//
//   IsCharAlphaW(u'\u00e4');        // TRUE
//   IsCharAlphaNumericW(u'7');      // TRUE, and IsCharAlphaW(u'7') is FALSE
//
// Letters are the Unicode letters of the host's C.UTF-8 classes; digits are
// the decimal digits.
#pragma once

#include "platform/win32/kernel/types.h"

BOOL WINAPI IsCharAlphaW(WCHAR c);
BOOL WINAPI IsCharAlphaNumericW(WCHAR c);
