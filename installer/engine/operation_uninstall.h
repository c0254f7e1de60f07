// The composite member that removes the installed product: the install
// operation run with REMOVE=ALL, followed by two clean-ups Windows Installer
// does not make, the product's own visible entry among the installed
// programs and the stored external tracking id.
//
//   auto uninstall = std::make_shared<NorvaleInstaller::OperationUninstall>(
//       listener, package_path, manager.BuildUninstallProperties(), msi_log_path, installed_product_code);
//
// The clean-ups follow only a removal that succeeded and was not stopped;
// a failed removal raises as the install operation does, and the entries
// stay.
#pragma once

#include <string>

#include "foundation/error.h"
#include "installer/engine/operation_install.h"

namespace NorvaleInstaller {

// Deletes "<product code>Visible" under HKLM's Uninstall key; a key that
// cannot be opened or deleted is answered as the error.
Common::Error RemoveVisibleUninstallEntry(const std::u16string& product_code);

class OperationUninstall : public OperationInstall {
 public:
  // `properties` gain REBOOT=ReallySuppress and REMOVE=ALL; the removal has
  // no rollback. An empty `product_code` stands for the product installed
  // under the package's upgrade code.
  OperationUninstall(OperationObserverPtr observer, std::shared_ptr<std::u16string> package_path,
                     MsiProperties properties, std::u16string log_path, std::u16string product_code);
  ~OperationUninstall() override;

  void Run(const StopedStatePtr& stopped) override;
  std::u16string GetProductCode() override;

 private:
  std::u16string product_code_;
};

}  // namespace NorvaleInstaller
