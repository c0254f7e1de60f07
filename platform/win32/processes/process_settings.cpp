// Error mode, current directory and Windows folder of the simulated process.
#include "platform/win32/kernel/text_out.h"
#include "platform/win32/processes/process_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace {

// Holds the error mode in one process-wide atomic and serves the directory calls. The three
// getters take the same path: an injected fault sets the last error and returns 0, otherwise the
// text goes through CopySettingOut for the size rule. SetCurrentDirectoryW maps the Windows path
// to a host path and changes the host's own directory, which all threads share.
std::atomic<UINT>& ErrorMode() {
  static std::atomic<UINT> mode{0};
  return mode;
}

// Success clears the last error; a buffer too small leaves it as it was.
DWORD CopySettingOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  DWORD length = platform::CopyTextOut(text, buffer, size);
  // The length equals the text's when it fitted: C:\Windows has 10 characters, so size 11 returns
  // 10 and clears the error, while size 10 returns 11 and leaves it.
  if (length == text.size()) platform::SetLastErrorInternal(ERROR_SUCCESS);
  return length;
}

}  // namespace

// One atomic exchange, so two threads setting the mode at once cannot both receive the same
// previous value.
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

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path) {
  using namespace platform;
  if (auto fault = CheckFault("SetCurrentDirectoryW")) return Fail(*fault);
  if (path == nullptr || *path == 0) return Fail(ERROR_INVALID_PARAMETER);
  MappedPath m = MapPath(path);
  if (m.error != 0) return Fail(m.error);
  // With the parent present just the last name is missing; otherwise the path breaks off earlier.
  if (!m.exists) return Fail(m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  struct stat st {};
  if (::stat(m.host.c_str(), &st) != 0) return Fail(Win32ErrorFromErrno(errno, "stat", m.host));
  // Tested before chdir, so that a file's name gives ERROR_DIRECTORY and not a translated errno.
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (::chdir(m.host.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno, "chdir", m.host));
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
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
