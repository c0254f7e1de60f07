// Opening a web address in the user's browser.
//
// The address goes to the shell's "open" verb, which hands it to the browser
// registered for its scheme; when the shell refuses with access denied, the
// URL protocol handler of "rundll32.exe" in the system folder (never one
// found beside the installer) opens it instead. No
// program named in the user's own registry hive is ever started, so an
// installer that runs elevated never starts a program the user's settings
// name.
//
//   Common::Error error = NorvaleInstaller::OpenUrlInDefaultBrowser(u"https://www.example.com/");
//   // empty on success; module 4 code 0x11 with the shell's result as cause on failure
#pragma once

#include <string>

#include "foundation/error.h"

namespace NorvaleInstaller {

Common::Error OpenUrlInDefaultBrowser(const std::u16string& address);

}  // namespace NorvaleInstaller
