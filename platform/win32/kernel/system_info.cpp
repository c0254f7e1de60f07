// The simulated machine's version record, processor, memory and shutdown log.
#include "platform/win32/kernel/system_info.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/token.h"

namespace platform {
namespace {

// Answers Windows system queries for a simulated machine and logs shutdown requests instead of
// carrying them out. One shared state, guarded by its mutex, holds the version record, optional
// memory figures and the shutdown log; the processor count, and memory when no figures are set,
// come from the host. Queries work on a copy of the version record, so they hold no lock while
// filling the caller's structure. File-system redirection is a per-thread flag outside that mutex.
// Calls that can report failure consult CheckFault first, so an injected fault wins over argument
// and privilege errors.
struct MachineState {
  std::mutex mutex;
  VersionRecord version;
  std::optional<std::pair<ULONGLONG, ULONGLONG>> memory;
  std::vector<ShutdownRequest> shutdowns;
};

// The state is built on first use, which C++ makes thread-safe. This function takes no lock:
// callers must hold the mutex while they touch the other fields.
MachineState& Machine() {
  static MachineState state;
  return state;
}

thread_local bool t_redirection_disabled = false;

// Pseudo handles, as Windows gives them.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

DWORD OnlineProcessors() {
  long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; counting one processor then keeps the processor mask from being
  // zero.
  return cpus > 0 ? static_cast<DWORD>(cpus) : 1;
}

void FillSystemInfo(LPSYSTEM_INFO info, bool native) {
  VersionRecord v = CurrentVersionRecord();
  // Clears the fields that are not assigned below, such as wReserved and wProcessorRevision.
  std::memset(info, 0, sizeof *info);
  // AMD64 needs both the native query and a 64-bit record. With the Windows 98 record both queries
  // report Intel and type 586.
  bool amd64 = native && v.native_64bit;
  info->wProcessorArchitecture = amd64 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(0x7FFEFFFF));
  info->dwNumberOfProcessors = OnlineProcessors();
  info->dwActiveProcessorMask = MachineProcessorMask();
  info->dwProcessorType = amd64 ? 8664 : 586;
  info->dwAllocationGranularity = 0x10000;
  info->wProcessorLevel = 6;
}

}  // namespace

DWORD_PTR MachineProcessorMask() {
  const DWORD n = OnlineProcessors();
  // Four processors give (1 << 4) - 1 = 0xF. From 32 up the mask is simply full, which also avoids
  // a shift by the full width of a 32-bit type.
  return n >= 32 ? 0xFFFFFFFFu : ((DWORD_PTR{1} << n) - 1);
}

// Replaces every default, because a freshly built record describes Windows 7 SP1. The platform id
// selects the 9x forms of the version number, and native_64bit = false makes the redirection calls
// fail.
VersionRecord VersionRecord::Windows98() {
  VersionRecord r;
  r.major = 4;
  r.minor = 10;
  r.build = 1998;
  r.platform_id = VER_PLATFORM_WIN32_WINDOWS;
  r.csd_version = u" A ";
  r.service_pack_major = 0;
  r.service_pack_minor = 0;
  r.suite_mask = 0;
  r.product_type = 0;
  r.native_64bit = false;
  return r;
}

void SetVersionRecordForTesting(const VersionRecord& record) {
  std::lock_guard lock(Machine().mutex);
  Machine().version = record;
}

// Returns a copy made under the lock. The mutex is not recursive, so this must not be called by
// code that already holds it.
VersionRecord CurrentVersionRecord() {
  std::lock_guard lock(Machine().mutex);
  return Machine().version;
}

void SetPhysicalMemoryForTesting(ULONGLONG total, ULONGLONG available) {
  std::lock_guard lock(Machine().mutex);
  // Once set, the pair replaces the host's figures even if both are zero.
  Machine().memory = std::make_pair(total, available);
}

bool Wow64FsRedirectionDisabled() { return t_redirection_disabled; }

std::vector<ShutdownRequest> ShutdownRequestsForTesting() {
  std::lock_guard lock(Machine().mutex);
  return Machine().shutdowns;
}

