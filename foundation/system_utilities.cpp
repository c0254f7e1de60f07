// Supported-system test, shutdown, memory, module path and environment.
#include "foundation/system_utilities.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "foundation/message_catalogue.h"
#include "foundation/token_security.h"
#include "platform/base/utf.h"

const char16_t* GetOsRestrictionReason() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // A record that cannot be read proves nothing: refuse rather than install.
  if (!::GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) {
    return Common::CatalogueText(Common::TextId::UnsupportedOperatingSystem);
  }
  DWORD major = version.dwMajorVersion, minor = version.dwMinorVersion;
  // Everything before Windows XP (Windows Me, 4.90, among it), and XP before
  // service pack 3.
  bool too_old = major < 5 || (major == 5 && minor == 0) || (major == 5 && minor == 1 && version.wServicePackMajor <= 2);
  if (too_old) return Common::CatalogueText(Common::TextId::UnsupportedOperatingSystem);
  bool server = version.wProductType == VER_NT_DOMAIN_CONTROLLER || version.wProductType == VER_NT_SERVER;
  if (server && !(version.wSuiteMask & VER_SUITE_WH_SERVER)) {
    return Common::CatalogueText(Common::TextId::ServerPlatformRestricted);
  }
  return nullptr;
}

namespace Common {

bool IsWindows9x() { return ::GetVersion() >= 0x80000000u; }

namespace {

using NtShutdownSystemFn = NTSTATUS(WINAPI*)(SHUTDOWN_ACTION);
using NtStatusToErrorFn = ULONG(WINAPI*)(NTSTATUS);

// A preinstallation environment (the MiniNT key is there) has no shutdown
// service; the kernel is asked directly. Returns false when this is no such
// environment or ntdll does not offer the call, so the ordinary way is
// taken; otherwise *result is 0 or the Win32 form of the kernel's refusal.
bool ShutdownPreinstallationEnvironment(bool restart, DWORD* result) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  HMODULE ntdll = ::LoadLibraryA("ntdll.dll");
  if (ntdll == nullptr) return false;
  auto shutdown = platform::ExportAs<NtShutdownSystemFn>(::GetProcAddress(ntdll, "NtShutdownSystem"));
  auto to_error = platform::ExportAs<NtStatusToErrorFn>(::GetProcAddress(ntdll, "RtlNtStatusToDosError"));
  bool done = false;
  if (shutdown != nullptr) {
    NTSTATUS status = shutdown(restart ? ShutdownReboot : ShutdownPowerOff);
    // A refusal is reported, not taken for a shutdown under way.
    *result = status >= 0 ? 0 : (to_error != nullptr ? to_error(status) : ERROR_GEN_FAILURE);
    done = true;
  }
  ::FreeLibrary(ntdll);
  return done;
}

}  // namespace

DWORD ShutdownWindows(bool force, bool restart) {
  if (IsWindows9x()) {
    // Windows 9x shuts down through "rundll32 shell32.dll,SHExitWindowsEx 1"
    // (2 to restart), started with CreateProcessA; this machine starts no
    // such program yet.
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (!EnablePrivilege("SeShutdownPrivilege", nullptr, true)) return ::GetLastError();
  DWORD native_result = 0;
  if (ShutdownPreinstallationEnvironment(restart, &native_result)) return native_result;
  if (::InitiateSystemShutdownA(nullptr, nullptr, 0, force ? TRUE : FALSE, restart ? TRUE : FALSE)) return 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_MACHINE_LOCKED && !force) {
    if (::InitiateSystemShutdownA(nullptr, nullptr, 0, TRUE, restart ? TRUE : FALSE)) return 0;
    error = ::GetLastError();
  }
  return error;
}

DWORD RestartWindows(bool force) { return ShutdownWindows(force, true); }

void GetMemoryStatus(MemoryStatus& out) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  out = MemoryStatus{};
  if (!::GlobalMemoryStatusEx(&status)) return;
  out.total = status.ullTotalPhys;
  out.available = status.ullAvailPhys < status.ullTotalPhys ? status.ullAvailPhys : status.ullTotalPhys;
}

namespace {

// The module this code is linked into: a library's own handle when it is
// part of one (Corvane.dll in a client or the surrogate), else null, the
// program.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnModule), &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace

const char16_t* GetModulePath() {
  static char16_t path[261];
  static std::once_flag once;
  std::call_once(once, [] { ::GetModuleFileNameW(OwnModule(), path, 261); });
  return path;
}

void GetModulePathString(std::u16string& out) {
  // One more unit than passed, so a truncated path can still be ended.
  char16_t buffer[261];
  DWORD n = ::GetModuleFileNameW(OwnModule(), buffer, 260);
  buffer[n < 260 ? n : 260] = 0;
  out.assign(buffer);
}

void GetEnvironmentVariable(std::u16string& out, const char16_t* name) {
  const char16_t* value = ::_wgetenv(name);
  if (value == nullptr) {
    out.clear();
  } else {
    out.assign(value);
  }
}

void SetEnvironmentVariable(const char16_t* name, const char16_t* value) {
  std::u16string assignment(name);
  assignment += u'=';
  if (value != nullptr) assignment += value;
  ::_wputenv(assignment.c_str());
}

bool IsSameNetworkName(const char16_t* remote_name, const char16_t* server) {
  if (server == nullptr || *server == 0) return true;
  std::u16string prefix = u"\\\\" + platform::UpcaseWide(server) + u"\\";
  std::u16string remote = platform::UpcaseWide(remote_name == nullptr ? u"" : remote_name);
  return remote.compare(0, prefix.size(), prefix) == 0;
}

void CancelNetworkConnections(const char16_t* server) {
  HANDLE enumeration = nullptr;
  if (::WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_ANY, 0, nullptr, &enumeration) != NO_ERROR) return;
  constexpr DWORD kBufferSize = 16384;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kBufferSize]);
  // The connection to the server itself (\\SRV) is cancelled too: a share
  // connection is made through it, and left standing it keeps the conflict
  // that the caller is clearing.
  const std::u16string server_itself = u"\\\\" + std::u16string(server == nullptr ? u"" : server);
  while (buffer != nullptr) {
    DWORD count = 0xFFFFFFFF, size = kBufferSize;
    if (::WNetEnumResourceW(enumeration, &count, buffer.get(), &size) != NO_ERROR) break;
    for (DWORD i = 0; i < count; ++i) {
      NETRESOURCEW record;
      std::memcpy(&record, buffer.get() + i * sizeof record, sizeof record);
      if (record.lpRemoteName == nullptr) continue;
      if (IsSameNetworkName(record.lpRemoteName, server) || platform::EqualsNoCase(record.lpRemoteName, server_itself)) {
        ::WNetCancelConnection2W(record.lpRemoteName, 0, FALSE);
      }
    }
  }
  ::WNetCloseEnum(enumeration);
}

}  // namespace Common
