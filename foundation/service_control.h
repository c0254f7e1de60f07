// Helpers over the service control manager: the state of a service, start
// and stop with waiting (stopping the services that depend on it first),
// the start type, the configuration and the program path of a service.
//
// Every function that takes a service name also takes an optional machine
// name (null: this machine), opens and closes its own handles and returns a
// Win32 error code (0 on success); none raises.
//
//   DWORD error = Common::StopServiceAndDependents(u"BackupSvc", 0, nullptr);
//   ... replace the service's files ...
//   error = Common::StartServiceAndWait(u"BackupSvc", false, nullptr, 0, nullptr);
#pragma once

#include <string>
#include <vector>

#include "foundation/non_copyable.h"
#include "platform/win32/modules/win32.h"

namespace Common {

// RAII owner of the QUERY_SERVICE_CONFIGW block QueryServiceConfigAlloc
// returns; storing a new block releases the previous one.
class ServiceConfigHolder : NonCopyable {
 public:
  ServiceConfigHolder() = default;
  ~ServiceConfigHolder();
  void Assign(QUERY_SERVICE_CONFIGW* block);
  QUERY_SERVICE_CONFIGW* Get() const { return block_; }

 private:
  QUERY_SERVICE_CONFIGW* block_ = nullptr;
};

DWORD QueryServiceState(const WCHAR* name, DWORD& state, const WCHAR* machine);
// True for SERVICE_START_PENDING and SERVICE_RUNNING; false on error.
DWORD IsServiceRunning(const WCHAR* name, bool& running, const WCHAR* machine);
DWORD IsServiceStopped(const WCHAR* name, bool& stopped, const WCHAR* machine);
// ERROR_SERVICE_ALREADY_RUNNING from the start counts as success.
DWORD StartServiceAndWait(const WCHAR* name, bool no_wait, const WCHAR* machine, DWORD argument_count,
                          const WCHAR** arguments);
// A null name succeeds at once; ERROR_NOT_SUPPORTED when advapi32 has no
// ChangeServiceConfigW.
DWORD SetServiceStartType(const WCHAR* name, DWORD start_type, const WCHAR* machine);
// A zero-filled heap block holding the configuration, owned by the caller
// (free it with a ServiceConfigHolder); *block is null on failure.
DWORD QueryServiceConfigAlloc(SC_HANDLE service, QUERY_SERVICE_CONFIGW** block);
DWORD QueryServiceConfigByName(const WCHAR* name, ServiceConfigHolder& holder, const WCHAR* machine);
DWORD IsServiceDisabled(const WCHAR* name, bool& disabled, const WCHAR* machine);
// The program of a service command line, into a buffer of MAX_PATH
// characters: the quoted text when the line starts with a quote (none
// closing it: ERROR_INVALID_PARAMETER), else up to the first blank.
// ERROR_INVALID_PARAMETER when it is longer than MAX_PATH - 1.
DWORD GetServiceProgramPath(const WCHAR* command_line, WCHAR* path);
// Fills `names` with the dependents of service `name` whose state matches
// `state` (SERVICE_ACTIVE...); the order is the service manager's.
DWORD EnumDependentServices(const WCHAR* name, std::vector<std::u16string>& names, DWORD state,
                            const WCHAR* machine);
// Polls until the service leaves `pending`: 0 in `desired`; its exit code
// (or, when that is 0, a failure code) in any other state; 1053 once the
// checkpoint has stopped growing for longer than the wait hint.
DWORD WaitForServiceState(SC_HANDLE service, DWORD pending, DWORD desired);
// Modes: 0 wait until stopped and the program file opens exclusively; 1 wait
// until stopped; 2 or more only ask the service to stop.
DWORD StopServiceAndDependents(const WCHAR* name, DWORD mode, const WCHAR* machine);

// Forgets the looked-up ChangeServiceConfigW, so a test can hide it.
void ResetServiceFunctionsForTesting();

}  // namespace Common
