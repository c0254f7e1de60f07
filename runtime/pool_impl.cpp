// Pooled workers, their lock-free idle stack, and tasks that carry their
// submitter's token.
#include "runtime/pool_impl.h"

#include <optional>

#include "foundation/event.h"
#include "foundation/impersonation.h"
#include "foundation/trace.h"
#include "platform/win32/modules/win32.h"
#include "runtime/ref_object.h"

namespace Common {
namespace {

constexpr LineTag kTagNoEvents = 0x51C0A7E300000001;
constexpr LineTag kTagNoSlot = 0x51C0A7E300000002;
constexpr LineTag kTagNullTask = 0x51C0A7E300000003;
constexpr LineTag kTagTaskRaised = 0x51C0A7E300000004;
constexpr LineTag kTagNoCapture = 0x51C0A7E300000005;

constexpr std::uint32_t kNotFinished = 0xFFFFFFFFu;
constexpr std::int32_t kTraceError = 4;
constexpr DWORD kCaptureAccess = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;

constexpr std::uint64_t kPushTag = 0x10001;  // one more worker, one more push

std::uint32_t TopOf(std::uint64_t word) { return static_cast<std::uint32_t>(word); }
std::uint32_t TagOf(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }
std::uint64_t MakeWord(std::uint32_t top, std::uint32_t tag) { return (static_cast<std::uint64_t>(tag) << 32) | top; }

void ClearError(Error* error) {
  if (error != nullptr) *error = Error();
}

// A task that runs under the token its submitter had.
struct ImpersonationRecord {
  ThreadRoutine function = nullptr;
  void* argument = nullptr;
  HANDLE token = nullptr;       // the worker's own duplicate, or null
  bool capture_failed = false;  // the submitter impersonated, but its token was not had
  ~ImpersonationRecord() {
    if (token != nullptr) CloseHandle(token);
  }
};

std::unique_ptr<ImpersonationRecord> CaptureSubmitter(ThreadRoutine function, void* argument) {
  auto record = std::make_unique<ImpersonationRecord>();
  record->function = function;
  record->argument = argument;
  if ((GetVersion() & 0x80000000u) != 0) return record;  // no tokens on that family
  HANDLE own = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), kCaptureAccess, TRUE, &own)) {
    DWORD error = GetLastError();
    if (error != ERROR_NO_TOKEN) {
      Error failure(kTagNoCapture, kErrorThreadStartFailed);
      failure.AddWin32Cause(static_cast<std::int32_t>(error));
      TraceError(1, failure);
      record->capture_failed = true;
    }
    return record;
  }
  // The task gets a token of its own, so what it changes in it stays there.
  if (!DuplicateTokenEx(own, TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr, SecurityImpersonation, TokenImpersonation,
                        &record->token)) {
    Error failure(kTagNoCapture, kErrorThreadStartFailed);
    failure.AddWin32Cause(static_cast<std::int32_t>(GetLastError()));
    TraceError(1, failure);
    record->token = nullptr;
    record->capture_failed = true;
  }
  CloseHandle(own);
  return record;
}

std::uint32_t ImpersonatingTask(void* argument) {
  std::unique_ptr<ImpersonationRecord> record(static_cast<ImpersonationRecord*>(argument));
  // Running as the process instead of as the submitter would hand the task
  // rights its submitter never had.
  if (record->capture_failed) return kNotFinished;
  std::optional<RevertToSelfScope> identity;
  try {
    identity.emplace(record->token, MAXIMUM_ALLOWED);
  } catch (const Error&) {
    return kNotFinished;  // traced by the scope
  }
  return record->function(record->argument);
}

// Runs one task; whatever it raises is traced and ends neither the worker
// nor the process. The result then stays -1.
std::uint32_t RunTask(ThreadRoutine function, void* argument) {
  try {
    return function(argument);
  } catch (const Error& error) {
    TraceError(kTraceError, error);
  } catch (const std::exception& failure) {
    TraceError(kTraceError, Error(kTagTaskRaised, Processor::kErrorForeignException, failure.what()));
  } catch (...) {
    TraceError(kTraceError, Error(kTagTaskRaised, Processor::kErrorForeignException, "A pool task raised an unknown exception."));
  }
  return kNotFinished;
}

}  // namespace

struct PoolImpl::Slot {
  std::atomic<PoolWorker*> worker{nullptr};
  std::atomic<std::uint32_t> next{0};  // the next idle worker's index + 1
};

class PoolWorker {
 public:
  // A new worker with its thread waiting for a first task.
  static PoolWorker* Create(PoolImpl& pool);

