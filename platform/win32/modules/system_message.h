// System message texts: FormatMessageW for Win32 and Windows Installer codes.
//
// The texts are our own, in the shape Windows gives them: one sentence or
// more, each line ended by "\r\n". A message comes from the system, from a
// module (the system's modules hold the system's texts; ours hold none,
// ERROR_RESOURCE_TYPE_NOT_FOUND unless FORMAT_MESSAGE_FROM_SYSTEM is asked
// as well) or from a string (FORMAT_MESSAGE_FROM_STRING, `source` the text).
//
// Inserts "%1" to "%99", each with an optional printf form between '!'
// ("%1!d!", "%2!08X!", "%3!hs!"; "s", a wide text, when none), take the
// arguments: an array of pointer-sized values with
// FORMAT_MESSAGE_ARGUMENT_ARRAY, else a va_list* whose arguments are each
// taken as pointer-sized. A missing argument or an unknown form fails with
// ERROR_INVALID_PARAMETER. FORMAT_MESSAGE_IGNORE_INSERTS copies inserts as
// they stand. The escapes "%0" (end, no line break), "%n", "%r", "%t", "%%",
// "%.", "%!" and "% " are served; FORMAT_MESSAGE_MAX_WIDTH_MASK turns regular
// line breaks into blanks, and other widths (wrapping) answer
// ERROR_CALL_NOT_IMPLEMENTED.
//
//   DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(u"C:\\x"), 5};
//   FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1 failed: %2!d!.", 0, 0,
//                  buffer, 64, args);   // u"C:\\x failed: 5."
#pragma once

#include <optional>
#include <string_view>

#include "platform/win32/kernel/types.h"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr DWORD LANG_NEUTRAL_DEFAULT = 0x0000;
inline constexpr DWORD LANG_USER_DEFAULT = 0x0400;
inline constexpr DWORD LANG_SYSTEM_DEFAULT = 0x0800;

// Without FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is a WCHAR buffer of `size`
// characters; with it, buffer points to an LPWSTR that receives a LocalAlloc
// block the caller frees with LocalFree (and `size` is the minimum size).
// Returns the number of characters written, without the terminating NUL, or
// 0 with the last error set (ERROR_MR_MID_NOT_FOUND for an unknown code,
// ERROR_INSUFFICIENT_BUFFER for a short buffer).
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                            DWORD size, void* arguments);

namespace platform {
// The system text of a code, if the layer has one.
std::optional<std::u16string_view> SystemMessageText(DWORD code);
}  // namespace platform
