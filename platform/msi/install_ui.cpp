// The process's user-interface, handler and log settings of the installer.
#include "platform/msi/install_ui.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/base/fault.h"
#include "platform/msi/internal/libmsi_bridge.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/system_modules.h"

namespace platform::msi {
namespace {

// The mutex is built on first use, so callers running during static initialization get a live one.
// It is not recursive: a function that holds it must not call another one here that locks it.
std::mutex& UiMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out the shared object without locking, so the caller must hold UiMutex() for as long as it
// uses the reference.
UiSettings& Settings() {
  static UiSettings settings;
  return settings;
}

bool KnownUiLevel(int level) {
  constexpr int kFlags =
      INSTALLUILEVEL_HIDECANCEL | INSTALLUILEVEL_PROGRESSONLY | INSTALLUILEVEL_ENDDIALOG | INSTALLUILEVEL_SOURCERESONLY;
  // Modifier flags are stripped before the range check: basic (3) with progress-only (0x40) is
  // 0x43, leaving 3, which passes. Flags with no base level leave 0 and are rejected.
  int base = level & ~kFlags;
  return base >= INSTALLUILEVEL_DEFAULT && base <= INSTALLUILEVEL_FULL;
}

std::string VersionFilePath() { return SystemRoot() + "/msi/version"; }

}  // namespace

InstallerVersion CurrentInstallerVersion() {
  InstallerVersion version;
  std::ifstream in(VersionFilePath());
  std::string line;
  if (!std::getline(in, line)) return version;
  unsigned major = 0, minor = 0, build = 0;
  // Catches text after the third number. "4.5.6000" converts three fields and is accepted;
  // "4.5.6000x" converts four and "4.5" only two, so both leave the default version.
  char tail = 0;
  // A damaged setting counts as none: the installer's own version stands.
  if (std::sscanf(line.c_str(), "%u.%u.%u%c", &major, &minor, &build, &tail) == 3) {
    version.major = major;
    version.minor = minor;
    version.build = build;
  }
  return version;
}

// File errors are not reported. The value lives on disk, so ResetUiSettingsForTesting does not
// undo it.
void SetInstallerVersionForTesting(const InstallerVersion& version) {
  std::error_code ignored;
  std::filesystem::create_directories(SystemRoot() + "/msi", ignored);
  std::ofstream out(VersionFilePath(), std::ios::trunc);
  out << version.major << '.' << version.minor << '.' << version.build << '\n';
}

// Returns a copy taken under the lock, so the caller can read it afterwards without holding the
// mutex.
UiSettings CurrentUiSettings() {
  std::lock_guard lock(UiMutex());
  return Settings();
}

void ResetUiSettingsForTesting() {
  std::lock_guard lock(UiMutex());
  Settings() = UiSettings{};
}

}  // namespace platform::msi

using namespace platform::msi;

INSTALLUILEVEL WINAPI MsiSetInternalUI(INSTALLUILEVEL level, HWND* /*window*/) {
  std::lock_guard lock(UiMutex());
  INSTALLUILEVEL previous = Settings().level;
  // This must come before the level check: NOCHANGE is 0, which KnownUiLevel rejects, so a plain
  // query would otherwise get NOCHANGE back instead of the current level.
  if (level == INSTALLUILEVEL_NOCHANGE) return previous;
  if (!KnownUiLevel(level)) return INSTALLUILEVEL_NOCHANGE;
  Settings().level = level;
  return previous;
}

INSTALLUI_HANDLERW WINAPI MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD filter, LPVOID context) {
  std::lock_guard lock(UiMutex());
  INSTALLUI_HANDLERW previous = Settings().string_handler;
  Settings().string_handler = handler;
  // A null handler unregisters, and filter and context are cleared with it so that no stale caller
  // pointer stays behind. The record handler is separate and keeps its own values.
  Settings().string_filter = handler != nullptr ? filter : 0;
  Settings().string_context = handler != nullptr ? context : nullptr;
  return previous;
}

UINT WINAPI MsiSetExternalUIRecord(INSTALLUI_HANDLER_RECORD handler, DWORD filter, LPVOID context,
                                   PINSTALLUI_HANDLER_RECORD previous) {
  if (auto fault = platform::CheckFault("MsiSetExternalUIRecord")) return *fault;
  std::lock_guard lock(UiMutex());
  // The old handler must be copied out before the next line overwrites it. A caller that doesn't
  // need it may pass null.
  if (previous != nullptr) *previous = Settings().record_handler;
  Settings().record_handler = handler;
  Settings().record_filter = handler != nullptr ? filter : 0;
  Settings().record_context = handler != nullptr ? context : nullptr;
  return ERROR_SUCCESS;
}

UINT WINAPI MsiEnableLogW(DWORD log_mode, LPCWSTR log_file, DWORD attributes) {
  if (auto fault = platform::CheckFault("MsiEnableLogW")) return *fault;
  if ((attributes & ~(INSTALLLOGATTRIBUTES_APPEND | INSTALLLOGATTRIBUTES_FLUSHEACHLINE)) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  std::u16string_view file = WideArg(log_file);
  std::lock_guard lock(UiMutex());
  // Mode 0 turns logging off even when a file is named, while a nonzero mode without a file is an
  // error that leaves the current log settings alone.
  if (log_mode == 0 || file.empty()) {
    if (log_mode != 0) return ERROR_INVALID_PARAMETER;
    Settings().log_mode = 0;
    Settings().log_file.clear();
    Settings().log_attributes = 0;
    return ERROR_SUCCESS;
  }
  // The path is mapped before any setting changes, so a path that fails to map leaves the earlier
  // log fully in force.
  platform::MappedPath mapped = platform::MapPath(file);
  if (mapped.error != 0) return ERROR_INVALID_PARAMETER;
  Settings().log_mode = log_mode;
  Settings().log_file = mapped.windows;
  Settings().log_attributes = attributes;
  return ERROR_SUCCESS;
}

HRESULT WINAPI DllGetVersion(DLLVERSIONINFO* info) {
  constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057u);
  // The size must match exactly, so a caller has to set cbSize first, and a larger variant of the
  // structure is refused too.
  if (info == nullptr || info->cbSize != sizeof(DLLVERSIONINFO)) return kInvalidArgument;
  InstallerVersion version = CurrentInstallerVersion();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformID = DLLVER_PLATFORM_NT;
  return 0;
}

namespace {

// msi.dll's entry points that programs look up by name, since older
// installers lack them: GetProcAddress of the system module "msi" finds them
// once this file is part of the program.
const bool kModuleExportsAdded = [] {
  // Runs as the initializer of a namespace-scope constant, normally before main, so the
  // registration must not rely on other files' globals being initialized already.
  platform::AddSystemModuleExports(
      "msi", {{"DllGetVersion", reinterpret_cast<FARPROC>(&DllGetVersion)},
              {"MsiSetExternalUIRecord", reinterpret_cast<FARPROC>(&MsiSetExternalUIRecord)}});
  return true;
}();

}  // namespace