  void Assign(std::shared_ptr<PoolImpl> pool, ThreadRoutine function, void* argument, int priority);
  // Gives up one hold; the last one returns the worker to the pool, or with
  // the limit check on a full pool stops it.
  void Release(bool limit_check);
  // Ends the worker's thread and frees the worker. On the worker's own
  // thread the thread ends, and frees the worker, once back in its loop.
  void Stop(PoolImpl& pool);

  std::uint32_t index = 0;
  Event done{true, true};
  Event wake{false, false};
  int priority = kPriorityNormal;
  std::atomic<std::uint32_t> result{kNotFinished};
  std::unique_ptr<Thread> thread;

  std::int32_t Holds() const { return holds_.load(); }

 private:
  PoolWorker() = default;
  static std::uint32_t Run(void* argument);

  std::shared_ptr<PoolImpl> pool_;
  ThreadRoutine function_ = nullptr;
  void* argument_ = nullptr;
  std::atomic<std::int32_t> holds_{0};
  std::atomic<bool> stop_{false};
  bool free_when_ended_ = false;  // set and read on the worker's own thread
};

PoolWorker* PoolWorker::Create(PoolImpl& pool) {
  std::unique_ptr<PoolWorker> worker(new PoolWorker);
  if (worker->done.GetHandle() == nullptr || worker->wake.GetHandle() == nullptr) {
    Error failure(kTagNoEvents, kErrorThreadStartFailed);
    failure.AddWin32Cause(static_cast<std::int32_t>(GetLastError()));
    throw failure;
  }
  worker->index = pool.TakeSlot(worker.get());
  try {
    // Workers run as the process: a worker made while its submitter
    // impersonates would otherwise carry that user into every later task.
    RevertToSelfScope as_process(nullptr, MAXIMUM_ALLOWED);
    worker->thread = std::make_unique<Thread>(&PoolWorker::Run, worker.get());
  } catch (...) {
    pool.FreeSlot(worker->index);
    throw;
  }
  ++pool.worker_count_;
  return worker.release();
}

void PoolWorker::Assign(std::shared_ptr<PoolImpl> pool, ThreadRoutine function, void* argument, int level) {
  pool_ = std::move(pool);
  result = kNotFinished;
  holds_ = 2;  // the running task and the handle
  function_ = function;
  argument_ = argument;
  priority = level;
  done.Reset();
  wake.Set();
}

void PoolWorker::Release(bool limit_check) {
  if (holds_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::shared_ptr<PoolImpl> pool = std::move(pool_);
  if (limit_check && pool->idle_count_.load() > PoolImpl::kIdleLimit) {
    Stop(*pool);
  } else {
    pool->PushIdle(this);
    ++pool->idle_count_;
  }
  // Dropping the last reference here destroys the pool, which may stop this
  // very worker.
}

void PoolWorker::Stop(PoolImpl& pool) {
  stop_ = true;
  wake.Set();
  pool.FreeSlot(index);
  --pool.worker_count_;
  if (thread->GetId() == GetCurrentThreadId()) {
    free_when_ended_ = true;
    return;
  }
  thread->Join();
  delete this;
}

std::uint32_t PoolWorker::Run(void* argument) {
  auto* worker = static_cast<PoolWorker*>(argument);
  for (;;) {
    worker->wake.Wait();
    if (worker->stop_) {
      worker->done.Set();
      break;
    }
    int level = worker->priority;
    if (level != kPriorityNormal) SetThreadPriorityLevel(GetCurrentThread(), level);
    worker->result = RunTask(worker->function_, worker->argument_);
    if (level != kPriorityNormal) SetThreadPriorityLevel(GetCurrentThread(), kPriorityNormal);
    worker->done.Set();
    if (worker->stop_) break;
    worker->Release(false);
  }
  if (worker->free_when_ended_) delete worker;
  return 0;
}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
  if (this != &other) {
    ReleaseHandle();
    worker_ = other.worker_;
    other.worker_ = nullptr;
  }
  return *this;
}

void TaskHandle::Join(Error* error) {
  ClearError(error);
  if (worker_ != nullptr) worker_->done.Wait();
}

bool TaskHandle::IsFinished(std::uint32_t ms, Error* error) {
  ClearError(error);
  return worker_ != nullptr && worker_->done.WaitFor(ms);
}

int TaskHandle::GetPriority(Error* error) {
  ClearError(error);
  return worker_ == nullptr ? kPriorityNormal : worker_->priority;
}

std::uint32_t TaskHandle::GetResult(Error* error) {
  ClearError(error);
  return worker_ == nullptr ? kNotFinished : worker_->result.load();
}

std::uint32_t TaskHandle::GetId(Error* error) {
  ClearError(error);
  return worker_ == nullptr ? 0 : worker_->thread->GetId();
}

std::int32_t TaskHandle::HoldsForTesting() const { return worker_ == nullptr ? 0 : worker_->Holds(); }

