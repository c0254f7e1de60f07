// The composite member that runs the product's Windows Installer package:
// install, upgrade, change or repair (and, through OperationUninstall,
// removal), with this object as the external handler of the call.
//
//   auto install = std::make_shared<NorvaleInstaller::OperationInstall>(
//       listener, package_path, properties, msi_log_path, rollback_uninstall, mode);
//   composite->Add(NorvaleInstaller::Detail::MakeRequireSuccess(install));
//
// Run holds the named mutex "QuillonInstallerProcessId" while it works,
// waits out another installation (result 1618) for 20 seconds at a time and
// makes at most three attempts. Results: 0 succeeds and commits the rollback
// part; 3010 does the same and asks the observer for a restart; 1602 (a
// cancel) re-detects the installed product and commits the rollback part
// when the package's version is what is installed, and raises the user-exit
// error (engine_error.h) when no stop asked for it; any other result raises
// "Installation has failed." with the result as its cause. The rollback
// part runs nothing and offers nothing until committed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/engine/engine_error.h"
#include "installer/engine/install_handler.h"
#include "installer/engine/operation.h"

namespace NorvaleInstaller {

// Windows Installer refused the package because another version of the
// product is installed (module 0x62 code 0x17).
inline constexpr std::uint32_t kErrorAnotherVersionInstalled = Common::MakeErrorCode(kEngineErrorModule, 0x17);

// Attempts of one Run, and the one-second waits after a 1618.
inline constexpr int kInstallAttempts = 3;
inline constexpr int kAlreadyRunningWaits = 20;

inline constexpr const char* kInstallerProcessMutex = "QuillonInstallerProcessId";

using MsiProperties = std::map<std::u16string, std::u16string>;

// NAME="VALUE" for each property in the map's order, separated by one
// blank; a double quote inside a value is doubled, so no value can end its
// quotes and add properties of its own.
std::u16string BuildMsiCommandLine(const MsiProperties& properties);

class OperationInstall : public Mivo::Interface<OperationInstall, Operation>, public InstallHandlerImpl {
 public:
  // `observer` must not be empty. `package_path` is shared with the
  // operations that fill it in before this one runs. `rollback` (may be
  // empty) is what GetRollback offers once a run has succeeded. `kind` is
  // the installation manager's mode, 4 for a removal.
  OperationInstall(OperationObserverPtr observer, std::shared_ptr<std::u16string> package_path,
                   MsiProperties properties, std::u16string log_path, OperationPtr rollback, std::int32_t kind);
  ~OperationInstall() override;

  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override;
  // Called after a run that succeeded; does nothing here.
  virtual void OnInstalled(const MsiProperties& properties, const std::u16string& product_code,
                           const std::vector<std::u16string>& patches);
  // The first product registered under the package's upgrade code; empty
  // when none is.
  virtual std::u16string GetProductCode();

 private:
  // The attempts, with the waits after each 1618; the last result.
  std::uint32_t RunAttempts(const StopedStatePtr& stopped);
  void HandleResult(std::uint32_t result, const StopedStatePtr& stopped, const std::u16string& product_code,
                    const std::vector<std::u16string>& patches);

  std::shared_ptr<std::u16string> package_path_;
  OperationObserverPtr observer_;
  std::shared_ptr<CommittableOperation> rollback_;
  MsiProperties properties_;
  std::int32_t kind_;
};

}  // namespace NorvaleInstaller
