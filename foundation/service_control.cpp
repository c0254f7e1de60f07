// Service control helpers over the service control manager.
#include "foundation/service_control.h"

#include <cstring>
#include <mutex>

namespace Common {

namespace {

// Closes a manager or service handle on every path.
class ScopedScHandle : NonCopyable {
 public:
  explicit ScopedScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  // Null when the open failed; the destructor then closes nothing.
  SC_HANDLE handle_;
};

// The last error of a failed call; a failure that left it at 0 still fails.
DWORD FailureCode() {
  // Callers write "return FailureCode()", which reads the last error before the scoped handles are
  // destroyed. Closing them first could overwrite the code.
  DWORD error = GetLastError();
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

constexpr DWORD kFileAllAccess = 0x1F01FF;
// Milliseconds. Stands in for a missing wait hint when judging a timeout, but not when choosing
// the pause between polls.
constexpr DWORD kDefaultWaitHint = 30000;
// Milliseconds. The elapsed time must exceed this, so with polls 1000 ms apart the attempt at
// 20000 is still followed by one at 21000.
constexpr DWORD kProgramFileTimeout = 20000;
constexpr DWORD kProgramFilePoll = 1000;

using ChangeConfigFunction = BOOL(WINAPI*)(SC_HANDLE, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, LPDWORD, LPCWSTR,
                                           LPCWSTR, LPCWSTR, LPCWSTR);

// Caches the run-time lookup of ChangeServiceConfigW; the mutex guards both fields below it.
struct ServiceFunctions {
  std::mutex mutex;
  // Tells "not looked up yet" from "looked up and absent", since the pointer is null in both
  // cases.
  bool looked_up = false;
  ChangeConfigFunction change_config = nullptr;
};

ServiceFunctions& Functions() {
  static ServiceFunctions functions;
  return functions;
}

// Looks the export up on the first call and returns the cached result afterwards. GetModuleHandleA
// does not load the library, so a null result is also remembered until the reset function clears
// it.
ChangeConfigFunction ChangeConfig() {
  ServiceFunctions& f = Functions();
  std::lock_guard lock(f.mutex);
  if (!f.looked_up) {
    f.looked_up = true;
    HMODULE advapi = GetModuleHandleA("advapi32");
    if (advapi != nullptr) {
      f.change_config = platform::ExportAs<ChangeConfigFunction>(GetProcAddress(advapi, "ChangeServiceConfigW"));
    }
  }
  return f.change_config;
}

}  // namespace

ServiceConfigHolder::~ServiceConfigHolder() { Assign(nullptr); }

// Takes ownership of the block, which must come from the process heap because it is freed there.
// Assigning the block already held keeps it; assigning null only releases.
void ServiceConfigHolder::Assign(QUERY_SERVICE_CONFIGW* block) {
  if (block_ != nullptr && block_ != block) HeapFree(GetProcessHeap(), 0, block_);
  block_ = block;
}

DWORD QueryServiceState(const WCHAR* name, DWORD& state, const WCHAR* machine) {
  // Zero is none of the SERVICE_* states, so a caller that reads the state after a failure cannot
  // take it for a real one.
  state = 0;
  ScopedScHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return FailureCode();
  ScopedScHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
  if (!service) return FailureCode();
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.get(), &status)) return FailureCode();
  state = status.dwCurrentState;
  return 0;
}

DWORD IsServiceRunning(const WCHAR* name, bool& running, const WCHAR* machine) {
  running = false;
  DWORD state = 0;
  DWORD error = QueryServiceState(name, state, machine);
  if (error == 0) running = state == SERVICE_START_PENDING || state == SERVICE_RUNNING;
  return error;
}

DWORD IsServiceStopped(const WCHAR* name, bool& stopped, const WCHAR* machine) {
  stopped = false;
  DWORD state = 0;
  DWORD error = QueryServiceState(name, state, machine);
  // A service that is still stopping counts as not stopped.
  if (error == 0) stopped = state == SERVICE_STOPPED;
  return error;
}

