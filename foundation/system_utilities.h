// Assorted system helpers the programs share: the supported-OS check,
// shutdown and restart, physical memory, the program's own path, environment
// variables and network connections.
//
//   if (const char16_t* reason = GetOsRestrictionReason()) { ... show it, refuse ... }
//   DWORD error = Common::RestartWindows(false);
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/modules/win32.h"

// The catalogue text saying why this Windows is not supported, or null:
// systems before Windows XP SP3 and server products (but for home servers)
// are refused, and so is a system whose version cannot be read.
const char16_t* GetOsRestrictionReason();

namespace Common {

// The version record says Windows 95, 98 or Me (the high bit of GetVersion).
bool IsWindows9x();

// 0 or a Win32 error.
DWORD ShutdownWindows(bool force, bool restart);
DWORD RestartWindows(bool force);

struct MemoryStatus {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};
// Physical memory; the available amount is never above the total.
void GetMemoryStatus(MemoryStatus& out);

// The path of the module this code is part of, read once and kept for the
// process: the program's, or that of the library the code is linked into
// (Corvane.dll's, whichever process loaded it).
const char16_t* GetModulePath();
// The path read anew.
void GetModulePathString(std::u16string& out);

// Empty when the variable is not set.
void GetEnvironmentVariable(std::u16string& out, const char16_t* name);
// An empty value removes the variable.
void SetEnvironmentVariable(const char16_t* name, const char16_t* value);

// Whether a remote name ("\\SRV\share\...") lies on the server, by upper
// case; an empty server name matches every remote name.
bool IsSameNetworkName(const char16_t* remote_name, const char16_t* server);

// Cancels this session's network connections to one server (every
// connection for an empty name): its shares and the server connection
// itself, not a server whose name merely begins the same. Never forced, so
// a connection under open files stays; nothing is reported.
void CancelNetworkConnections(const char16_t* server);

}  // namespace Common
