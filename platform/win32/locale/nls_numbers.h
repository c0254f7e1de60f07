// National-language support for numbers: GetNumberFormatW and
// GetNumberFormatA with the number formats of the locales that have locale
// data here (en-US, de-DE, ja-JP, ru-RU), as Windows 7 gives them, or with
// the caller's NUMBERFMT.
//
//   WCHAR text[32];
//   GetNumberFormatW(0x0407, 0, u"-1234567.891", nullptr, text, 32);  // u"-1.234.567,89"
#pragma once

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/locale/locale_info.h"

// `value`: an optional "-", then digits with at most one "." among them
// (ERROR_INVALID_PARAMETER otherwise). Rounded half away from zero to the
// format's digits, grouped (Grouping 0 to 9 repeats one group size; more
// digits give the sizes from the right, the last repeating unless a 0 ends
// them: 32 is 3 then 2s) and signed by NegativeOrder 0 to 4. A format with
// flags, or flags other than LOCALE_NOUSEROVERRIDE, is ERROR_INVALID_FLAGS;
// a format with more than 9 digits, a leading-zero value above 1, a
// negative order above 4 or a null separator is ERROR_INVALID_PARAMETER, as
// is a locale without data. Returns the characters with the terminator; a
// size of 0 asks for that count; a smaller buffer is
// ERROR_INSUFFICIENT_BUFFER.
int WINAPI GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format, LPWSTR buffer,
                            int size);
// The same with the value, the separators and the result in the ANSI code
// page; the result counts bytes.
int WINAPI GetNumberFormatA(LCID locale, DWORD flags, LPCSTR value, const NUMBERFMTA* format, LPSTR buffer, int size);
