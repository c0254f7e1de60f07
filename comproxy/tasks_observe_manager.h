// How the console information follows a running image backup: a job
// observer that the managers library tells when jobs start and finish, and
// for the watched task's job a progress observer that keeps the latest
// progress. The library calls both on threads of its own while COM callers
// read them, so each keeps its state under a lock of its own, and what a
// reader takes stays alive by its reference count until the reader is done.
//
//   Held<TasksObserveManager> observer(new TasksObserveManager(task_id));
//   Held<Managers::RefCounted> registration(Managers::GetObserveManager().ObserveJobs(observer.get()));
//   ... observer->running(), observer->holder() ...
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comproxy/tallowmere_imports.h"

namespace Corvane {

// What the progress observer has seen of a job; the first values mean "none yet".
struct ProgressSnapshot {
  std::uint32_t total = 0xFFFFFFFF;
  std::uint32_t percent = 0xFFFFFFFF;
  std::u16string operation;
  std::int64_t start_time = -1;
};

// The seconds a job still needs at `now` (seconds since 1970), from its
// share done so far and the time since it started: 0 while nothing is done,
// and 0 once it is all done (a share above 100 counts as done, and a start
// after `now` as no time spent).
std::uint64_t RemainingSeconds(const ProgressSnapshot& snapshot, std::int64_t now);

class UIProgressHandlerProxy final : public Managers::ProgressHandler {
 public:
  long AddRef() override { return ++count_; }
  long Release() override;
  void ProgressStarted(const GUID&) override {}
  void ProgressChanged(Managers::Progress progress) override;
  void ProgressMessage(const std::u16string&) override {}
  std::set<std::uint32_t> DetailKinds() override { return {}; }

  ProgressSnapshot snapshot() const;

 private:
  ~UIProgressHandlerProxy() override = default;

  std::atomic<long> count_{1};
  mutable std::mutex lock_;
  ProgressSnapshot snapshot_;
};

// The observation of one running job's progress. The registration ends
// before the proxy reference goes (members go in reverse order).
struct JobHolder {
  Held<UIProgressHandlerProxy> proxy;
  Held<Managers::RefCounted> registration;
};

class TasksObserveManager final : public Managers::MonitoringJobHandler {
 public:
  explicit TasksObserveManager(const GUID& task) : task_(task) {}
  long AddRef() override { return ++count_; }
  long Release() override;
  void JobStarted(const GUID& job, std::uint32_t kind) override;
  void JobQueued(GUID) override {}
  void JobFinished(const GUID& job) override;
  void JobPaused(const GUID&) override {}
  void JobResumed(const GUID&) override {}
  void JobStateChanged(const GUID&, std::uint32_t) override {}

  bool running() const;
  // The running job's observation, or none.
  std::shared_ptr<JobHolder> holder() const;
  // The job was stopped through the library.
  void StopRunning();

 private:
  ~TasksObserveManager() override = default;
  bool IsWatched(const GUID& job) const;

  std::atomic<long> count_{1};
  const GUID task_;
  mutable std::mutex lock_;
  bool running_ = false;
  std::shared_ptr<JobHolder> holder_;
};

}  // namespace Corvane
