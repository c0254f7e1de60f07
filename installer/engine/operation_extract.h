// The two operations that open every composite: the restrictions step,
// which only shows that the system is being checked, and the extraction of
// the installation package into the installer's private temporary folder.
//
//   auto package_path = std::make_shared<std::u16string>();   // shared with the install operation
//   composite->Add(MakeRequireSuccess(std::make_shared<OperationRestrictions>(listener)));
//   composite->Add(MakeRequireSuccess(
//       std::make_shared<OperationExtract>(listener, u"QuillonHarborlineOEM.msi", package_path, true)));
//   // after the run *package_path names the extracted package
//
// The extraction copies in chunks of 100 KiB, reporting its progress from 0
// to 100; a stop between chunks leaves the partial copy to the temporary
// folder's clean-up. Its failures are kErrorExtractFailed ("Cannot extract
// msi file {0}.") with the file error as cause, or the engine's
// kErrorInvalidParameters for an empty file name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "installer/engine/engine_error.h"
#include "installer/engine/operation.h"

namespace NorvaleInstaller {

inline constexpr std::uint32_t kErrorExtractFailed = Common::MakeErrorCode(kEngineErrorModule, 1);

class OperationExtract : public Mivo::Interface<OperationExtract, Operation> {
 public:
  // With an empty `package_path` text the package goes to the temporary
  // folder and the text is set to its path; otherwise it goes to that
  // folder and the text stays. The source is the file of that name in the
  // current folder with `from_current_folder`, else in the program's
  // resource package.
  OperationExtract(OperationObserverPtr observer, std::u16string file_name,
                   std::shared_ptr<std::u16string> package_path, bool from_current_folder);

  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override { return nullptr; }

 private:
  OperationObserverPtr observer_;
  std::u16string file_name_;
  std::shared_ptr<std::u16string> package_path_;
  bool from_current_folder_;
};

// Shows the checking step; checks nothing and never fails.
class OperationRestrictions : public Mivo::Interface<OperationRestrictions, Operation> {
 public:
  explicit OperationRestrictions(OperationObserverPtr observer);

  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override { return nullptr; }

 private:
  OperationObserverPtr observer_;
};

}  // namespace NorvaleInstaller
