// Runs an operation on a worker thread of its own.
//
// `Run` returns as soon as the worker has started; the operation runs there
// under the impersonation token of the thread that called `Run`, and the
// listener hears OnError (when it failed) and then OnCompleted, on the
// worker thread. Cancelling goes through the stopped state given to `Run`;
// the launcher never kills its thread.
//
//   auto launcher = std::make_shared<NorvaleInstaller::OperationThreadLauncher>(listener, composite);
//   launcher->Run(stopped);   // returns at once
//
// Releasing the last holder of the launcher waits for the worker, unless the
// release happens on the worker thread itself.
#pragma once

#include <memory>

#include "installer/engine/operation.h"

namespace NorvaleInstaller {

class OperationThreadLauncher : public Mivo::Interface<OperationThreadLauncher, Operation> {
 public:
  OperationThreadLauncher(OperationEventsListenerPtr listener, OperationPtr operation);
  ~OperationThreadLauncher() override;

  // Starts a new worker, then waits for the previous one (if any, and unless
  // called on it) to end. Throws Common::Error (0, 7) when the thread cannot
  // be started or the caller's token cannot be read.
  void Run(const StopedStatePtr& stopped) override;
  // The operation's rollback; empty on any failure.
  OperationPtr GetRollback() override;

  struct Worker;

 private:
  static void ReleaseWorker(std::unique_ptr<Worker> worker);

  std::shared_ptr<Detail::SafeListener> listener_;
  std::shared_ptr<Detail::SafeOperation> operation_;
  StopedStatePtr stopped_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace NorvaleInstaller
