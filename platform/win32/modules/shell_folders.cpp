// The shell's well-known folders over the layer's special-folder table.
#include "platform/win32/modules/shell_folders.h"

#include <string>

#include "platform/base/fault.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace {

// The COM layer above defines these for everyone; the shell functions sit
// below it and need only three.
constexpr HRESULT kShellOk = 0;
constexpr HRESULT kShellNotImplemented = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kShellInvalidArgument = static_cast<HRESULT>(0x80070057u);
constexpr std::size_t kShellMaxPath = 260;

// Puts a Win32 code into the low 16 bits of a failure HRESULT: 206 (0xCE) becomes 0x800700CE. Zero
// has to stay success, as the prefix alone would read as a failure.
HRESULT ShellHResultFromWin32(DWORD error) {
  return error == 0 ? kShellOk : static_cast<HRESULT>(0x80070000u | (error & 0xFFFF));
}

}  // namespace

HRESULT WINAPI SHGetFolderPathW(HWND, int folder, HANDLE, DWORD flags, LPWSTR path) {
  using namespace platform;
  if (auto fault = CheckFault("SHGetFolderPathW")) return ShellHResultFromWin32(*fault);
  if (path == nullptr || flags > 1) return kShellInvalidArgument;
  // From here on a failure leaves an empty string in the buffer; the two returns above leave it
  // untouched.
  path[0] = u'\0';
  bool create = (folder & CSIDL_FLAG_CREATE) != 0;
  // The low byte alone selects the folder, so the create flag falls away: 0x8017 gives 0x17.
  int id = folder & 0xFF;
  std::u16string found;
  switch (id) {
    case CSIDL_PERSONAL: found = SpecialFolderPath(SpecialFolder::Documents); break;
    case CSIDL_DESKTOPDIRECTORY: found = SpecialFolderPath(SpecialFolder::Desktop); break;
    case CSIDL_COMMON_PROGRAMS: found = SpecialFolderPath(SpecialFolder::CommonPrograms); break;
    case CSIDL_APPDATA: found = SpecialFolderPath(SpecialFolder::AppData); break;
    case CSIDL_LOCAL_APPDATA: found = SpecialFolderPath(SpecialFolder::LocalAppData); break;
    case CSIDL_COMMON_APPDATA: found = SpecialFolderPath(SpecialFolder::ProgramData); break;
    case CSIDL_SYSTEM: found = SpecialFolderPath(SpecialFolder::System); break;
    case CSIDL_PROGRAM_FILES: found = SpecialFolderPath(SpecialFolder::ProgramFiles); break;
    default: return kShellNotImplemented;
  }
  while (!found.empty() && found.back() == u'\\') found.pop_back();
  // A path of 259 characters still fits, with its terminator, in the 260 the caller must provide.
  if (found.size() >= kShellMaxPath) return ShellHResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  if (create && GetFileAttributesW(found.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // The folder may appear between the attribute check and this call, so finding it already there
    // counts as success. The error is read again below with no other call in between that could
    // replace it.
    if (!CreateDirectoryW(found.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return ShellHResultFromWin32(GetLastError());
    }
  }
  // copy() writes no terminator, so the next line has to add it.
  found.copy(path, found.size());
  path[found.size()] = u'\0';
  return kShellOk;
}
