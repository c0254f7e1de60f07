// Ending the programs that hold the product's files before a repair,
// change, update or removal: the Windows shell is restarted (it lets go of
// the shell extension), the COM surrogates hosting the managers proxy are
// ended, then the product's own programs and its reinstall service.
//
//   auto manage = std::make_shared<NorvaleInstaller::OperationManageProcesses>(listener, false);
//   composite->Add(NorvaleInstaller::Detail::MakeProceedIfFailed(manage));
//
// Nothing fails: processes that are missing or cannot be ended, and WMI
// failures, are passed over. The stopped state is not consulted.
#pragma once

#include "installer/engine/operation.h"

namespace NorvaleInstaller {

// The application id of the managers proxy, as its surrogates' command
// lines carry it.
inline constexpr const char16_t* kManagersProxyAppId = u"{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}";

class OperationManageProcesses : public Mivo::Interface<OperationManageProcesses, Operation> {
 public:
  // `observer` may be empty. With `surrogates_only` the run ends once the
  // surrogates are ended, leaving the product's programs running.
  OperationManageProcesses(OperationObserverPtr observer, bool surrogates_only);

  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override { return nullptr; }

 private:
  OperationObserverPtr observer_;
  bool surrogates_only_;
};

}  // namespace NorvaleInstaller
