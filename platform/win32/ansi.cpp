// ANSI forms over the wide functions.
#include "platform/win32/ansi.h"

#include <cstring>
#include <string>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/code_page.h"
#include "platform/win32/console.h"
#include "platform/win32/directory.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file.h"
#include "platform/win32/last_error.h"
#include "platform/win32/memory.h"
#include "platform/win32/module.h"
#include "platform/win32/system_message.h"

namespace platform {
namespace {

// Serves the ANSI calls by widening the text arguments, calling the wide function and narrowing
// any text it returns. Each API function here except GetConsoleOutputCP first asks CheckFault
// under its own name; a fault becomes the last error and the call fails before its arguments are
// looked at. Null names are turned away before Widen, which runs strlen on them. When the wide
// call itself fails, its failure is passed on without setting another error here.
std::u16string Widen(LPCSTR text) {
  std::size_t n = std::strlen(text);
  // One UTF-16 unit per byte is enough because the ANSI code page is single-byte: "abc" needs 3
  // units. The explicit length keeps the terminator out of the conversion.
  std::u16string out(n, u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), out.data(), static_cast<int>(n));
  return out;
}

// The reverse of Widen, with one byte reserved per UTF-16 unit. Empty text skips the conversion,
// since the Windows function treats a zero length as an error.
std::string Narrow(std::u16string_view text) {
  std::string out(text.size(), '\0');
  if (!text.empty()) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                        static_cast<int>(out.size()), nullptr, nullptr);
  }
  return out;
}

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE WINAPI CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file) {
  if (auto fault = CheckFault("CreateFileA")) {
    SetLastErrorInternal(*fault);
    return INVALID_HANDLE_VALUE;
  }
  if (file_name == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Kept in a named string so the pointer from c_str stays valid through the call below.
  std::u16string wide = Widen(file_name);
  return CreateFileW(wide.c_str(), desired_access, share_mode, security_attributes, creation_disposition,
                     flags_and_attributes, template_file);
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  if (auto fault = CheckFault("GetModuleFileNameA")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  // Fetched into a buffer of its own, whatever size the caller gave, so that truncation is decided
  // below on the narrowed bytes.
  WCHAR wide[32768];
  DWORD n = GetModuleFileNameW(module, wide, 32768);
  if (n == 0) return 0;
  std::string narrow = Narrow(std::u16string_view(wide, n));
  // Tested after the wide call, so a failure for the module itself is reported ahead of an
  // unusable buffer.
  if (file_name == nullptr || size == 0) {
    SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator must fit too. A 10-byte name needs size 11; with size 8 the caller gets 7 bytes
  // and a zero, and the return value is 8, the full size, rather than the length copied.
  if (narrow.size() + 1 > size) {
    std::memcpy(file_name, narrow.data(), size - 1);
    file_name[size - 1] = 0;
    SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, narrow.c_str(), narrow.size() + 1);
  // Success is stored explicitly, so an error left by an earlier call can't be mistaken for
  // truncation.
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(narrow.size());
}

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                            DWORD size, void* arguments) {
  if (auto fault = CheckFault("FormatMessageA")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  LPWSTR wide = nullptr;
  // The wide form is made to allocate whatever the caller asked for, so the text's length need not
  // be known beforehand. With that flag the buffer argument is the address of a pointer, hence the
  // cast.
  DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, message_id, language_id,
                           reinterpret_cast<LPWSTR>(&wide), 0, arguments);
  if (n == 0) return 0;
  std::string narrow = Narrow(std::u16string_view(wide, n));
  // The wide block belongs to this function and is released before the paths split, so none of the
  // returns below leaks it.
  LocalFree(wide);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // When allocating, size is a minimum: a 20-byte text gets 21 bytes with size 0, but 64 with
    // size 64. The caller owns the block.
    DWORD room = static_cast<DWORD>(narrow.size() + 1) > size ? static_cast<DWORD>(narrow.size() + 1) : size;
    auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, room));
    if (block == nullptr) return 0;
    std::memcpy(block, narrow.c_str(), narrow.size() + 1);
    *reinterpret_cast<LPSTR*>(buffer) = block;
  } else {
    // Unlike GetModuleFileNameA, a short buffer gets no partial text, and the result is 0.
    if (buffer == nullptr || narrow.size() + 1 > size) {
      SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(narrow.size());
}

// WriteConsoleA decodes its bytes with this same value, so text encoded for the reported page is
// read back alike.
UINT WINAPI GetConsoleOutputCP() { return 437; }

BOOL WINAPI WriteConsoleA(HANDLE console_output, const void* buffer, DWORD chars_to_write, LPDWORD chars_written,
                          LPVOID reserved) {
  if (auto fault = CheckFault("WriteConsoleA")) return Fail(*fault);
  // A null buffer is accepted with a zero count; that empty write still goes on to WriteConsoleW.
  if (buffer == nullptr && chars_to_write > 0) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide(chars_to_write, u'\0');
  if (chars_to_write > 0) {
    MultiByteToWideChar(GetConsoleOutputCP(), 0, static_cast<const char*>(buffer), static_cast<int>(chars_to_write),
                        wide.data(), static_cast<int>(wide.size()));
  }
  // A local count lets the caller pass a null chars_written, and leaves the caller's variable
  // untouched when the write fails.
  DWORD written = 0;
  if (!WriteConsoleW(console_output, wide.data(), chars_to_write, &written, reserved)) return FALSE;
  // One unit per byte in a single-byte code page.
  if (chars_written != nullptr) *chars_written = written;
  return TRUE;
}

// Shared by both find functions. Numeric fields are copied as they are; only the two names need
// converting.
void platform::NarrowFindData(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* narrow) {
  narrow->dwFileAttributes = wide.dwFileAttributes;
  narrow->ftCreationTime = wide.ftCreationTime;
  narrow->ftLastAccessTime = wide.ftLastAccessTime;
  narrow->ftLastWriteTime = wide.ftLastWriteTime;
  narrow->nFileSizeHigh = wide.nFileSizeHigh;
  narrow->nFileSizeLow = wide.nFileSizeLow;
  narrow->dwReserved0 = wide.dwReserved0;
  narrow->dwReserved1 = wide.dwReserved1;
  // The scan stops at from_size even without a terminator. The cut is made after narrowing, so it
  // counts bytes: 14 bytes for a 14-byte array become 13 and a zero.
  auto copy = [](const WCHAR* from, std::size_t from_size, char* to, std::size_t to_size) {
    std::size_t n = 0;
    while (n < from_size && from[n] != 0) ++n;
    std::string text = Narrow(std::u16string_view(from, n));
    if (text.size() >= to_size) text.resize(to_size - 1);
    std::memcpy(to, text.c_str(), text.size() + 1);
  };
  copy(wide.cFileName, MAX_PATH, narrow->cFileName, sizeof narrow->cFileName);
  copy(wide.cAlternateFileName, 14, narrow->cAlternateFileName, sizeof narrow->cAlternateFileName);
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security_attributes) {
  if (auto fault = CheckFault("CreateDirectoryA")) return Fail(*fault);
  if (path == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  // The temporary from Widen lives until the full expression ends, so its pointer holds during the
  // call. The other one-line forwards below rely on this too.
  return CreateDirectoryW(Widen(path).c_str(), security_attributes);
}

BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
  if (auto fault = CheckFault("RemoveDirectoryA")) return Fail(*fault);
  if (path == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  return RemoveDirectoryW(Widen(path).c_str());
}

DWORD WINAPI GetFileAttributesA(LPCSTR file_name) {
  if (auto fault = CheckFault("GetFileAttributesA")) {
    SetLastErrorInternal(*fault);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (file_name == nullptr) {
    SetLastErrorInternal(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesW(Widen(file_name).c_str());
}

BOOL WINAPI SetFileAttributesA(LPCSTR file_name, DWORD attributes) {
  if (auto fault = CheckFault("SetFileAttributesA")) return Fail(*fault);
  if (file_name == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  return SetFileAttributesW(Widen(file_name).c_str(), attributes);
}

BOOL WINAPI DeleteFileA(LPCSTR file_name) {
  if (auto fault = CheckFault("DeleteFileA")) return Fail(*fault);
  if (file_name == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  return DeleteFileW(Widen(file_name).c_str());
}

BOOL WINAPI MoveFileA(LPCSTR existing, LPCSTR new_name) {
  if (auto fault = CheckFault("MoveFileA")) return Fail(*fault);
  // The two-path calls report a null name as an invalid parameter, where the one-path calls above
  // report path not found.
  if (existing == nullptr || new_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return MoveFileW(Widen(existing).c_str(), Widen(new_name).c_str());
}

BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR new_name, BOOL fail_if_exists) {
  if (auto fault = CheckFault("CopyFileA")) return Fail(*fault);
  if (existing == nullptr || new_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return CopyFileW(Widen(existing).c_str(), Widen(new_name).c_str(), fail_if_exists);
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
  // The search fills a local wide record, so the caller's record is written only when an entry was
  // found.
  WIN32_FIND_DATAW wide{};
  HANDLE find = FindFirstFileW(Widen(file_name).c_str(), &wide);
  if (find != INVALID_HANDLE_VALUE) NarrowFindData(wide, find_data);
  // This is the wide search's own handle, which is why FindNextFileA can hand it straight to
  // FindNextFileW.
  return find;
}

BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA find_data) {
  if (auto fault = CheckFault("FindNextFileA")) return Fail(*fault);
  if (find_data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  WIN32_FIND_DATAW wide{};
  // At the end of the search the last error is whatever FindNextFileW set, and find_data keeps the
  // previous entry.
  if (!FindNextFileW(find, &wide)) return FALSE;
  NarrowFindData(wide, find_data);
  return TRUE;
}
