// The job observer and the progress observer of the console information.
#include "comproxy/tasks_observe_manager.h"

#include <cstring>

namespace Corvane {

std::uint64_t RemainingSeconds(const ProgressSnapshot& snapshot, std::int64_t now) {
  if (snapshot.percent == 0 || snapshot.percent >= 100) return 0;
  std::int64_t elapsed = snapshot.start_time > 0 ? now - snapshot.start_time : 0;
  if (elapsed < 0) elapsed = 0;
  return static_cast<std::uint64_t>(elapsed * static_cast<std::int64_t>(100 - snapshot.percent) /
                                    static_cast<std::int64_t>(snapshot.percent));
}

long UIProgressHandlerProxy::Release() {
  const long left = --count_;
  if (left == 0) delete this;
  return left;
}

void UIProgressHandlerProxy::ProgressChanged(Managers::Progress progress) {
  std::lock_guard lock(lock_);
  if ((progress.mask & Managers::kProgressTotal) != 0) snapshot_.total = progress.total;
  if ((progress.mask & Managers::kProgressCurrent) != 0) {
    // In 64 bits: a current value of a few million times 100 does not fit 32.
    snapshot_.percent =
        snapshot_.total == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{progress.current} * 100u / snapshot_.total);
  }
  if ((progress.mask & Managers::kProgressOperation) != 0 && !progress.operation.empty()) {
    snapshot_.operation = progress.operation;
  }
  if ((progress.mask & Managers::kProgressStartTime) != 0) snapshot_.start_time = progress.start_time;
}

ProgressSnapshot UIProgressHandlerProxy::snapshot() const {
  std::lock_guard lock(lock_);
  return snapshot_;
}

long TasksObserveManager::Release() {
  const long left = --count_;
  if (left == 0) delete this;
  return left;
}

bool TasksObserveManager::IsWatched(const GUID& job) const { return std::memcmp(&job, &task_, sizeof job) == 0; }

// Called by the library: nothing may be thrown back into it.
void TasksObserveManager::JobStarted(const GUID& job, std::uint32_t) {
  if (!IsWatched(job)) return;
  {
    std::lock_guard lock(lock_);
    running_ = true;
  }
  std::shared_ptr<JobHolder> previous;
  try {
    auto holder = std::make_shared<JobHolder>();
    holder->proxy = Held<UIProgressHandlerProxy>(new UIProgressHandlerProxy);
    // Outside the lock: the library may tell this observer more meanwhile.
    holder->registration =
        Held<Managers::RefCounted>(Managers::GetObserveManager().ObserveProgress(job, holder->proxy.get()));
    std::lock_guard lock(lock_);
    previous = std::exchange(holder_, std::move(holder));
  } catch (...) {
    // Without a progress observation the job still counts as running.
  }
}

void TasksObserveManager::JobFinished(const GUID& job) {
  if (!IsWatched(job)) return;
  std::shared_ptr<JobHolder> previous;
  {
    std::lock_guard lock(lock_);
    running_ = false;
    previous = std::move(holder_);
  }
  // The observation ends here, outside the lock, unless a reader still holds it.
}

bool TasksObserveManager::running() const {
  std::lock_guard lock(lock_);
  return running_;
}

std::shared_ptr<JobHolder> TasksObserveManager::holder() const {
  std::lock_guard lock(lock_);
  return holder_;
}

void TasksObserveManager::StopRunning() {
  std::lock_guard lock(lock_);
  running_ = false;
}

}  // namespace Corvane
