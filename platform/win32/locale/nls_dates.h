// National-language support for dates and times: the thread's locale, the
// date and time pattern values of GetLocaleInfoW, and GetDateFormatW and
// GetTimeFormatW with the locales' own patterns and names.
//
//   SYSTEMTIME t = {2026, 3, 0, 5, 14, 7, 9, 0};
//   WCHAR text[64];
//   GetDateFormatW(0x0407, 0, &t, u"dddd, d. MMMM yyyy", text, 64);  // u"Donnerstag, 5. März 2026"
//   GetTimeFormatW(0x0409, 0, &t, nullptr, text, 64);                 // u"2:07:09 PM"
//
// The locales with date data are en-US, de-DE, ja-JP and ru-RU, with the
// patterns, names and designators Windows 7 gives them; a locale is found by
// its language id, then by its primary language. Another language fails
// with ERROR_INVALID_PARAMETER. A month name that stands next to a day
// number in a pattern takes its genitive form where the locale has one
// (Russian), as Windows does.
#pragma once

#include <string>

#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/time_zone.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/locale/locale_info.h"

inline constexpr DWORD DATE_SHORTDATE = 0x00000001;
inline constexpr DWORD DATE_LONGDATE = 0x00000002;

// The calling thread's locale: the user's default language (sort 0) until
// SetThreadLocale changes it for this thread.
LCID WINAPI GetThreadLocale();
// ERROR_INVALID_PARAMETER for a locale without date data.
BOOL WINAPI SetThreadLocale(LCID locale);

// A null date is the local time now; a null format is the locale's short
// date pattern (or long with DATE_LONGDATE). A format and a DATE_ flag
// together are ERROR_INVALID_FLAGS; the other DATE_ flags (year-month,
// reading order, alternative calendars) are ERROR_CALL_NOT_IMPLEMENTED. The
// date part must be a date (ERROR_INVALID_PARAMETER); its day of week and
// time are not looked at. Returns the characters with the terminator; a size
// of 0 asks for that count; a smaller buffer is ERROR_INSUFFICIENT_BUFFER.
int WINAPI GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size);
// The same for the time part with the locale's time pattern; the TIME_
// flags are ERROR_CALL_NOT_IMPLEMENTED.
int WINAPI GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size);

namespace platform {
// GetLocaleInfoW's date and time values: false when `type` is none of them.
// *error is ERROR_SUCCESS or the error to fail with.
bool DateLocaleInfo(LCID locale, LCTYPE type, std::u16string* value, DWORD* error);
}  // namespace platform