void TaskHandle::ReleaseHandle(Error* error) {
  ClearError(error);
  if (PoolWorker* worker = worker_) {
    worker_ = nullptr;
    worker->Release(true);
  }
}

PoolImpl::PoolImpl() : chunks_(new std::atomic<Slot*>[kChunks]) {
  for (std::uint32_t i = 0; i < kChunks; ++i) chunks_[i].store(nullptr, std::memory_order_relaxed);
}

std::shared_ptr<PoolImpl> PoolImpl::Create() { return std::shared_ptr<PoolImpl>(new PoolImpl); }

PoolImpl::~PoolImpl() {
  while (PoolWorker* worker = PopIdle()) {
    --idle_count_;
    worker->Stop(*this);
  }
  for (std::uint32_t i = 0; i < kChunks; ++i) delete[] chunks_[i].load(std::memory_order_relaxed);
}

PoolImpl::Slot& PoolImpl::SlotAt(std::uint32_t index) {
  return chunks_[index / kSlotsPerChunk].load(std::memory_order_acquire)[index % kSlotsPerChunk];
}

std::uint32_t PoolImpl::TakeSlot(PoolWorker* worker) {
  CriticalSectionGuard guard(&slot_lock_);
  std::uint32_t index;
  if (!free_slots_.empty()) {
    index = free_slots_.back();
    free_slots_.pop_back();
  } else {
    if (next_slot_ == kChunks * kSlotsPerChunk) throw Error(kTagNoSlot, kErrorThreadStartFailed);
    index = next_slot_++;
    std::atomic<Slot*>& chunk = chunks_[index / kSlotsPerChunk];
    if (chunk.load(std::memory_order_relaxed) == nullptr) chunk.store(new Slot[kSlotsPerChunk], std::memory_order_release);
  }
  SlotAt(index).worker.store(worker, std::memory_order_release);
  return index;
}

void PoolImpl::FreeSlot(std::uint32_t index) {
  CriticalSectionGuard guard(&slot_lock_);
  SlotAt(index).worker.store(nullptr, std::memory_order_release);
  free_slots_.push_back(index);
}

void PoolImpl::PushIdle(PoolWorker* worker) {
  Slot& slot = SlotAt(worker->index);
  std::uint64_t word = idle_stack_.load(std::memory_order_acquire);
  for (;;) {
    slot.next.store(TopOf(word), std::memory_order_relaxed);
    std::uint64_t pushed = MakeWord(worker->index + 1, static_cast<std::uint32_t>(TagOf(word) + kPushTag));
    if (idle_stack_.compare_exchange_weak(word, pushed, std::memory_order_acq_rel, std::memory_order_acquire)) return;
  }
}

PoolWorker* PoolImpl::PopIdle() {
  std::uint64_t word = idle_stack_.load(std::memory_order_acquire);
  for (;;) {
    std::uint32_t top = TopOf(word);
    if (top == 0) return nullptr;
    // A stale top still names a slot that exists; the tag then fails the
    // exchange.
    Slot& slot = SlotAt(top - 1);
    std::uint32_t next = slot.next.load(std::memory_order_relaxed);
    std::uint64_t popped = MakeWord(next, TagOf(word) - 1);
    if (idle_stack_.compare_exchange_weak(word, popped, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return slot.worker.load(std::memory_order_acquire);
    }
  }
}

TaskHandle PoolImpl::Get(ThreadRoutine function, void* argument, int priority, bool impersonate) {
  std::unique_ptr<ImpersonationRecord> record;
  if (impersonate) record = CaptureSubmitter(function, argument);
  PoolWorker* worker = PopIdle();
  if (worker != nullptr) {
    --idle_count_;
  } else {
    worker = PoolWorker::Create(*this);
  }
  if (record != nullptr) {
    worker->Assign(shared_from_this(), &ImpersonatingTask, record.release(), priority);
  } else {
    worker->Assign(shared_from_this(), function, argument, priority);
  }
  return TaskHandle(worker);
}

std::shared_ptr<PoolImpl> GetThreadPool() {
  static std::shared_ptr<PoolImpl> pool = PoolImpl::Create();
  return pool;
}

TaskHandle SubmitToThreadPool(ThreadRoutine function, void* argument, int priority) {
  return GetThreadPool()->Get(function, argument, priority, false);
}

std::unique_ptr<ThreadAccessor> StartThread(ThreadRoutine routine, void* argument, int priority) {
  TaskHandle task = SubmitToThreadPool(routine, argument, priority);
  if (!task) throw Error(kTagNullTask, kErrorThreadStartFailed);
  return std::make_unique<ThreadAccessorImpl>(std::move(task));
}

}  // namespace Common