DWORD StartServiceAndWait(const WCHAR* name, bool no_wait, const WCHAR* machine, DWORD argument_count,
                          const WCHAR** arguments) {
  ScopedScHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return FailureCode();
  // The status right is needed by the wait at the end, which uses this same handle.
  ScopedScHandle service(OpenServiceW(manager.get(), name, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return FailureCode();
  if (!StartServiceW(service.get(), argument_count, arguments)) {
    DWORD error = FailureCode();
    // An already running service returns here at once, without going through the wait.
    return error == ERROR_SERVICE_ALREADY_RUNNING ? 0 : error;
  }
  if (no_wait) return 0;
  return WaitForServiceState(service.get(), SERVICE_START_PENDING, SERVICE_RUNNING);
}

// Changes the start type alone: SERVICE_NO_CHANGE and the null pointers tell Windows to leave the
// other settings as they are.
DWORD SetServiceStartType(const WCHAR* name, DWORD start_type, const WCHAR* machine) {
  if (name == nullptr) return 0;
  ChangeConfigFunction change = ChangeConfig();
  if (change == nullptr) return ERROR_NOT_SUPPORTED;
  ScopedScHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return FailureCode();
  ScopedScHandle service(OpenServiceW(manager.get(), name, SERVICE_CHANGE_CONFIG));
  if (!service) return FailureCode();
  if (!change(service.get(), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr)) {
    return FailureCode();
  }
  return 0;
}

DWORD QueryServiceConfigAlloc(SC_HANDLE service, QUERY_SERVICE_CONFIGW** block) {
  if (block == nullptr) return ERROR_INVALID_PARAMETER;
  *block = nullptr;
  DWORD needed = 0;
  // This call only asks for the size and is expected to fail with ERROR_INSUFFICIENT_BUFFER.
  // Success without a buffer would mean there is no configuration to return.
  if (QueryServiceConfigW(service, nullptr, 0, &needed)) return ERROR_INVALID_DATA;
  DWORD error = GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER) return error != 0 ? error : ERROR_GEN_FAILURE;
  // The strings of the configuration lie in the same block behind the structure, so the size is
  // the reported one and not sizeof.
  auto* config = static_cast<QUERY_SERVICE_CONFIGW*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
  if (config == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (!QueryServiceConfigW(service, config, needed, &needed)) {
    // Saved before HeapFree, which may change the last error.
    error = FailureCode();
    HeapFree(GetProcessHeap(), 0, config);
    return error;
  }
  *block = config;
  return 0;
}

DWORD QueryServiceConfigByName(const WCHAR* name, ServiceConfigHolder& holder, const WCHAR* machine) {
  ScopedScHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return FailureCode();
  ScopedScHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_CONFIG));
  if (!service) return FailureCode();
  QUERY_SERVICE_CONFIGW* block = nullptr;
  DWORD error = QueryServiceConfigAlloc(service.get(), &block);
  if (error != 0) return error;
  if (block == nullptr) return ERROR_INVALID_DATA;
  // Ownership passes to the holder here. On the earlier error returns the holder keeps the block
  // it had.
  holder.Assign(block);
  return 0;
}

DWORD IsServiceDisabled(const WCHAR* name, bool& disabled, const WCHAR* machine) {
  disabled = false;
  ServiceConfigHolder holder;
  DWORD error = QueryServiceConfigByName(name, holder, machine);
  if (error == 0 && holder.Get() != nullptr) disabled = holder.Get()->dwStartType == SERVICE_DISABLED;
  return error;
}

// Works on a view of the command line and copies only the program part out. For "abc" -x in quotes
// as shown, the closing quote is at index 4, so 3 characters are taken from index 1.
DWORD GetServiceProgramPath(const WCHAR* command_line, WCHAR* path) {
  if (command_line == nullptr || path == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string_view line(command_line);
  std::u16string_view program;
  if (!line.empty() && line[0] == u'"') {
    std::size_t close = line.find(u'"', 1);
    if (close == std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
    program = line.substr(1, close - 1);
  } else {
    // Without a blank, find gives npos and substr takes the whole line. An unquoted path that
    // contains blanks is cut at the first one.
    program = line.substr(0, line.find(u' '));
  }
  // MAX_PATH is 260, so 259 characters fit beside the terminator.
  if (program.size() > MAX_PATH - 1) return ERROR_INVALID_PARAMETER;
  std::memcpy(path, program.data(), program.size() * sizeof(WCHAR));
  // The view has no terminator of its own, so one is added after the copied characters.
  path[program.size()] = 0;
  return 0;
}

DWORD EnumDependentServices(const WCHAR* name, std::vector<std::u16string>& names, DWORD state,
                            const WCHAR* machine) {
  // Cleared first, so a failure does not leave names from an earlier call.
  names.clear();
  ScopedScHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return FailureCode();
  ScopedScHandle service(OpenServiceW(manager.get(), name, SERVICE_ENUMERATE_DEPENDENTS | SERVICE_QUERY_STATUS));
  if (!service) return FailureCode();
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.get(), &status)) return FailureCode();
  DWORD needed = 0;
  DWORD count = 0;
  if (EnumDependentServicesW(service.get(), state, nullptr, 0, &needed, &count)) return 0;  // none
  DWORD error = GetLastError();
  if (error != ERROR_MORE_DATA) return error != 0 ? error : ERROR_GEN_FAILURE;
  auto* list = static_cast<ENUM_SERVICE_STATUSW*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
  if (list == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // The list is sized from the first call. If it has outgrown the block since then, this call
  // fails and its error is returned.
  if (!EnumDependentServicesW(service.get(), state, list, needed, &needed, &count)) {
    error = FailureCode();
    HeapFree(GetProcessHeap(), 0, list);
    return error;
  }
  // The names point into the list's own block, so they are copied before it is freed.
  for (DWORD i = 0; i < count; ++i) names.emplace_back(list[i].lpServiceName);
  HeapFree(GetProcessHeap(), 0, list);
  return 0;
}

// Each pass reads the status, returns if the pending state is over, then checks for progress and
// sleeps. The timeout runs from the last growth of the checkpoint, not from the start of the wait,
// so a slow service that keeps reporting progress is not cut off.
DWORD WaitForServiceState(SC_HANDLE service, DWORD pending, DWORD desired) {
  bool first = true;
  DWORD since = 0;
  DWORD checkpoint = 0;
  for (;;) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status)) return FailureCode();
    if (status.dwCurrentState != pending) {
      if (status.dwCurrentState == desired) return 0;
      if (status.dwWin32ExitCode != 0) return status.dwWin32ExitCode;
      // A service that settles in another state without an exit code has
      // still not done what was asked.
      return desired == SERVICE_RUNNING ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    DWORD hint = status.dwWaitHint != 0 ? status.dwWaitHint : kDefaultWaitHint;
    // The first pass has to start the clock itself, because a checkpoint of 0 would not count as
    // growth.
    if (first || status.dwCheckPoint > checkpoint) {
      first = false;
      // The later subtraction is unsigned, so the elapsed time stays right when the tick count
      // wraps to 0.
      since = GetTickCount();
      checkpoint = status.dwCheckPoint;
    } else if (GetTickCount() - since > hint) {
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    // The service's own hint, not the default: a service without one is
    // polled each second.
    DWORD pause = status.dwWaitHint / 10;
    // The pause is kept between 1 and 10 seconds: a hint of 3000 gives 300 and becomes 1000, 20000
    // gives 2000, and 200000 gives 20000 and becomes 10000.
    if (pause < 1000) pause = 1000;
    if (pause > 10000) pause = 10000;
    Sleep(pause);
  }
}

