// Locale information: what Windows tells about a locale: the default ANSI
// code page of a language, and the date and time patterns, the day and month
// names and the morning and afternoon designators of the locales that have
// date data (nls_dates.h: en-US, de-DE, ja-JP, ru-RU).
//
//   WCHAR text[16];
//   GetLocaleInfoW(0x0419, LOCALE_IDEFAULTANSICODEPAGE, text, 16);   // u"1251", returns 5
//
// Locales are looked up by their language id (the sort id is ignored): the
// exact id first, then its primary language. LOCALE_USER_DEFAULT,
// LOCALE_SYSTEM_DEFAULT and LOCALE_NEUTRAL are the user's language
// (GetUserDefaultLangID). A language the table lacks fails with
// ERROR_INVALID_PARAMETER; other information types, and the date texts of
// languages without date data, answer ERROR_CALL_NOT_IMPLEMENTED.
// LOCALE_NOUSEROVERRIDE is accepted (there are no user overrides here).
#pragma once

#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x001F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x0020;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
inline constexpr LCTYPE LOCALE_S1159 = 0x0028;
inline constexpr LCTYPE LOCALE_S2359 = 0x0029;
inline constexpr LCTYPE LOCALE_SDAYNAME1 = 0x002A;        // Monday; to LOCALE_SDAYNAME7, Sunday
inline constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x0031;  // to 0x0037
inline constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x0038;      // to 0x0043
inline constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x0044;  // to 0x004F
inline constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;

// The text with its terminator: the result counts both. A size of 0 asks for
// the size needed; a shorter buffer fails with ERROR_INSUFFICIENT_BUFFER.
int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size);
