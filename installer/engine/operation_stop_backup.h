// Stopping the backups the product's backup service runs, before a repair,
// change, update or removal touches the product's files.
//
// The request goes over the service's named-pipe connection; the service
// ends the connection once its backups have stopped. A service that keeps
// it open for three minutes has its processes ("VaultkeepService.exe")
// ended. A service that cannot be reached runs no backups, and the
// operation ends quietly; one that takes the connection or the request and
// then stalls ends it with kErrorBackupServiceNoAnswer, within the connection's
// time limits.
//
//   auto stop = std::make_shared<NorvaleInstaller::OperationStopBackup>(listener, installed_version);
//   composite->Add(NorvaleInstaller::Detail::MakeRequireSuccess(stop));
#pragma once

#include <cstdint>
#include <string>

#include "installer/engine/engine_error.h"
#include "installer/engine/operation.h"

namespace NorvaleInstaller {

// "The backup service does not answer.", with ERROR_TIMEOUT as its cause.
inline constexpr std::uint32_t kErrorBackupServiceNoAnswer = Common::MakeErrorCode(kEngineErrorModule, 0x30);

class OperationStopBackup : public Mivo::Interface<OperationStopBackup, Operation> {
 public:
  // `observer` may be empty; `installed_version` picks the request the
  // installed service understands.
  OperationStopBackup(OperationObserverPtr observer, std::u16string installed_version);

  // The stopped state is not consulted: a started request is seen through.
  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override { return nullptr; }

 private:
  OperationObserverPtr observer_;
  std::u16string installed_version_;
};

}  // namespace NorvaleInstaller
