// The start-up record a process was created with: GetStartupInfoW/A.
//
// CreateProcessW hands the child its record (flags, show state, position,
// sizes, console counts and fill, desktop and title); the child reads it
// back, as on Windows:
//
//   STARTUPINFOW si{};
//   GetStartupInfoW(&si);   // si.lpTitle == the title the parent passed
#pragma once

#include <string>

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

// Fills the whole record (its cb is set to the record's size). The desktop
// is the one the creator named, else "WinSta0\Default"; the title the one it
// named, else the program's path. The strings stay valid for the process.
// The standard handles are the process's own when the creator passed
// STARTF_USESTDHANDLES, null otherwise. Nothing fails; the last error is
// left as it is.
void WINAPI GetStartupInfoW(LPSTARTUPINFOW startup_info);
// The same record with the strings in the ANSI code page.
void WINAPI GetStartupInfoA(LPSTARTUPINFOA startup_info);

namespace platform {

// The environment entry ("PLATFORM_STARTUP=...") that carries a creator's
// record to the child process; never handed on to the child's children.
std::string StartupRecordSetting(const STARTUPINFOW& startup_info);
inline constexpr const char* kStartupSettingPrefix = "PLATFORM_STARTUP=";

}  // namespace platform
