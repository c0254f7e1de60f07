// Removing the COM registration of the product's shell extension before a
// repair, change, update or removal, so that the restarted shell no longer
// loads its libraries; and, should the run fail later, writing it back from
// the product's installed files.
//
//   auto unregister = std::make_shared<NorvaleInstaller::OperationUnregisterShell>(listener);
//   composite->Add(NorvaleInstaller::Detail::MakeRequireSuccess(unregister));
//   // on a failure the composite runs unregister->GetRollback(): the
//   // registration written back, then the surrogates ended
//
// The unregistration never fails: keys that are missing or cannot be
// deleted are passed over, in both registry views. The rollback fails with
// the first registry error, typically a product folder the settings do not
// name.
#pragma once

#include <string>

#include "foundation/error.h"
#include "installer/engine/operation.h"

namespace NorvaleInstaller {

class OperationUnregisterShell : public Mivo::Interface<OperationUnregisterShell, Operation> {
 public:
  // `observer` may be empty.
  explicit OperationUnregisterShell(OperationObserverPtr observer);

  void Run(const StopedStatePtr& stopped) override;
  // A composite, made on the first call and kept: the registration written
  // back, then the managers proxy's surrogates ended, each allowed to fail.
  OperationPtr GetRollback() override;

 private:
  OperationObserverPtr observer_;
  OperationPtr rollback_;
};

class OperationUnregisterShellRollback : public Mivo::Interface<OperationUnregisterShellRollback, Operation> {
 public:
  explicit OperationUnregisterShellRollback(OperationObserverPtr observer);

  // Throws the first registry error of RegisterShellExtension.
  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override { return nullptr; }

 private:
  OperationObserverPtr observer_;
};

// The shell extension's library for this process ("zevrashell64.dll" in the
// product's folder under WOW64, else "zevrashell.dll"), and its 32-bit
// library ("zevrashell32.dll"); the folder is that of the main program the
// product's settings name in the 32-bit registry view. Empty with the error
// when the settings key or value is missing.
Common::Error GetShellLibraryPath(std::u16string& path);
Common::Error GetShell32LibraryPath(std::u16string& path);

// Writes the registration (classes, application id, namespace folder,
// overlays) in the default registry view; the first failure ends it and is
// thrown.
void RegisterShellExtension();

}  // namespace NorvaleInstaller
