// The product's protected backup partition: whether it exists, and its
// removal when the product is removed and the user chose so. The product's
// browse-folder program answers the presence test (exit code 0: present);
// its tools program removes the partition, silently or through its wizard.
//
//   auto remove = std::make_shared<NorvaleInstaller::OperationUninstallQCF>(listener);
//   remove->SetDeleteHidden(1);   // silently
//   composite->Add(NorvaleInstaller::Detail::MakeProceedIfFailed(remove));
//
// The removal waits for the tools program without limit. A browse-folder
// program that cannot be started raises the process runner's
// kErrorChildProcessStart; every other failure is silent.
#pragma once

#include <cstdint>
#include <string>

#include "installer/engine/operation.h"

namespace NorvaleInstaller {

// The product's build, which the silent removal names.
inline constexpr std::uint32_t kProductBuildNumber = 6036;

class OperationUninstallQCF : public Mivo::Interface<OperationUninstallQCF, Operation> {
 public:
  explicit OperationUninstallQCF(OperationObserverPtr observer);

  // Non-zero: remove the partition silently instead of through the wizard.
  void SetDeleteHidden(std::uint32_t option) { delete_hidden_ = option; }

  // Does nothing once stopped.
  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override { return nullptr; }

 private:
  OperationObserverPtr observer_;
  std::uint32_t delete_hidden_ = 0;
};

// The browse-folder program the product's settings name; empty when the
// settings or the value are missing or the value is no text.
std::u16string GetBrowseFolderProgramPath();
// Runs the browse-folder program with "/check_qcf" and waits for it: true
// for exit code 0. Raises kErrorChildProcessStart when it cannot start.
bool IsCairnfoldPresent();
// When the partition is there: its folder taken out of My Computer, and the
// tools program run ("/delete_hidden 6036" with `delete_hidden`, else
// "/qcf_wizard") and waited for.
void RemoveCairnfold(std::uint32_t delete_hidden);
// Records in the product's settings that the licence agreement was
// accepted; a failure is ignored.
void StoreEulaAccepted();

}  // namespace NorvaleInstaller
