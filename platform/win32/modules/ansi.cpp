// ANSI forms over the wide functions.
#include "platform/win32/modules/ansi.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/files/console.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/version.h"
#include "platform/win32/files/volume.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/environment.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/locale/locale_info.h"
#include "platform/win32/locale/nls_dates.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/modules/system_message.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_settings.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/security/user_name.h"

using namespace platform;

// The pattern for most of the functions below: look for a fault set under this function's name,
// check the pointers that are read here, widen the text, and leave the work and its last error to
// the wide function.
HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file) {
  if (auto fault = CheckFault("CreateFileA")) {
    SetLastErrorInternal(*fault);
    // CreateFile reports failure with INVALID_HANDLE_VALUE and not null, so Fail, which gives a
    // BOOL, is not used here.
    return INVALID_HANDLE_VALUE;
  }
  if (file_name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string wide = AnsiToWide(file_name);
  return CreateFileW(wide.c_str(), desired_access, share_mode, security_attributes, creation_disposition,
                     flags_and_attributes, template_file);
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  if (auto fault = CheckFault("GetModuleFileNameA")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  // Takes 64 KB of stack, 32768 units of two bytes each, so that the wide call has room for the
  // longest path Windows allows.
  WCHAR wide[32768];
  DWORD n = GetModuleFileNameW(module, wide, 32768);
  if (n == 0) return 0;
  std::string narrow = WideToAnsi(std::u16string_view(wide, n));
  // Checked after the wide call, so a bad module handle is reported with its own error even when
  // the buffer is missing too.
  if (file_name == nullptr || size == 0) {
    SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A short buffer gets a cut and terminated name, and the answer is the buffer's size. With
  // "C:\A.exe" (8 bytes) and a size of 5, "C:\A" and a terminator are written and 5 is returned.
  // An answer equal to the size therefore means a cut name, since a whole one is at most size - 1.
  if (narrow.size() + 1 > size) {
    std::memcpy(file_name, narrow.data(), size - 1);
    file_name[size - 1] = 0;
    SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, narrow.c_str(), narrow.size() + 1);
  // Clears an older error, so that a caller who tests the last error for a cut name is not misled
  // after a full copy.
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(narrow.size());
}

// Lets the wide function allocate its text whatever the caller asked for, then narrows it and
// applies the caller's own choice of buffer. The size limit can be applied only after narrowing,
// because it counts bytes of the ANSI text.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                            DWORD size, void* arguments) {
  if (auto fault = CheckFault("FormatMessageA")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  LPWSTR wide = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast. The size is then a minimum, and 0 sets none.
  DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, message_id, language_id,
                           reinterpret_cast<LPWSTR>(&wide), 0, arguments);
  if (n == 0) return 0;
  std::string narrow = WideToAnsi(std::u16string_view(wide, n));
  // Freed before the two ways part, so that none of the returns below can leak the wide text.
  LocalFree(wide);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In the allocating form the caller's size is a minimum: a 20-byte message with a size of 100
    // gets a block of 100 bytes, and with a size of 10 a block of 21. The caller owns the block
    // and frees it with LocalFree.
    DWORD room = static_cast<DWORD>(narrow.size() + 1) > size ? static_cast<DWORD>(narrow.size() + 1) : size;
    auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, room));
    if (block == nullptr) return 0;
    std::memcpy(block, narrow.c_str(), narrow.size() + 1);
    *reinterpret_cast<LPSTR*>(buffer) = block;
  } else {
    // Without allocation a text that does not fit is not cut: nothing is written and the call
    // fails. A 20-byte message needs a size of at least 21.
    if (buffer == nullptr || narrow.size() + 1 > size) {
      SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(narrow.size());
}

// WriteConsoleA decodes its bytes with this same value, so what a program is told and how its
// output is read stay in step.
UINT WINAPI GetConsoleOutputCP() { return 437; }

BOOL WINAPI WriteConsoleA(HANDLE console_output, const void* buffer, DWORD chars_to_write, LPDWORD chars_written,
                          LPVOID reserved) {
  if (auto fault = CheckFault("WriteConsoleA")) return Fail(*fault);
  // A null buffer is accepted when there is nothing to write.
  if (buffer == nullptr && chars_to_write > 0) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide(chars_to_write, u'\0');
  // MultiByteToWideChar fails on a length of 0, so an empty write skips it. WriteConsoleW is still
  // called, and can still refuse a bad handle.
  if (chars_to_write > 0) {
    MultiByteToWideChar(GetConsoleOutputCP(), 0, static_cast<const char*>(buffer), static_cast<int>(chars_to_write),
                        wide.data(), static_cast<int>(wide.size()));
  }
  DWORD written = 0;
  if (!WriteConsoleW(console_output, wide.data(), chars_to_write, &written, reserved)) return FALSE;
  // One unit per byte in a single-byte code page.
  if (chars_written != nullptr) *chars_written = written;
  return TRUE;
}

// The caller provides the narrow record. The wide face name must be terminated, since its length
// is found by its terminator.
void platform::NarrowFont(const LOGFONTW& wide, LOGFONTA* narrow) {
  // The two records have the same layout up to the face name, so everything before it is copied in
  // one piece. Only the name differs, in the width of its characters.
  std::memcpy(narrow, &wide, offsetof(LOGFONTW, lfFaceName));
  std::string face = WideToAnsi(wide.lfFaceName);
  // Leaves room for the terminator: the field holds 32 bytes, so a longer name is cut to 31.
  if (face.size() >= sizeof narrow->lfFaceName) face.resize(sizeof narrow->lfFaceName - 1);
  std::memcpy(narrow->lfFaceName, face.c_str(), face.size() + 1);
}

// Shared by FindFirstFileA and FindNextFileA. The numeric fields have the same types in both
// records, while the two names are narrowed and cut to their fields.
void platform::NarrowFindData(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* narrow) {
  narrow->dwFileAttributes = wide.dwFileAttributes;
  narrow->ftCreationTime = wide.ftCreationTime;
  narrow->ftLastAccessTime = wide.ftLastAccessTime;
  narrow->ftLastWriteTime = wide.ftLastWriteTime;
  narrow->nFileSizeHigh = wide.nFileSizeHigh;
  narrow->nFileSizeLow = wide.nFileSizeLow;
  narrow->dwReserved0 = wide.dwReserved0;
  narrow->dwReserved1 = wide.dwReserved1;
  auto copy = [](const WCHAR* from, std::size_t from_size, char* to, std::size_t to_size) {
    // The scan is bounded by the field's size, so a name that fills its field without a terminator
    // is not read past the end.
    std::size_t n = 0;
    while (n < from_size && from[n] != 0) ++n;
    std::string text = WideToAnsi(std::u16string_view(from, n));
    if (text.size() >= to_size) text.resize(to_size - 1);
    std::memcpy(to, text.c_str(), text.size() + 1);
  };
  copy(wide.cFileName, MAX_PATH, narrow->cFileName, sizeof narrow->cFileName);
  // The short name's field is 14 units wide. If all 14 were in use, the narrowed 14 bytes would be
  // cut to 13 and a terminator.
  copy(wide.cAlternateFileName, 14, narrow->cAlternateFileName, sizeof narrow->cAlternateFileName);
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security_attributes) {
  if (auto fault = CheckFault("CreateDirectoryA")) return Fail(*fault);
  // The functions that take one path to make, remove or inspect answer a null one with
  // ERROR_PATH_NOT_FOUND; CreateFileA, MoveFileA and CopyFileA use ERROR_INVALID_PARAMETER.
  if (path == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  // The widened path is a temporary that lives until the end of this full expression, long enough
  // for the call but not for a pointer kept after it.
  return CreateDirectoryW(AnsiToWide(path).c_str(), security_attributes);
}

BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
  if (auto fault = CheckFault("RemoveDirectoryA")) return Fail(*fault);
  if (path == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  return RemoveDirectoryW(AnsiToWide(path).c_str());
}

DWORD WINAPI GetFileAttributesA(LPCSTR file_name) {
  if (auto fault = CheckFault("GetFileAttributesA")) {
    SetLastErrorInternal(*fault);
    // The failure value is all bits set, since 0 could be taken for a set of attributes.
    return INVALID_FILE_ATTRIBUTES;
  }
  if (file_name == nullptr) {
    SetLastErrorInternal(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesW(AnsiToWide(file_name).c_str());
}

BOOL WINAPI SetFileAttributesA(LPCSTR file_name, DWORD attributes) {
  if (auto fault = CheckFault("SetFileAttributesA")) return Fail(*fault);
  if (file_name == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  return SetFileAttributesW(AnsiToWide(file_name).c_str(), attributes);
}

BOOL WINAPI DeleteFileA(LPCSTR file_name) {
  if (auto fault = CheckFault("DeleteFileA")) return Fail(*fault);
  if (file_name == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  return DeleteFileW(AnsiToWide(file_name).c_str());
}

BOOL WINAPI MoveFileA(LPCSTR existing, LPCSTR new_name) {
  if (auto fault = CheckFault("MoveFileA")) return Fail(*fault);
  if (existing == nullptr || new_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return MoveFileW(AnsiToWide(existing).c_str(), AnsiToWide(new_name).c_str());
}

BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR new_name, BOOL fail_if_exists) {
  if (auto fault = CheckFault("CopyFileA")) return Fail(*fault);
  if (existing == nullptr || new_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return CopyFileW(AnsiToWide(existing).c_str(), AnsiToWide(new_name).c_str(), fail_if_exists);
}

HANDLE WINAPI FindFirstFileA(LPCSTR file_name, LPWIN32_FIND_DATAA find_data) {
  if (auto fault = CheckFault("FindFirstFileA")) {
    SetLastErrorInternal(*fault);
    return INVALID_HANDLE_VALUE;
  }
  if (file_name == nullptr || find_data == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAW wide{};
  HANDLE find = FindFirstFileW(AnsiToWide(file_name).c_str(), &wide);
  // The caller's record is written only when a search was opened; on failure it keeps what it
  // held.
  if (find != INVALID_HANDLE_VALUE) NarrowFindData(wide, find_data);
  return find;
}

BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA find_data) {
  if (auto fault = CheckFault("FindNextFileA")) return Fail(*fault);
  if (find_data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // A fresh wide record for each step: nothing is carried here from one entry to the next, and the
  // end of the search leaves the caller's last entry as it was.
  WIN32_FIND_DATAW wide{};
  if (!FindNextFileW(find, &wide)) return FALSE;
  NarrowFindData(wide, find_data);
  return TRUE;
}

// --- Paths, environment, modules, user and locale ---------------------------

namespace platform {
namespace {

// The text a wide function with the buffer rule gives, asked with a buffer
// that grows as the function says it must; none when it fails (its error
// stays set).
template <typename Call>
std::optional<std::u16string> WideOut(Call call) {
  // Starts at 261 units, which fits most paths at the first try.
  std::u16string buffer(MAX_PATH + 1, u'\0');
  for (;;) {
    DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // The buffer rule: an answer below the size is the length without the terminator, and one at
    // or above it is the size needed with the terminator. A path of 300 units first answers 301 to
    // the 261 offered; the buffer becomes 301, and the second call answers 300.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(n, u'\0');
  }
}

// The buffer rule in bytes for the ANSI form of a wide text.
DWORD NarrowOut(std::u16string_view text, LPSTR buffer, DWORD size) {
  std::string narrow = WideToAnsi(text);
  // The result changes meaning with the outcome. "C:\App" is 6 bytes: a size of 6 writes nothing
  // and answers 7, the room needed, while a size of 7 copies it and answers 6. Callers tell the
  // two apart by comparing the answer with their size.
  if (buffer == nullptr || size <= narrow.size()) return static_cast<DWORD>(narrow.size() + 1);
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return static_cast<DWORD>(narrow.size());
}

// Used together with OrNull: this makes the string a caller keeps in a named variable, and OrNull
// hands out a pointer into it.
std::u16string WidenOrEmpty(LPCSTR text) { return text == nullptr ? std::u16string() : AnsiToWide(text); }
// Keeps null apart from an empty text, because wide functions may treat the two differently. The
// pointer belongs to the wide string, which must outlive the call it is passed to.
LPCWSTR OrNull(LPCSTR narrow, const std::u16string& wide) { return narrow == nullptr ? nullptr : wide.c_str(); }

// The NLS rule of GetLocaleInfo and the format functions: the count with
// the terminator; a size of 0 asks for it; a short buffer fails.
int NlsOut(const std::u16string& text, LPSTR buffer, int size) {
  std::string narrow = WideToAnsi(text);
  const int needed = static_cast<int>(narrow.size() + 1);
  // Asking for the size comes before the comparison, or a size of 0 would be taken for a short
  // buffer. "Monday" answers 7 for a size of 0, fails for 6, and is copied for 7 with 7 as the
  // answer.
  if (size == 0) return needed;
  if (size < needed) return static_cast<int>(Fail(ERROR_INSUFFICIENT_BUFFER));
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return needed;
}

// The wide text of an NLS function (count with the terminator).
template <typename Call>
std::optional<std::u16string> NlsText(Call call) {
  // Two calls: the first, with no buffer, gives the count, and the second fills a buffer of that
  // count. The callable must therefore be fit to run twice with the same result.
  int n = call(nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string text(static_cast<std::size_t>(n), u'\0');
  if (call(text.data(), n) <= 0) return std::nullopt;
  // Drops the terminator that the count includes, so that narrowing the text does not carry a zero
  // along; NlsOut adds its own.
  text.resize(static_cast<std::size_t>(n - 1));
  return text;
}

}  // namespace
}  // namespace platform

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  if (auto fault = CheckFault("GetCurrentDirectoryA")) return Fail(*fault);
  // The lambda puts the arguments in this function's order, size before buffer;
  // GetSystemDirectoryW and its like take them the other way round.
  auto text = WideOut([](LPWSTR b, DWORD n) { return GetCurrentDirectoryW(n, b); });
  return text ? NarrowOut(*text, buffer, size) : 0;
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR path) {
  if (auto fault = CheckFault("SetCurrentDirectoryA")) return Fail(*fault);
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return SetCurrentDirectoryW(AnsiToWide(path).c_str());
}

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
  if (auto fault = CheckFault("GetTempPathA")) return Fail(*fault);
  auto text = WideOut([](LPWSTR b, DWORD n) { return GetTempPathW(n, b); });
  return text ? NarrowOut(*text, buffer, size) : 0;
}

UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name) {
  if (auto fault = CheckFault("GetTempFileNameA")) return Fail(*fault);
  // The prefix may be null and is passed on as null, while the path and the output buffer are
  // required.
  if (path == nullptr || name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide_path = AnsiToWide(path), wide_prefix = WidenOrEmpty(prefix);
  WCHAR wide[MAX_PATH];
  UINT result = GetTempFileNameW(wide_path.c_str(), OrNull(prefix, wide_prefix), unique, wide);
  if (result == 0) return 0;
  std::string narrow = WideToAnsi(wide);
  // The function has no size argument: the caller must provide MAX_PATH (260) bytes, so the name
  // is held to 259 and its terminator.
  if (narrow.size() >= MAX_PATH) narrow.resize(MAX_PATH - 1);
  std::memcpy(name, narrow.c_str(), narrow.size() + 1);
  return result;
}

DWORD WINAPI GetLogicalDriveStringsA(DWORD size, LPSTR buffer) {
  if (auto fault = CheckFault("GetLogicalDriveStringsA")) return Fail(*fault);
  // The list has zeros inside it, so its length comes from the count returned and not from a
  // search for a terminator. For two drives, "C:\" and "D:\" with a terminator each make 8 units.
  auto list = WideOut([](LPWSTR b, DWORD n) { return GetLogicalDriveStringsW(n, b); });
  if (!list) return 0;
  // The strings and their terminators, the list's own terminator after them.
  std::string narrow = WideToAnsi(*list);
  if (buffer == nullptr || size <= narrow.size()) return static_cast<DWORD>(narrow.size() + 1);
  // For those 8 bytes the last terminator goes to index 8, so the caller needs a size of 9 and is
  // answered 8. Text functions that stop at the first zero would lose every drive after the first.
  std::memcpy(buffer, narrow.data(), narrow.size());
  buffer[narrow.size()] = 0;
  return static_cast<DWORD>(narrow.size());
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
  if (auto fault = CheckFault("GetSystemDirectoryA")) return Fail(*fault);
  auto text = WideOut([](LPWSTR b, DWORD n) { return GetSystemDirectoryW(b, n); });
  return text ? NarrowOut(*text, buffer, size) : 0;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  if (auto fault = CheckFault("GetWindowsDirectoryA")) return Fail(*fault);
  auto text = WideOut([](LPWSTR b, DWORD n) { return GetWindowsDirectoryW(b, n); });
  return text ? NarrowOut(*text, buffer, size) : 0;
}

DWORD WINAPI GetShortPathNameA(LPCSTR long_path, LPSTR short_path, DWORD size) {
  if (auto fault = CheckFault("GetShortPathNameA")) return Fail(*fault);
  if (long_path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide = AnsiToWide(long_path);
  auto text = WideOut([&](LPWSTR b, DWORD n) { return GetShortPathNameW(wide.c_str(), b, n); });
  return text ? NarrowOut(*text, short_path, size) : 0;
}

DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* file_part) {
  if (auto fault = CheckFault("GetFullPathNameA")) return Fail(*fault);
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide = AnsiToWide(path);
  // Set by the lambda on each round; npos stands for a path with no last component.
  std::size_t part = std::u16string::npos;
  auto text = WideOut([&](LPWSTR b, DWORD n) {
    LPWSTR wide_part = nullptr;
    DWORD result = GetFullPathNameW(wide.c_str(), n, b, &wide_part);
    // Kept as an offset, because the buffer it points into is replaced when it grows and is gone
    // once WideOut returns. In "C:\App\a.txt" the last component is at offset 7.
    part = wide_part == nullptr ? std::u16string::npos : static_cast<std::size_t>(wide_part - b);
    return result;
  });
  if (!text) return 0;
  DWORD result = NarrowOut(*text, buffer, size);
  // One byte per unit in a single-byte code page: the last component starts
  // at the same place.
  if (file_part != nullptr) *file_part = result < size && part != std::u16string::npos ? buffer + part : nullptr;
  return result;
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
  if (auto fault = CheckFault("ExpandEnvironmentStringsA")) return Fail(*fault);
  if (source == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide = AnsiToWide(source);
  // Does not go through WideOut, because ExpandEnvironmentStringsW counts the terminator on
  // success too. This first call only asks for the size.
  DWORD n = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
  if (n == 0) return 0;
  std::u16string expanded(n, u'\0');
  n = ExpandEnvironmentStringsW(wide.c_str(), expanded.data(), n);
  if (n == 0) return 0;
  // The count includes the terminator: an answer of 11 leaves 10 units of text.
  expanded.resize(n - 1);
  std::string narrow = WideToAnsi(expanded);
  // The count with the terminator, whether or not it fitted.
  if (destination != nullptr && size > narrow.size()) std::memcpy(destination, narrow.c_str(), narrow.size() + 1);
  // The caller learns of a short buffer from this number alone: an expansion of 10 bytes answers
  // 11, and with a size of 10 nothing has been written.
  return static_cast<DWORD>(narrow.size() + 1);
}

HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
  if (auto fault = CheckFault("LoadLibraryExA")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryExW(AnsiToWide(name).c_str(), file, flags);
}

BOOL WINAPI GetUserNameA(LPSTR buffer, LPDWORD size) {
  if (auto fault = CheckFault("GetUserNameA")) return Fail(*fault);
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Fits GetUserNameW to WideOut's rule. On success it counts the terminator, so one is taken off;
  // on a short buffer it gives the size needed, which is passed on as it is. Any other error
  // becomes 0 and ends the loop with that error still set.
  auto name = WideOut([](LPWSTR b, DWORD n) {
    DWORD have = n;
    if (GetUserNameW(b, &have)) return have - 1;
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? have : 0;
  });
  if (!name) return FALSE;
  std::string narrow = WideToAnsi(*name);
  // The size is counted in bytes with the terminator, so "user" needs 5. Unlike NarrowOut's
  // answer, the size written back includes the terminator on success as well as on failure.
  if (buffer == nullptr || *size <= narrow.size()) {
    *size = static_cast<DWORD>(narrow.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  *size = static_cast<DWORD>(narrow.size() + 1);
  return TRUE;
}

int WINAPI GetLocaleInfoA(DWORD locale, LCTYPE type, LPSTR buffer, int size) {
  if (auto fault = CheckFault("GetLocaleInfoA")) return static_cast<int>(Fail(*fault));
  // A null buffer is fine with a size of 0, which asks for the count; any other size needs
  // somewhere to write.
  if (size < 0 || (size > 0 && buffer == nullptr)) return static_cast<int>(Fail(ERROR_INVALID_PARAMETER));
  auto text = NlsText([&](LPWSTR b, int n) { return GetLocaleInfoW(locale, type, b, n); });
  return text ? NlsOut(*text, buffer, size) : 0;
}

namespace platform {
namespace {

// GetDateFormatA and GetTimeFormatA over their wide forms.
int FormatA(FaultName function, int(WINAPI* wide)(LCID, DWORD, const SYSTEMTIME*, LPCWSTR, LPWSTR, int), LCID locale,
            DWORD flags, const SYSTEMTIME* when, LPCSTR format, LPSTR buffer, int size) {
  // The name is the public function's and not this helper's, so a fault can be set for the date or
  // the time form alone.
  if (auto fault = CheckFault(function)) return static_cast<int>(Fail(*fault));
  if (size < 0 || (size > 0 && buffer == nullptr)) return static_cast<int>(Fail(ERROR_INVALID_PARAMETER));
  // Must outlive the lambda's calls, since NlsText runs the wide function twice with a pointer
  // into it. A null format stays null, which asks for the locale's own picture.
  std::u16string picture = WidenOrEmpty(format);
  auto text = NlsText([&](LPWSTR b, int n) { return wide(locale, flags, when, OrNull(format, picture), b, n); });
  return text ? NlsOut(*text, buffer, size) : 0;
}

}  // namespace
}  // namespace platform

int WINAPI GetDateFormatA(DWORD locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR buffer, int size) {
  return FormatA("GetDateFormatA", &GetDateFormatW, locale, flags, date, format, buffer, size);
}

int WINAPI GetTimeFormatA(DWORD locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer, int size) {
  return FormatA("GetTimeFormatA", &GetTimeFormatW, locale, flags, time, format, buffer, size);
}

// --- The registry -------------------------------------------------------------

namespace platform {
namespace {

// Decides for reading and for writing which data is converted, so both sides agree. Numbers and
// binary data must keep their bytes exactly, and a type missing here would reach ANSI callers as
// UTF-16.
bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A value's data in the ANSI form: text types narrowed unit by unit
// (terminators and all), other types as they stand.
std::string NarrowData(DWORD type, const std::vector<BYTE>& data) {
  if (!IsTextType(type)) return std::string(data.begin(), data.end());
  // Two bytes make one unit, and an odd last byte is dropped: 5 bytes give 2 units. The data is a
  // plain byte vector, so the units are put together from bytes and not read through a cast.
  std::u16string units(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(GetLe16(&data[2 * i]));
  return WideToAnsi(units);
}

// Hands ANSI data to a caller's buffer: its size answered, ERROR_MORE_DATA
// when it does not fit, nothing copied without a buffer.
LONG DataOut(const std::string& bytes, LPBYTE data, LPDWORD size) {
  // Both callers refuse a data buffer without a size before they get here, so a null size means
  // that the caller wants no data.
  if (size == nullptr) return ERROR_SUCCESS;
  // The room must be read before the next statement replaces it with the size needed. Three bytes
  // offered to a room of 2 leave 3 in *size, copy nothing and answer ERROR_MORE_DATA.
  const DWORD room = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

// A name to a caller's buffer of *size bytes: its length without the
// terminator answered, ERROR_MORE_DATA when it does not fit.
LONG NameOut(std::u16string_view name, LPSTR buffer, LPDWORD size) {
  std::string narrow = WideToAnsi(name);
  // Room for the terminator is required but not counted in the answer: "Run" needs a size of 4 and
  // leaves 3 behind. When it does not fit, the caller's size is left alone, so it does not tell
  // how much is needed.
  if (buffer == nullptr || size == nullptr || *size <= narrow.size()) return ERROR_MORE_DATA;
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  *size = static_cast<DWORD>(narrow.size());
  return ERROR_SUCCESS;
}

// Has to hold the longest value name Windows allows, 16383 characters, with its terminator. The
// loop in RegEnumValueA takes ERROR_MORE_DATA to mean short data and grows only the data buffer,
// so a name that did not fit would keep it going round.
constexpr DWORD kLongestName = 16384;

}  // namespace
}  // namespace platform

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
  // Registry functions return their error as the result, so a fault is returned here and not put
  // in the last error.
  if (auto fault = CheckFault("RegOpenKeyExA")) return static_cast<LONG>(*fault);
  std::u16string wide = WidenOrEmpty(sub_key);
  return RegOpenKeyExW(key, OrNull(sub_key, wide), options, desired, result);
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options, REGSAM desired,
                            LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  if (auto fault = CheckFault("RegCreateKeyExA")) return static_cast<LONG>(*fault);
  std::u16string wide = WidenOrEmpty(sub_key), wide_class = WidenOrEmpty(class_name);
  // The class parameter is a pointer to writable text, which is why it uses data() where the key
  // name can use OrNull.
  return RegCreateKeyExW(key, OrNull(sub_key, wide), reserved, class_name == nullptr ? nullptr : wide_class.data(),
                         options, desired, security, result, disposition);
}

LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  if (auto fault = CheckFault("RegDeleteKeyA")) return static_cast<LONG>(*fault);
  std::u16string wide = WidenOrEmpty(sub_key);
  return RegDeleteKeyW(key, OrNull(sub_key, wide));
}

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR value_name) {
  if (auto fault = CheckFault("RegDeleteValueA")) return static_cast<LONG>(*fault);
  std::u16string wide = WidenOrEmpty(value_name);
  // A null name stands for the key's default value, so it must reach the wide function as null.
  return RegDeleteValueW(key, OrNull(value_name, wide));
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (auto fault = CheckFault("RegSetValueExA")) return static_cast<LONG>(*fault);
  std::u16string wide_name = WidenOrEmpty(value_name);
  // Data that is not text is stored byte for byte. Null data goes the same way, leaving the wide
  // function to judge it against the size.
  if (!IsTextType(type) || data == nullptr) return RegSetValueExW(key, OrNull(value_name, wide_name), reserved, type, data, size);
  // One unit for each byte is enough room, since no ANSI code page gives more units than bytes.
  std::u16string units(size, u'\0');
  if (size > 0) {
    // The length is passed explicitly, so zeros inside the data are converted like other
    // characters. REG_MULTI_SZ depends on this, as its strings are divided by them.
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(data), static_cast<int>(size), units.data(),
                        static_cast<int>(size));
  }
  std::vector<BYTE> wide(2 * units.size());
  // Written low byte first, the order in which NarrowData puts the units together again when the
  // value is read.
  for (std::size_t i = 0; i < units.size(); ++i) SetLe16(&wide[2 * i], units[i]);
  // The size is given in bytes of wide data: "ab" with its terminator comes in as 3 bytes and is
  // stored as 6.
  return RegSetValueExW(key, OrNull(value_name, wide_name), reserved, type, wide.data(), static_cast<DWORD>(wide.size()));
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (auto fault = CheckFault("RegQueryValueExA")) return static_cast<LONG>(*fault);
  // Data without a size gives no idea of the room there is, so it is refused before the value is
  // read.
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string wide_name = WidenOrEmpty(value_name);
  DWORD value_type = 0;
  std::vector<BYTE> wide(256);
  LONG rc;
  // On ERROR_MORE_DATA wide_size holds the size needed, so the resize grows the buffer for another
  // try: a value of 600 bytes goes from 256 to 600. On success the same resize trims the buffer to
  // the data. Looping also covers a value that grows between two calls.
  do {
    DWORD wide_size = static_cast<DWORD>(wide.size());
    rc = RegQueryValueExW(key, OrNull(value_name, wide_name), reserved, &value_type, wide.data(), &wide_size);
    wide.resize(wide_size);
  } while (rc == ERROR_MORE_DATA);
  if (rc != ERROR_SUCCESS) return rc;
  // Set before the data is handed out, so a caller whose buffer is too small still learns the
  // type.
  if (type != nullptr) *type = value_type;
  // The whole value is read even when only its size is wanted, because the size answered is that
  // of the narrowed form: 10 bytes of REG_SZ answer 5 in a single-byte code page, and 10 bytes of
  // REG_BINARY answer 10.
  return DataOut(NarrowData(value_type, wide), data, size);
}

LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR class_name,
                          LPDWORD class_size, PFILETIME last_write) {
  if (auto fault = CheckFault("RegEnumKeyExA")) return static_cast<LONG>(*fault);
  std::u16string wide_name(kLongestName, u'\0'), wide_class(kLongestName, u'\0');
  DWORD wide_name_size = kLongestName, wide_class_size = kLongestName;
  // The class is asked for only when the caller has a buffer for it. The last write time needs no
  // conversion and goes straight to the caller, so it may be filled even if a name then turns out
  // not to fit.
  LONG rc = RegEnumKeyExW(key, index, wide_name.data(), &wide_name_size, reserved,
                          class_name == nullptr ? nullptr : wide_class.data(), class_name == nullptr ? nullptr : &wide_class_size,
                          last_write);
  if (rc != ERROR_SUCCESS) return rc;
  // The name comes first: if it does not fit, the class is not written at all.
  if ((rc = NameOut(std::u16string_view(wide_name.data(), wide_name_size), name, name_size)) != ERROR_SUCCESS) return rc;
  if (class_name == nullptr) return ERROR_SUCCESS;
  return NameOut(std::u16string_view(wide_class.data(), wide_class_size), class_name, class_size);
}

LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD data_size) {
  if (auto fault = CheckFault("RegEnumValueA")) return static_cast<LONG>(*fault);
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string wide_name(kLongestName, u'\0');
  DWORD value_type = 0;
  std::vector<BYTE> wide(256);
  LONG rc;
  DWORD wide_name_size;
  do {
    // Set anew on each round, because the wide call replaces it with the length of the name it
    // found.
    wide_name_size = kLongestName;
    DWORD wide_size = static_cast<DWORD>(wide.size());
    rc = RegEnumValueW(key, index, wide_name.data(), &wide_name_size, reserved, &value_type, wide.data(), &wide_size);
    wide.resize(wide_size);
  } while (rc == ERROR_MORE_DATA);
  if (rc != ERROR_SUCCESS) return rc;
  // A name that does not fit ends the call before the type or the data is touched.
  if ((rc = NameOut(std::u16string_view(wide_name.data(), wide_name_size), name, name_size)) != ERROR_SUCCESS) return rc;
  if (type != nullptr) *type = value_type;
  return DataOut(NarrowData(value_type, wide), data, data_size);
}

// --- The shell, tool help and version resources -------------------------------

HINSTANCE WINAPI ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
  if (auto fault = CheckFault("ShellExecuteA")) {
    SetLastErrorInternal(*fault);
    // ShellExecute reports success with a value above 32, so 0 reads as a failure.
    return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0));
  }
  // Named variables and not temporaries, as OrNull hands out pointers into them that have to last
  // through the call.
  std::u16string wide_verb = WidenOrEmpty(verb), wide_file = WidenOrEmpty(file),
                 wide_parameters = WidenOrEmpty(parameters), wide_directory = WidenOrEmpty(directory);
  return ShellExecuteW(window, OrNull(verb, wide_verb), OrNull(file, wide_file), OrNull(parameters, wide_parameters),
                       OrNull(directory, wide_directory), show);
}

BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  if (auto fault = CheckFault("ShellExecuteExA")) return Fail(*fault);
  constexpr DWORD kNarrowRecordSize = 60;
  if (info == nullptr || (info->cbSize != sizeof(SHELLEXECUTEINFOA) && info->cbSize != kNarrowRecordSize)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::u16string verb = WidenOrEmpty(info->lpVerb), file = WidenOrEmpty(info->lpFile),
                 parameters = WidenOrEmpty(info->lpParameters), directory = WidenOrEmpty(info->lpDirectory),
                 class_name = WidenOrEmpty(info->lpClass);
  SHELLEXECUTEINFOW wide{};
  wide.cbSize = sizeof wide;
  wide.fMask = info->fMask;
  wide.hwnd = info->hwnd;
  wide.lpVerb = OrNull(info->lpVerb, verb);
  wide.lpFile = OrNull(info->lpFile, file);
  wide.lpParameters = OrNull(info->lpParameters, parameters);
  wide.lpDirectory = OrNull(info->lpDirectory, directory);
  wide.nShow = info->nShow;
  wide.lpIDList = info->lpIDList;
  wide.lpClass = (info->fMask & SEE_MASK_CLASSNAME) != 0 ? OrNull(info->lpClass, class_name) : nullptr;
  wide.hkeyClass = info->hkeyClass;
  wide.dwHotKey = info->dwHotKey;
  wide.hIcon = info->hIcon;
  BOOL ok = ShellExecuteExW(&wide);
  // Copied back whether or not the call succeeded, since hInstApp also carries the reason for a
  // failure. The wide record began as zeros, so a field that was not set comes back as null.
  info->hInstApp = wide.hInstApp;
  info->hProcess = wide.hProcess;
  return ok;
}

namespace platform {
namespace {

// The shared body of Process32First and Process32Next, which differ only in the wide function they
// pass. When that one fails, at the end of the list for example, the caller's entry is left as it
// was.
BOOL NarrowProcessEntry(BOOL (*wide_call)(HANDLE, LPPROCESSENTRY32W), HANDLE snapshot, PROCESSENTRY32* entry) {
  // The size must match exactly, where Module32First also takes a larger record. The caller has to
  // set dwSize before each use of a new record.
  if (entry == nullptr || entry->dwSize != sizeof(PROCESSENTRY32)) return Fail(ERROR_BAD_LENGTH);
  PROCESSENTRY32W wide{};
  // The wide record has a size of its own; the caller's dwSize describes the narrow one and is not
  // passed on.
  wide.dwSize = sizeof wide;
  if (!wide_call(snapshot, &wide)) return FALSE;
  entry->cntUsage = wide.cntUsage;
  entry->th32ProcessID = wide.th32ProcessID;
  entry->th32DefaultHeapID = wide.th32DefaultHeapID;
  entry->th32ModuleID = wide.th32ModuleID;
  entry->cntThreads = wide.cntThreads;
  entry->th32ParentProcessID = wide.th32ParentProcessID;
  entry->pcPriClassBase = wide.pcPriClassBase;
  entry->dwFlags = wide.dwFlags;
  std::string name = WideToAnsi(wide.szExeFile);
  if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
  std::memcpy(entry->szExeFile, name.c_str(), name.size() + 1);
  return TRUE;
}

}  // namespace
}  // namespace platform

BOOL WINAPI Process32First(HANDLE snapshot, PROCESSENTRY32* entry) {
  if (auto fault = CheckFault("Process32First")) return Fail(*fault);
  return NarrowProcessEntry(&Process32FirstW, snapshot, entry);
}

BOOL WINAPI Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) {
  if (auto fault = CheckFault("Process32Next")) return Fail(*fault);
  return NarrowProcessEntry(&Process32NextW, snapshot, entry);
}

BOOL WINAPI Module32First(HANDLE snapshot, MODULEENTRY32* entry) {
  if (auto fault = CheckFault("Module32First")) return Fail(*fault);
  // Anything smaller than the record is refused, because all the fields written below have to fit
  // into it.
  if (entry == nullptr || entry->dwSize < sizeof(MODULEENTRY32)) return Fail(ERROR_BAD_LENGTH);
  MODULEENTRY32W wide{};
  wide.dwSize = sizeof wide;
  if (!Module32FirstW(snapshot, &wide)) return FALSE;
  entry->th32ModuleID = wide.th32ModuleID;
  entry->th32ProcessID = wide.th32ProcessID;
  entry->GlblcntUsage = wide.GlblcntUsage;
  entry->ProccntUsage = wide.ProccntUsage;
  entry->modBaseAddr = wide.modBaseAddr;
  entry->modBaseSize = wide.modBaseSize;
  entry->hModule = wide.hModule;
  // Each name is cut to its own field, whose size the two calls below pass, with the last byte
  // kept for the terminator.
  auto narrow_into = [](const WCHAR* text, CHAR* out, std::size_t size) {
    std::string narrow = WideToAnsi(text);
    if (narrow.size() >= size) narrow.resize(size - 1);
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
  };
  narrow_into(wide.szModule, entry->szModule, sizeof entry->szModule);
  narrow_into(wide.szExePath, entry->szExePath, sizeof entry->szExePath);
  return TRUE;
}

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
  if (auto fault = CheckFault("GetFileVersionInfoSizeA")) return Fail(*fault);
  if (file == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD size = GetFileVersionInfoSizeW(AnsiToWide(file).c_str(), handle);
  // Asks for twice the wide size: the first half takes the block, the second the ANSI strings
  // VerQueryValueA makes later. A block of 800 bytes answers 1600, and a failure's 0 stays 0.
  return 2 * size;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD size, LPVOID data) {
  if (auto fault = CheckFault("GetFileVersionInfoA")) return Fail(*fault);
  if (file == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The block is loaded in its wide form and stays that way; strings are narrowed one at a time,
  // when VerQueryValueA is asked for them.
  return GetFileVersionInfoW(AnsiToWide(file).c_str(), handle, size, data);
}

BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* value, PUINT length) {
  if (auto fault = CheckFault("VerQueryValueA")) return Fail(*fault);
  if (block == nullptr || sub_block == nullptr || value == nullptr || length == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::u16string query = AnsiToWide(sub_block);
  if (!VerQueryValueW(block, query.c_str(), value, length)) return FALSE;
  static constexpr std::string_view kStrings = "\\stringfileinfo\\";
  // Only the first 16 characters are compared, without regard to ASCII case. A shorter query gives
  // a shorter head and does not match.
  std::string head = std::string(sub_block).substr(0, kStrings.size());
  for (char& c : head) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  // Other queries, such as the root or the translation table, give binary data that is the same in
  // both forms, so the pointer into the block is returned unchanged.
  if (head != kStrings || *value == nullptr) return TRUE;
  // A string value: its ANSI form goes into the room after the block, at
  // half the wide text's offset, so each string has a place of its own.
  const auto* base = static_cast<const BYTE*>(block);
  // The block begins with its own length in bytes as a 16-bit number, rounded up here to a
  // multiple of 4: 742 becomes 744.
  const std::size_t block_length = (GetLe16(base) + 3u) & ~3u;
  const std::size_t offset = static_cast<std::size_t>(static_cast<const BYTE*>(*value) - base);
  const auto* text = static_cast<const BYTE*>(*value);
  // For a string the length counts units and not bytes. It is left unchanged, and fits the
  // narrowed text as long as each unit gives one byte.
  std::u16string units(*length, u'\0');
  for (UINT i = 0; i < *length; ++i) units[i] = static_cast<char16_t>(GetLe16(text + 2 * i));
  std::string narrow = WideToAnsi(units);
  // Writes into the caller's block although the parameter is const, so the buffer must have the
  // doubled size from GetFileVersionInfoSizeA. With a block of 800, a text of 10 units at offset
  // 200 goes to 900 up to 909. Asking again writes to the same place, and pointers given out
  // earlier stay good while the buffer does.
  auto* out = const_cast<BYTE*>(base) + block_length + offset / 2;
  std::memcpy(out, narrow.data(), narrow.size());
  *value = out;
  return TRUE;
}