void ResetSystemInfoForTesting() {
  std::lock_guard lock(Machine().mutex);
  Machine().version = VersionRecord{};
  Machine().memory.reset();
  Machine().shutdowns.clear();
  // The flag is thread-local, so only the calling thread's redirection is restored; other threads
  // keep theirs.
  t_redirection_disabled = false;
}

}  // namespace platform

HANDLE WINAPI GetCurrentProcess() { return platform::kCurrentProcess; }
HANDLE WINAPI GetCurrentThread() { return platform::kCurrentThread; }
DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD WINAPI GetVersion() {
  platform::VersionRecord v = platform::CurrentVersionRecord();
  DWORD low = (v.major & 0xFF) | ((v.minor & 0xFF) << 8);
  // Build 7601 of version 6.1 gives 0x1DB10106. The 0x7FFF mask keeps the high bit clear, since
  // that bit marks Windows 9x; the Windows 98 record gives 0xC0000A04.
  if (v.platform_id == VER_PLATFORM_WIN32_NT) return low | ((v.build & 0x7FFF) << 16);
  // Windows 9x keeps the high bit set; its high word carries no build.
  return low | 0xC0000000u;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  using namespace platform;
  if (auto fault = CheckFault("GetVersionExW")) return Fail(*fault);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD size = info->dwOSVersionInfoSize;
  // The size field is the only sign of which structure the caller passed, so it is checked before
  // anything is written and decides below whether the extended fields are filled.
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  VersionRecord v = CurrentVersionRecord();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  // On 9x the build field also carries the version in its high word: 4.10 build 1998 becomes
  // 0x040A07CE.
  info->dwBuildNumber = v.platform_id == VER_PLATFORM_WIN32_NT ? v.build : (v.build | (v.major << 24) | (v.minor << 16));
  info->dwPlatformId = v.platform_id;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // At most 127 characters are copied, so the last one cleared above remains as the terminator.
  std::size_t n = v.csd_version.size() < 127 ? v.csd_version.size() : 127;
  std::memcpy(info->szCSDVersion, v.csd_version.data(), n * sizeof(WCHAR));
  if (size == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
    ex->wServicePackMajor = v.service_pack_major;
    ex->wServicePackMinor = v.service_pack_minor;
    ex->wSuiteMask = v.suite_mask;
    ex->wProductType = v.product_type;
    ex->wReserved = 0;
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  using namespace platform;
  if (auto fault = CheckFault("GetVersionExA")) return Fail(*fault);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  OSVERSIONINFOW wide{};
  wide.dwOSVersionInfoSize = sizeof wide;
  // The wide call does the work, so a fault set for GetVersionExW also fails this one, and the
  // last error is the one it left.
  if (!GetVersionExW(&wide)) return FALSE;
  info->dwMajorVersion = wide.dwMajorVersion;
  info->dwMinorVersion = wide.dwMinorVersion;
  info->dwBuildNumber = wide.dwBuildNumber;
  info->dwPlatformId = wide.dwPlatformId;
  // The service-pack texts are ASCII.
  for (std::size_t i = 0; i < 128; ++i) info->szCSDVersion[i] = static_cast<CHAR>(wide.szCSDVersion[i] & 0xFF);
  return TRUE;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) { platform::FillSystemInfo(info, false); }
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) { platform::FillSystemInfo(info, true); }

BOOL WINAPI IsWow64Process(HANDLE process, BOOL* wow64) {
  using namespace platform;
  if (auto fault = CheckFault("IsWow64Process")) return Fail(*fault);
  if (wow64 == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Only the pseudo handle of the current process is accepted; any other value fails.
  if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
  *wow64 = CurrentVersionRecord().native_64bit ? TRUE : FALSE;
  return TRUE;
}

BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* old_value) {
  using namespace platform;
  if (auto fault = CheckFault("Wow64DisableWow64FsRedirection")) return Fail(*fault);
  // Tested before the pointer, so a 32-bit record yields ERROR_INVALID_FUNCTION even for a null
  // old_value.
  if (!CurrentVersionRecord().native_64bit) return Fail(ERROR_INVALID_FUNCTION);
  if (old_value == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *old_value = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(t_redirection_disabled ? 1 : 0));
  // The earlier state is saved before this line changes it, so nested pairs unwind: the outer call
  // saves 0 and the inner 1, and reverting the inner leaves redirection off until the outer is
  // reverted. Both calls must run on the same thread.
  t_redirection_disabled = true;
  return TRUE;
}

BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID old_value) {
  using namespace platform;
  if (auto fault = CheckFault("Wow64RevertWow64FsRedirection")) return Fail(*fault);
  if (!CurrentVersionRecord().native_64bit) return Fail(ERROR_INVALID_FUNCTION);
  t_redirection_disabled = reinterpret_cast<std::uintptr_t>(old_value) != 0;
  return TRUE;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  using namespace platform;
  if (auto fault = CheckFault("GlobalMemoryStatusEx")) return Fail(*fault);
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) return Fail(ERROR_INVALID_PARAMETER);
  ULONGLONG total = 0, avail = 0;
  {
    std::lock_guard lock(Machine().mutex);
    if (Machine().memory) {
      total = Machine().memory->first;
      avail = Machine().memory->second;
    } else {
      struct sysinfo si {};
      // If sysinfo fails, both figures stay zero and the call still succeeds with a load of 0.
      if (::sysinfo(&si) == 0) {
        // The host counts memory in units of mem_unit bytes; widening first keeps the product in
        // 64 bits.
        total = static_cast<ULONGLONG>(si.totalram) * si.mem_unit;
        avail = static_cast<ULONGLONG>(si.freeram + si.bufferram) * si.mem_unit;
      }
    }
  }
  status->ullTotalPhys = total;
  status->ullAvailPhys = avail;
  // The guards prevent a division by zero and an unsigned wrap when available exceeds total. With
  // 8 GB in total and 2 GB available the load is 75.
  status->dwMemoryLoad = total == 0 || avail >= total ? 0 : static_cast<DWORD>((total - avail) * 100 / total);
  status->ullTotalPageFile = total * 2;
  status->ullAvailPageFile = avail * 2;
  status->ullTotalVirtual = 0xFFFE0000ull;  // a large-address-aware 32-bit process under WOW64
  status->ullAvailVirtual = 0xF0000000ull;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL WINAPI InitiateSystemShutdownA(LPSTR machine, LPSTR message, DWORD timeout, BOOL force_apps_closed,
                                    BOOL reboot_after_shutdown) {
  using namespace platform;
  (void)message;
  if (auto fault = CheckFault("InitiateSystemShutdownA")) return Fail(*fault);
  // Null and the empty string both mean the local machine; any other name is refused.
  if (machine != nullptr && *machine != 0) return Fail(ERROR_BAD_NETPATH);
  if (!CurrentTokenHasPrivilegeEnabled(u"SeShutdownPrivilege")) return Fail(ERROR_PRIVILEGE_NOT_HELD);
  // Locked only after the privilege check, so the token code runs without this mutex held.
  std::lock_guard lock(Machine().mutex);
  // The fields left out, native and power_off, keep their false defaults, which tells this entry
  // from one made by NtShutdownSystem.
  Machine().shutdowns.push_back({force_apps_closed != 0, reboot_after_shutdown != 0, timeout});
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

NTSTATUS WINAPI NtShutdownSystem(SHUTDOWN_ACTION action) {
  using namespace platform;
  if (auto fault = CheckFault("NtShutdownSystem")) return static_cast<NTSTATUS>(*fault);
  if (action < ShutdownNoReboot || action > ShutdownPowerOff) return STATUS_INVALID_PARAMETER;
  if (!CurrentTokenHasPrivilegeEnabled(u"SeShutdownPrivilege")) return STATUS_PRIVILEGE_NOT_HELD;
  std::lock_guard lock(Machine().mutex);
  // Always recorded as forced, with no timeout. ShutdownNoReboot leaves both reboot and power_off
  // false.
  Machine().shutdowns.push_back({true, action == ShutdownReboot, 0, true, action == ShutdownPowerOff});
  return STATUS_SUCCESS;
}

