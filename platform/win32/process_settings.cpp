// Error mode, current directory and Windows folder of the simulated process.
#include "platform/win32/process_settings.h"
#include "platform/win32/text_out.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/base/fault.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/paths.h"

namespace {

// Keeps the process's error mode and copies folder paths into callers' buffers. The mode is one
// atomic shared by all threads, and setting it swaps in the new value and returns the old one in a
// single step. Each path function first asks CheckFault whether to fail, in which case the error
// becomes the last error and 0 is returned; otherwise its text goes out through CopySettingOut.
std::atomic<UINT>& ErrorMode() {
  static std::atomic<UINT> mode{0};
  return mode;
}

// Success clears the last error; a buffer too small leaves it as it was.
DWORD CopySettingOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  DWORD length = platform::CopyTextOut(text, buffer, size);
  if (length == text.size()) platform::SetLastErrorInternal(ERROR_SUCCESS);
  return length;
}

}  // namespace

UINT WINAPI SetErrorMode(UINT mode) { return ErrorMode().exchange(mode); }

DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  if (auto fault = platform::CheckFault("GetCurrentDirectoryW")) {
    platform::SetLastErrorInternal(*fault);
    return 0;
  }
  std::u16string current = platform::CurrentDirectory();
  if (current.size() > 3 && current.back() == u'\\') current.pop_back();
  return CopySettingOut(current, buffer, size);
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  if (auto fault = platform::CheckFault("GetWindowsDirectoryW")) {
    platform::SetLastErrorInternal(*fault);
    return 0;
  }
  return CopySettingOut(platform::SpecialFolderPath(platform::SpecialFolder::Windows), buffer, size);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  if (auto fault = platform::CheckFault("GetSystemDirectoryW")) {
    platform::SetLastErrorInternal(*fault);
    return 0;
  }
  return CopySettingOut(platform::SpecialFolderPath(platform::SpecialFolder::System), buffer, size);
}