// Stops the active dependents by calling itself, then the service, then waits as the mode asks.
// The first failure ends the work: dependents stopped by then stay stopped, and the service itself
// is not asked to stop.
DWORD StopServiceAndDependents(const WCHAR* name, DWORD mode, const WCHAR* machine) {
  ScopedScHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return FailureCode();
  ScopedScHandle service(OpenServiceW(
      manager.get(), name, SERVICE_STOP | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  if (!service) return FailureCode();
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.get(), &status)) return FailureCode();
  if (status.dwCurrentState == SERVICE_STOPPED) return 0;

  // A service that is already stopping gets no second stop request and its dependents are left
  // alone; only the waits below apply.
  if (status.dwCurrentState != SERVICE_STOP_PENDING) {
    std::vector<std::u16string> dependents;
    if (DWORD error = EnumDependentServices(name, dependents, SERVICE_ACTIVE, machine)) return error;
    for (const auto& dependent : dependents) {
      // Mode 1 makes the call wait until the dependent has stopped, as the service can't be
      // stopped while it runs. A dependent that an earlier round already stopped returns 0 at
      // once.
      if (DWORD error = StopServiceAndDependents(dependent.c_str(), 1, machine)) return error;
    }
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return FailureCode();
  }
  if (mode >= 2) return 0;
  DWORD result = WaitForServiceState(service.get(), SERVICE_STOP_PENDING, SERVICE_STOPPED);
  // The file check is for mode 0 on this machine only, because the program path of a remote
  // service names a file over there.
  if (mode != 0 || machine != nullptr || result != 0) return result;

  // The process may keep its program file open for a moment after the
  // service reports stopped; wait until the file can be had alone.
  ServiceConfigHolder config;
  QUERY_SERVICE_CONFIGW* block = nullptr;
  if (DWORD error = QueryServiceConfigAlloc(service.get(), &block)) return error;
  config.Assign(block);
  WCHAR program[MAX_PATH] = {};
  if (DWORD error = GetServiceProgramPath(config.Get()->lpBinaryPathName, program)) return error;
  DWORD start = GetTickCount();
  for (;;) {
    // Share mode 0 makes the open fail while another handle to the file is in conflict with it.
    HANDLE file = CreateFileW(program, kFileAllAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return 0;
    }
    // Each kind of open failure is retried, a missing file too; the error of the last attempt is
    // what the caller gets at the timeout.
    DWORD error = FailureCode();
    if (GetTickCount() - start > kProgramFileTimeout) return error;
    Sleep(kProgramFilePoll);
  }
}

void ResetServiceFunctionsForTesting() {
  ServiceFunctions& f = Functions();
  // Takes the lock that the lookup uses, so both fields change together.
  std::lock_guard lock(f.mutex);
  f.looked_up = false;
  f.change_config = nullptr;
}

}  // namespace Common
