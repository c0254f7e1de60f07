// Stopping, killing and restarting the product's services.
#include "installer/engine/operation_service.h"

#include "foundation/handle_holder.h"
#include "foundation/service_control.h"
#include "foundation/token_security.h"
#include "foundation/wide_string.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/services/service.h"

namespace NorvaleInstaller {

namespace {

// Both set 2 and the auto-start operation use this name, so they act on the same service.
constexpr const char16_t* kSyncAgentService = u"mossbridgesrv";
// 100 polls of 100 ms bound one wait at about 10,000 ms. A shutdown may wait twice, once before
// and once after ending the process.
constexpr int kServiceStopPolls = 100;
constexpr std::uint32_t kServiceStopPollMs = 100;
// Only the dependents are waited for; the service itself just gets the stop.
constexpr DWORD kStopWithoutWaiting = 2;

// An unknown set is not an error here: it gives an empty name, and the operation still goes
// through its steps with it.
std::u16string ServiceOfSet(std::int32_t service_set) {
  switch (service_set) {
    case 1:
      return u"larkspansrv";
    case 2:
      return kSyncAgentService;
    default:
      return {};
  }
}

// A null state counts as "not stopped". The state is asked afresh on each call, so the answer may
// change between two steps of one run.
bool RunStopped(const StopedStatePtr& stopped) { return stopped && stopped->IsStopped(); }

// True means only that the process could be opened; the result of the termination itself is
// dropped. After false, the caller reads the last error to decide on a second attempt.
bool TerminateById(DWORD process_id) {
  Common::HandleHolder process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
  if (process.Get() == nullptr) return false;
  TerminateProcess(process.Get(), 0);
  return true;
}

}  // namespace

OperationService::OperationService(std::int32_t service_set) : service_name_(ServiceOfSet(service_set)) {}

OperationPtr OperationService::GetRollback() { return nullptr; }

void OperationServiceShutdown::Run(const StopedStatePtr& stopped) {
  const WCHAR* name = service_name().c_str();
  if (!RunStopped(stopped)) {
    bool running = false;
    // The stop's result is dropped. A refusal shows up later, as a wait that ends without the
    // service stopped.
    if (Common::IsServiceRunning(name, running, nullptr) == 0 && running) {
      Common::StopServiceAndDependents(name, kStopWithoutWaiting, nullptr);
    }
  }
  if (RunStopped(stopped)) return;
  // The wait gives false for a timeout and for a failed query alike, so both lead on to the kill.
  // When the service has stopped, the state is not asked again.
  if (WaitServiceStopped(service_name(), pause()) || RunStopped(stopped)) return;
  KillProcessByImageName(service_name() + u".exe");
  // Gives the service manager time to notice that the process has ended, so that a restart finds
  // the service stopped. The result does not matter.
  WaitServiceStopped(service_name(), pause());
}

void OperationServiceRestart::Run(const StopedStatePtr& stopped) {
  OperationServiceShutdown::Run(stopped);
  if (RunStopped(stopped)) return;
  // The start is tried even when the shutdown did not succeed, and its result is dropped.
  Common::StartServiceAndWait(service_name().c_str(), true, nullptr, 0, nullptr);
}

void OperationSetSyncAgentAutoStart::Run(const StopedStatePtr&) {
  bool disabled = false;
  if (Common::IsServiceDisabled(kSyncAgentService, disabled, nullptr) == 0 && disabled) {
    Common::SetServiceStartType(kSyncAgentService, SERVICE_AUTO_START, nullptr);
  }
}

OperationPtr OperationSetSyncAgentAutoStart::GetRollback() { return nullptr; }

std::shared_ptr<OperationServiceShutdown> MakeServiceShutdown(std::int32_t service_set) {
  return std::make_shared<OperationServiceShutdown>(service_set);
}

std::shared_ptr<OperationServiceRestart> MakeServiceRestart(std::int32_t service_set) {
  return std::make_shared<OperationServiceRestart>(service_set);
}

// Queries before it pauses, so a service already stopped costs no delay. After the last pause it
// does not query again: a service stopping within those 100 ms still gives false.
bool WaitServiceStopped(const std::u16string& name, Common::Event& pause) {
  for (int poll = 0; poll < kServiceStopPolls; ++poll) {
    bool service_stopped = false;
    if (Common::IsServiceStopped(name.c_str(), service_stopped, nullptr) != 0) return false;
    if (service_stopped) return true;
    pause.WaitFor(kServiceStopPollMs);
  }
  return false;
}

bool FindProcessByImageName(const std::u16string& image_name, DWORD* process_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  Common::HandleHolder holder(snapshot);
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (image_name == entry.szExeFile) {
      *process_id = entry.th32ProcessID;
      return true;
    }
  }
  return false;
}

void KillProcessByImageName(const std::u16string& image_name) {
  DWORD process_id = 0;
  // Only the first match is ended; further processes of the same name keep running.
  if (!FindProcessByImageName(image_name, &process_id) || process_id == 0) return;
  if (TerminateById(process_id) || GetLastError() != ERROR_ACCESS_DENIED) return;
  // A service's process refuses the plain open; the debug privilege opens
  // it, and is held only for that open.
  HANDLE token = Common::OpenCurrentToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, true);
  if (token == INVALID_HANDLE_VALUE) return;
  Common::HandleHolder holder(token);
  // The result is not checked, so the second open is tried even if the privilege could not be
  // enabled.
  SetTokenPrivilege(token, u"SeDebugPrivilege", true);
  TerminateById(process_id);
  SetTokenPrivilege(token, u"SeDebugPrivilege", false);
}

bool SetTokenPrivilege(HANDLE token, const std::u16string& privilege, bool enable) {
  return Common::EnablePrivilege(Common::NarrowLowBytes(privilege).c_str(), token, enable);
}

}  // namespace NorvaleInstaller
