// The program's own module path.
#include "platform/win32/modules/module.h"

#include <cstring>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/system_modules.h"

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  using namespace platform;
  if (auto fault = CheckFault("GetModuleFileNameW")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  std::u16string path;
  // Null and the program's own handle both mean the running program; any other handle must belong
  // to a loaded library.
  if (module != nullptr && module != ProgramModuleHandle()) {
    std::optional<std::u16string> library = LibraryWindowsPath(module);
    if (!library) {
      SetLastErrorInternal(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = *library;
  } else {
    std::string host = ProgramHostPath();
    if (host.empty()) {
      SetLastErrorInternal(ERROR_GEN_FAILURE);
      return 0;
    }
    path = HostToWindowsPath(host);
  }
  // Must precede the copy below, where size - 1 would wrap around for a size of 0.
  if (size == 0 || file_name == nullptr) {
    SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a place too: with size 8, a path of 7 units fits and one of 8 is cut to
  // 7. A result equal to `size` therefore means truncation, since a full copy returns at most size
  // - 1.
  if (path.size() + 1 > size) {
    std::memcpy(file_name, path.data(), (size - 1) * sizeof(WCHAR));
    file_name[size - 1] = 0;
    SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, path.data(), path.size() * sizeof(WCHAR));
  file_name[path.size()] = 0;
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
