// Code-page conversion and locale case mapping.
//
// The ANSI code page (CP_ACP) is 1252 and the OEM code page (CP_OEMCP) 437,
// as on a Western European Windows. Bytes of 1252 that the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the code points of the
// same value, as Windows maps them. Characters a code page cannot hold
// become its default character "?".
//
//   char narrow[16];
//   int n = WideCharToMultiByte(CP_ACP, 0, u"\u20ac", -1, narrow, 16, nullptr, nullptr);
//   // narrow == "\x80", n == 2
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

using LCID = DWORD;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr DWORD LCMAP_LOWERCASE = 0x00000100;
inline constexpr DWORD LCMAP_UPPERCASE = 0x00000200;

UINT WINAPI GetACP();
UINT WINAPI GetOEMCP();

// Counts of -1 take the text up to and including its terminator. A size of
// 0 asks for the size needed. A short buffer fails with
// ERROR_INSUFFICIENT_BUFFER; an unknown code page or flag with
// ERROR_INVALID_PARAMETER / ERROR_INVALID_FLAGS.
//
// CP_UTF8 takes only MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS as flags
// and no default character: an invalid sequence or unpaired surrogate
// becomes U+FFFD, or with the flag fails the call with
// ERROR_NO_UNICODE_TRANSLATION.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_count,
                               LPWSTR wide, int wide_count);
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi_byte,
                               int multi_byte_count, LPCSTR default_char, BOOL* used_default_char);

// Only LCMAP_UPPERCASE and LCMAP_LOWERCASE are served; the locale is not
// consulted (every locale here maps case the same way). The A form works in
// the ANSI code page.
int WINAPI LCMapStringW(LCID locale, DWORD flags, LPCWSTR source, int source_count, LPWSTR destination,
                        int destination_count);
int WINAPI LCMapStringA(LCID locale, DWORD flags, LPCSTR source, int source_count, LPSTR destination,
                        int destination_count);

namespace platform {
// A text between the ANSI code page and UTF-16, as the ANSI forms convert
// their texts.
std::u16string AnsiToWide(LPCSTR text);
std::string WideToAnsi(std::u16string_view text);
}  // namespace platform
