// The simulated machine's identity: version record, processor, WOW64, memory
// and shutdown.
//
// The machine is 64-bit Windows 7 SP1 and programs run on it as 32-bit
// processes under WOW64. A test can choose another version record (XP, a
// server, Windows 98...) with SetVersionRecordForTesting; GetVersion,
// GetVersionExW, IsWow64Process and GetNativeSystemInfo answer from it.
// Shutdown requests are recorded, never performed:
//
//   platform::SetVersionRecordForTesting(platform::VersionRecord::Windows98());
//   ... GetVersion() now has its high bit set ...
#pragma once

#include <string>
#include <vector>

#include "platform/win32/kernel/nt_status.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;
inline constexpr WORD VER_SUITE_SINGLEUSERTS = 0x0100;
inline constexpr WORD VER_SUITE_WH_SERVER = 0x8000;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;

// The pseudo handles of the calling process and thread.
HANDLE WINAPI GetCurrentProcess();
HANDLE WINAPI GetCurrentThread();
DWORD WINAPI GetCurrentProcessId();

// Low byte major, next byte minor, high word the build on the NT family; the
// high bit is set on Windows 9x.
DWORD WINAPI GetVersion();
// Takes an OSVERSIONINFOW (276 bytes) or OSVERSIONINFOEXW (284 bytes) by its
// size field; any other size fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);
// The same for the plain 8-bit record (148 bytes); the service-pack text in
// code page 1252. Any other size fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

// What the process sees (x86 under WOW64) and what the machine is.
void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info);
BOOL WINAPI IsWow64Process(HANDLE process, BOOL* wow64);

// WOW64 file-system redirection, per thread. On a machine without WOW64 both
// fail with ERROR_INVALID_FUNCTION, as 32-bit Windows answers.
BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* old_value);
BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID old_value);

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);

// Needs SeShutdownPrivilege enabled in the caller's token
// (ERROR_PRIVILEGE_NOT_HELD otherwise); only the local machine (null name).
BOOL WINAPI InitiateSystemShutdownA(LPSTR machine, LPSTR message, DWORD timeout, BOOL force_apps_closed,
                                    BOOL reboot_after_shutdown);

// The native shutdown: at once, without asking programs to close (a
// preinstallation environment has nothing else). Needs SeShutdownPrivilege
// enabled (STATUS_PRIVILEGE_NOT_HELD otherwise). Recorded, never performed,
// with the other shutdown requests (below). Exported by "ntdll".
enum SHUTDOWN_ACTION { ShutdownNoReboot = 0, ShutdownReboot, ShutdownPowerOff };
NTSTATUS WINAPI NtShutdownSystem(SHUTDOWN_ACTION action);

namespace platform {

struct VersionRecord {
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
  DWORD platform_id = VER_PLATFORM_WIN32_NT;
  std::u16string csd_version = u"Service Pack 1";
  WORD service_pack_major = 1;
  WORD service_pack_minor = 0;
  WORD suite_mask = VER_SUITE_SINGLEUSERTS;
  BYTE product_type = VER_NT_WORKSTATION;
  bool native_64bit = true;  // false: a 32-bit Windows, no WOW64

  static VersionRecord Windows7Sp1() { return {}; }
  static VersionRecord Windows98();
};

// Replaces the machine's version record until the next reset.
void SetVersionRecordForTesting(const VersionRecord& record);
VersionRecord CurrentVersionRecord();

// Physical memory reported by GlobalMemoryStatusEx, instead of the host's.
void SetPhysicalMemoryForTesting(ULONGLONG total, ULONGLONG available);

// Whether the calling thread has switched WOW64 file-system redirection off.
bool Wow64FsRedirectionDisabled();

// The machine's processors as GetSystemInfo numbers them: a 32-bit process
// sees at most 32.
DWORD_PTR MachineProcessorMask();

struct ShutdownRequest {
  bool force = false;
  bool reboot = false;
  DWORD timeout = 0;
  bool native = false;     // through NtShutdownSystem
  bool power_off = false;  // NtShutdownSystem's ShutdownPowerOff
};
std::vector<ShutdownRequest> ShutdownRequestsForTesting();

// Back to Windows 7 SP1, the host's memory, no recorded shutdowns.
void ResetSystemInfoForTesting();

}  // namespace platform
