// Locale information: what Windows tells about a locale, so far the default
// ANSI code page of a language.
//
//   WCHAR text[16];
//   GetLocaleInfoW(0x0419, LOCALE_IDEFAULTANSICODEPAGE, text, 16);   // u"1251", returns 5
//
// Locales are looked up by their language id (the sort id is ignored): the
// exact id first, then its primary language. LOCALE_USER_DEFAULT,
// LOCALE_SYSTEM_DEFAULT and LOCALE_NEUTRAL are the user's language
// (GetUserDefaultLangID). A language the table lacks fails with
// ERROR_INVALID_PARAMETER; other information types answer
// ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include "platform/win32/code_page.h"
#include "platform/win32/declared_types.h"
#include "platform/win32/types.h"

inline constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;

// The text with its terminator: the result counts both. A size of 0 asks for
// the size needed; a shorter buffer fails with ERROR_INSUFFICIENT_BUFFER.
int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size);
