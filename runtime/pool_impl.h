// The thread pool behind `Common::StartThread`. Starting a thread per short
// task is costly, so finished workers park and are reused.
//
// Each task takes an idle worker if one is parked and starts a new one
// otherwise, and returns a handle for waiting and queries. Tasks run as the
// process unless the submitter asks for its impersonation token to be
// passed along. A worker parks again once its task is over and its handle
// released; if more than 42 workers are parked by then, it ends instead:
//
//   std::unique_ptr<Common::ThreadAccessor> copier =
//       Common::StartThread(&CopyFiles, &job, Common::kPriorityBelowNormal);
//   copier->Join();
//   std::uint32_t result = copier->GetResult();
//
// Parked workers form a lock-free stack whose head is a single 64-bit word
// holding the top worker's index and a counter tag; the tag changes with
// every push and pop, so an ABA race (pop and push of the same worker under a
// concurrent pop) makes that pop's compare-and-swap fail. Indexes go through
// a slot table that lives as long as the pool, so a stale index never
// reaches freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/error.h"
#include "foundation/thread.h"

namespace Common {

class PoolImpl;
class PoolWorker;

// One submitted task; releasing it (or its destruction) gives up the
// submitter's hold on the worker. Each query's optional error output is set
// to none.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(PoolWorker* worker) : worker_(worker) {}
  TaskHandle(TaskHandle&& other) noexcept : worker_(other.worker_) { other.worker_ = nullptr; }
  TaskHandle& operator=(TaskHandle&& other) noexcept;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  ~TaskHandle() { ReleaseHandle(); }

  explicit operator bool() const noexcept { return worker_ != nullptr; }

  void Join(Error* error = nullptr);
  // True when the task ended within `ms`.
  bool IsFinished(std::uint32_t ms, Error* error = nullptr);
  int GetPriority(Error* error = nullptr);
  // 0xFFFFFFFF (-1) until the task has ended.
  std::uint32_t GetResult(Error* error = nullptr);
  std::uint32_t GetId(Error* error = nullptr);
  void ReleaseHandle(Error* error = nullptr);

  // The worker's holds: 1 once the task has ended and given up its own.
  std::int32_t HoldsForTesting() const;

 private:
  PoolWorker* worker_ = nullptr;
};

class PoolImpl : public std::enable_shared_from_this<PoolImpl> {
 public:
  static constexpr std::int32_t kIdleLimit = 42;

  // A pool of its own; the process's pool is GetThreadPool().
  static std::shared_ptr<PoolImpl> Create();
  // Stops every idle worker. Busy workers hold the pool until they finish.
  ~PoolImpl();
  PoolImpl(const PoolImpl&) = delete;
  PoolImpl& operator=(const PoolImpl&) = delete;

  // Assigns the task to a worker. With `impersonate`, the task runs under
  // the calling thread's impersonation token (under the process identity
  // when the caller does not impersonate); a token that cannot be captured
  // makes the task answer -1 without running. Raises the thread error
  // (0, 7) when a needed worker cannot be made.
  TaskHandle Get(ThreadRoutine function, void* argument, int priority, bool impersonate);

  std::int32_t IdleCountForTesting() const { return idle_count_.load(); }
  std::int32_t WorkerCountForTesting() const { return worker_count_.load(); }

 private:
  friend class PoolWorker;
  struct Slot;

  PoolImpl();
  void PushIdle(PoolWorker* worker);
  PoolWorker* PopIdle();
  Slot& SlotAt(std::uint32_t index);
  std::uint32_t TakeSlot(PoolWorker* worker);
  void FreeSlot(std::uint32_t index);

  // Low 32 bits: the top worker's slot index + 1 (0: empty). High 32 bits:
  // the tag, workers on the stack (low 16) and pushes (high 16).
  std::atomic<std::uint64_t> idle_stack_{0};
  std::atomic<std::int32_t> idle_count_{0};
  std::atomic<std::int32_t> worker_count_{0};

  static constexpr std::uint32_t kSlotsPerChunk = 256;
  static constexpr std::uint32_t kChunks = 4096;
  std::unique_ptr<std::atomic<Slot*>[]> chunks_;
  CriticalSection slot_lock_;  // taking and freeing slots: worker birth and end only
  std::vector<std::uint32_t> free_slots_;
  std::uint32_t next_slot_ = 0;
};

// The process's pool, made on first use and released at exit.
std::shared_ptr<PoolImpl> GetThreadPool();

// Runs the function on the process's pool under the process identity.
TaskHandle SubmitToThreadPool(ThreadRoutine function, void* argument, int priority);

// What StartThread answers: a pool task seen as a thread.
class ThreadAccessorImpl final : public ThreadAccessor {
 public:
  explicit ThreadAccessorImpl(TaskHandle task) : task_(std::move(task)) {}

  bool IsFinished(std::uint32_t ms) override { return task_.IsFinished(ms); }
  void Join() override { task_.Join(); }
  // A pool task cannot be stopped from outside.
  bool Terminate() override { return false; }
  std::uint32_t GetId() override { return task_.GetId(); }
  // The priority is the one given at the start.
  void SetPriority(int) override {}
  int GetPriority() override { return task_.GetPriority(); }
  std::uint32_t GetResult() override { return task_.GetResult(); }

 private:
  TaskHandle task_;
};

// Starts the routine as a task on the process's pool, at the priority level,
// under the process identity. Raises (0, 7) when it cannot be started.
std::unique_ptr<ThreadAccessor> StartThread(ThreadRoutine routine, void* argument, int priority = kPriorityNormal);

}  // namespace Common
