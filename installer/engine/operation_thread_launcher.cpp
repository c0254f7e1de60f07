// The worker thread of a launcher and the waits that keep the launcher alive
// while its thread uses it.
#include "installer/engine/operation_thread_launcher.h"

#include <utility>

#include "foundation/thread.h"
#include "platform/win32/kernel/thread.h"

namespace NorvaleInstaller {

namespace {
// ERROR_BAD_ARGUMENTS: the routine was started without its run.
constexpr std::uint32_t kWorkerWithoutRun = 160;
}  // namespace

// What one worker thread works with, fixed before the thread starts, so that
// a later Run can replace the launcher's stopped state while this worker
// still reads its own.
struct OperationThreadLauncher::Worker {
  std::shared_ptr<Detail::SafeListener> listener;
  std::shared_ptr<Detail::SafeOperation> operation;
  StopedStatePtr stopped;
  // Always set: releasing the worker waits for its thread.
  bool wait_on_release = true;
  std::unique_ptr<Common::Thread> thread;
};

namespace {

class LauncherEndNotice {
 public:
  explicit LauncherEndNotice(std::shared_ptr<Detail::SafeListener> listener) : listener_(std::move(listener)) {}
  ~LauncherEndNotice() { listener_->OnCompleted(); }
  LauncherEndNotice(const LauncherEndNotice&) = delete;
  LauncherEndNotice& operator=(const LauncherEndNotice&) = delete;

 private:
  std::shared_ptr<Detail::SafeListener> listener_;
};

std::uint32_t LauncherWorkerRoutine(void* argument) {
  if (argument == nullptr) return kWorkerWithoutRun;
  // Everything is copied first: a listener that drops the last holder of the
  // launcher frees the Worker while this routine still runs.
  auto* worker = static_cast<OperationThreadLauncher::Worker*>(argument);
  std::shared_ptr<Detail::SafeListener> listener = worker->listener;
  std::shared_ptr<Detail::SafeOperation> operation = worker->operation;
  StopedStatePtr stopped = worker->stopped;
  LauncherEndNotice end(listener);
  Detail::RunOperation(operation, stopped, listener);
  return 0;
}

}  // namespace

OperationThreadLauncher::OperationThreadLauncher(OperationEventsListenerPtr listener, OperationPtr operation)
    : listener_(std::make_shared<Detail::SafeListener>(std::move(listener))),
      operation_(std::make_shared<Detail::SafeOperation>(std::move(operation))) {}

OperationThreadLauncher::~OperationThreadLauncher() {
  ReleaseWorker(std::move(worker_));
  stopped_.reset();
  operation_.reset();
  listener_.reset();
}

void OperationThreadLauncher::ReleaseWorker(std::unique_ptr<Worker> worker) {
  if (!worker || !worker->thread) return;
  if (worker->wait_on_release && worker->thread->GetId() != GetCurrentThreadId()) worker->thread->Join();
  // On its own thread the Worker goes now; the routine has copied what it
  // needs, and the thread's state block outlives the object.
}

void OperationThreadLauncher::Run(const StopedStatePtr& stopped) {
  stopped_ = stopped;
  auto worker = std::make_unique<Worker>();
  worker->listener = listener_;
  worker->operation = operation_;
  worker->stopped = stopped_;
  worker->thread = std::make_unique<Common::Thread>(&LauncherWorkerRoutine, worker.get());
  std::swap(worker_, worker);
  ReleaseWorker(std::move(worker));
}

OperationPtr OperationThreadLauncher::GetRollback() { return operation_ ? operation_->GetRollback() : nullptr; }

}  // namespace NorvaleInstaller
