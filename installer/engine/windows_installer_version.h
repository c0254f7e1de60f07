// Whether the machine's Windows Installer is recent enough for the package:
// version 3.1 or later, read from the system folder's Msi.dll.
//
//   if (!NorvaleInstaller::WindowsInstallerVersion().IsSufficient()) { ... refuse to run ... }
//
// An installer whose version cannot be read (no library, no DllGetVersion,
// a failing call) counts as too old.
#pragma once

namespace NorvaleInstaller {

class WindowsInstallerVersion {
 public:
  // Reads the version now.
  WindowsInstallerVersion();
  bool IsSufficient() const { return sufficient_; }

 private:
  bool sufficient_ = false;
};

}  // namespace NorvaleInstaller
