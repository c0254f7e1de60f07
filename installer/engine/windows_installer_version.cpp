// The Windows Installer version check.
#include "installer/engine/windows_installer_version.h"

#include <string>

#include "installer/engine/package_info.h"
#include "platform/msi/msi.h"
#include "platform/win32/modules/win32.h"

namespace NorvaleInstaller {

// Asks the system folder's own Msi.dll for its version through DllGetVersion and keeps only the
// verdict; each early return leaves sufficient_ false.
WindowsInstallerVersion::WindowsInstallerVersion() {
  WCHAR system[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, system) < 0) return;
  const std::u16string path = JoinPath(system, u"Msi.dll");
  HMODULE library = LoadLibraryW(path.c_str());
  if (library == nullptr) return;
  using GetVersion = HRESULT(WINAPI*)(DLLVERSIONINFO*);
  if (auto get_version = platform::ExportAs<GetVersion>(GetProcAddress(library, "DllGetVersion"))) {
    DLLVERSIONINFO info{};
    // DllGetVersion learns from cbSize which structure it was handed, so this comes before the
    // call.
    info.cbSize = sizeof info;
    if (get_version(&info) >= 0) {
      // 4.0 passes on its major number alone, 3.1 on both, and 3.0 fails.
      sufficient_ = info.dwMajorVersion > 3 || (info.dwMajorVersion == 3 && info.dwMinorVersion >= 1);
    }
  }
  FreeLibrary(library);
}

}  // namespace NorvaleInstaller
