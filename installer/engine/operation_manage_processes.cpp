// The shell's restart and the ends of the surrogates, the product's
// programs and its reinstall service.
#include "installer/engine/operation_manage_processes.h"

#include <utility>

#include "foundation/service_control.h"
#include "installer/engine/explorer_restart.h"
#include "installer/engine/process_utilities.h"

namespace NorvaleInstaller {

namespace {

// In this order: the monitors first, so that none of them starts the
// product's programs again.
constexpr const char16_t* kProductPrograms[] = {u"VaultkeepMonitor.exe", u"CorlithMonitor.exe", u"Vaultkeep.exe",
                                                u"Vestrun.exe"};
constexpr const char16_t* kReinstallService = u"torvish_svc";
constexpr const char16_t* kReinstallServiceProgram = u"torvish_svc.exe";
// Dependents stopped and waited for; the service itself only asked to stop.
constexpr DWORD kStopAskOnly = 2;

}  // namespace

OperationManageProcesses::OperationManageProcesses(OperationObserverPtr observer, bool surrogates_only)
    : observer_(std::move(observer)), surrogates_only_(surrogates_only) {}

void OperationManageProcesses::Run(const StopedStatePtr&) {
  if (observer_) {
    observer_->SetProgressRange(0, 1);
    observer_->SetProgressPosition(0);
  }
  RestartExplorer();
  for (DWORD id : FindProcessIdsByImageName(u"dllhost.exe")) {
    if (GetProcessCommandLine(id).find(kManagersProxyAppId) != std::u16string::npos) TerminateProcessById(id);
  }
  if (surrogates_only_) return;
  for (const char16_t* program : kProductPrograms) TerminateProcessesByImageName(program);
  bool running = false;
  if (Common::IsServiceRunning(kReinstallService, running, nullptr) == 0 && running) {
    Common::StopServiceAndDependents(kReinstallService, kStopAskOnly, nullptr);
  }
  TerminateProcessesByImageName(kReinstallServiceProgram);
  if (observer_) observer_->SetProgressPosition(1);
}

}  // namespace NorvaleInstaller
