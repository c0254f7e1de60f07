// The service control manager's database: the services of the simulated
// machine, kept in one text file under the system root ("services.txt",
// beside the registry) that a test or a second process can seed and read.
//
//   [BackupSvc]
//   DisplayName=Backup Service
//   BinaryPath="C:\Program Files\Backup\svc.exe" -service
//   StartType=2
//   Dependencies=RpcSs/Tcpip
//   State=4
//   StopTime=3000
//   WaitHint=5000
//   CheckpointStep=1000
//
// Besides its configuration, a service carries how it behaves: how long a
// start or a stop takes (StartTime, StopTime in milliseconds, "never" for a
// service that stays pending), the wait hint and how often its checkpoint
// grows while pending, the error a refused stop or start answers
// (StopRefusal, StartRefusal), and the exit code a start that fails ends
// with (StartFailure). A pending state ends once its time has passed on the
// layer's clock (so in virtual time, as soon as a test's waits have moved
// the clock far enough); every read brings the states up to date first.
//
// A service whose program is on the machine (its binary path's program
// found as CreateProcessW finds one) runs in a process of its own once
// started: ProcessId names it, a stop asks it to end and stays pending until
// it has, and a process that ends by itself leaves its service stopped with
// ERROR_PROCESS_ABORTED. Other services are simulated and have no process.
//
// Every change runs under a lock held across processes ("services.lock")
// and replaces the file whole. Pending times are ticks of the clock of the
// process that began them, so in virtual time they are meaningful to that
// process only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform {

// A start or stop time that never ends.
inline constexpr DWORD kServiceNever = 0xFFFFFFFF;

struct ServiceRecord {
  std::u16string name;
  std::u16string display_name;
  std::u16string binary_path;
  std::u16string load_order_group;
  std::u16string account = u"LocalSystem";
  DWORD type = 0x10;           // SERVICE_WIN32_OWN_PROCESS
  DWORD start_type = 3;        // SERVICE_DEMAND_START
  DWORD error_control = 1;     // SERVICE_ERROR_NORMAL
  std::vector<std::u16string> dependencies;  // the services this one needs

  DWORD state = 1;             // SERVICE_STOPPED
  DWORD exit_code = 0;         // dwWin32ExitCode
  DWORD specific_exit_code = 0;
  std::uint64_t pending_since = 0;  // tick count when the pending state began

  DWORD start_time = 0;
  DWORD stop_time = 0;
  DWORD wait_hint = 0;
  DWORD checkpoint_step = 0;   // milliseconds per checkpoint step; 0: never grows
  DWORD start_refusal = 0;
  DWORD stop_refusal = 0;
  DWORD start_failure = 0;
  std::vector<std::u16string> start_arguments;  // of the last start
  // The process a start ran the service's program in (0: none, the service
  // is simulated), and its host start time.
  DWORD process_id = 0;
  std::uint64_t process_start = 0;

  bool pending() const { return state == 2 || state == 3; }
  // The checkpoint reported at tick `now` while pending.
  DWORD checkpoint(std::uint64_t now) const;
};

class ServiceStore {
 public:
  // Runs `update` on the services under the cross-process lock, after
  // bringing their states up to `now`; writes them back when it returns 0
  // and sets *changed (or when states moved on). Returns its result, or the
  // host error of reading or writing the file, or ERROR_BADDB for a file
  // that is not a services file.
  static DWORD Update(const std::function<DWORD(std::vector<ServiceRecord>& services, std::uint64_t now,
                                                bool* changed)>& update);
  static std::string FilePath();
};

// Index of a service by name (without regard to case), or -1.
int FindService(const std::vector<ServiceRecord>& services, std::u16string_view name);

// Adds a service or replaces the one of that name.
void SetServiceForTesting(const ServiceRecord& service);
// A service as it stands now; none when there is no such service.
std::optional<ServiceRecord> ServiceForTesting(std::u16string_view name);

}  // namespace platform
