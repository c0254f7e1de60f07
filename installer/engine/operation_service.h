// Stopping and restarting the product's Windows services around an
// installation, and keeping the sync agent's service from staying disabled.
//
// Set 1 is the continuous-protection service "larkspansrv", set 2 the sync
// agent's "mossbridgesrv". A shutdown asks the service to stop, waits about
// ten seconds for it and then ends its process by image name; a restart does
// the same and starts the service again without waiting for it to run:
//
//   composite->Add(Detail::MakeRequireSuccess(NorvaleInstaller::MakeServiceShutdown(1)));
//   ... the install ...
//   composite->Add(Detail::MakeProceedIfFailed(NorvaleInstaller::MakeServiceRestart(1)));
//
// None of these operations raises: a service that is missing, already
// stopped or impossible to stop leaves the operation successful. A stopped
// run skips the steps still to come but never cuts a wait short. They have
// no rollback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/event.h"
#include "installer/engine/operation.h"
#include "platform/win32/kernel/types.h"

namespace NorvaleInstaller {

class OperationService : public Mivo::Interface<OperationService, Operation> {
 public:
  // Any set but 1 and 2 names no service.
  explicit OperationService(std::int32_t service_set);
  OperationPtr GetRollback() override;

 protected:
  const std::u16string& service_name() const { return service_name_; }
  // Never signalled: waits on it are plain pauses.
  Common::Event& pause() { return pause_; }

 private:
  Common::Event pause_;
  std::u16string service_name_;
};

class OperationServiceShutdown : public OperationService {
 public:
  using OperationService::OperationService;
  void Run(const StopedStatePtr& stopped) override;
};

class OperationServiceRestart : public OperationServiceShutdown {
 public:
  using OperationServiceShutdown::OperationServiceShutdown;
  void Run(const StopedStatePtr& stopped) override;
};

// Makes the sync agent's service start automatically again when it was
// disabled; another start type is left alone.
class OperationSetSyncAgentAutoStart : public Mivo::Interface<OperationSetSyncAgentAutoStart, Operation> {
 public:
  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override;
};

std::shared_ptr<OperationServiceShutdown> MakeServiceShutdown(std::int32_t service_set);
std::shared_ptr<OperationServiceRestart> MakeServiceRestart(std::int32_t service_set);

// Up to 100 times: the service stopped gives true, a failed query false,
// otherwise a 100 ms wait on `pause`; false after the last.
bool WaitServiceStopped(const std::u16string& name, Common::Event& pause);

// The first process whose executable name is exactly `image_name`
// (case-sensitive); false when none is or the process list cannot be had.
bool FindProcessByImageName(const std::u16string& image_name, DWORD* process_id);

// Ends that process with exit code 0. When opening it is denied, the debug
// privilege is enabled in the calling thread's token (the process token when
// the thread has none) for the second attempt and disabled again; any other
// failure leaves the process running.
void KillProcessByImageName(const std::u16string& image_name);

// Enables or disables the named privilege in the token; false when the token
// does not hold it or a step fails.
bool SetTokenPrivilege(HANDLE token, const std::u16string& privilege, bool enable);

}  // namespace NorvaleInstaller
