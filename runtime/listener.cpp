// The call serializer, its loop and the pool of call nodes.
#include "runtime/listener.h"

#include <functional>

#include "foundation/message_catalogue.h"
#include "foundation/trace.h"
#include "platform/win32/modules/win32.h"

namespace Processor {
namespace {

constexpr Common::LineTag kTagStopped = 0x3B71E60C00000001;
constexpr Common::LineTag kTagNoEvent = 0x3B71E60C00000002;
constexpr Common::LineTag kTagWaitFailed = 0x3B71E60C00000003;
constexpr Common::LineTag kTagPostedFailure = 0x3B71E60C00000004;

constexpr std::int32_t kTraceError = 4;

// Runs a posted function. Nobody waits for it, so whatever it raises is
// traced here and goes no further.
void RunPosted(CallFunction function, void* argument) {
  if (function == nullptr) return;
  try {
    function(argument);
  } catch (const Common::Error& error) {
    Common::TraceError(kTraceError, error);
  } catch (const std::exception& failure) {
    Common::Error error(kTagPostedFailure, kErrorForeignException, failure.what());
    Common::TraceError(kTraceError, error);
  } catch (...) {
    Common::Error error(kTagPostedFailure, kErrorForeignException,
                        Common::CatalogueText(Common::TextId::RuntimePostedCallFailed));
    Common::TraceError(kTraceError, error);
  }
}

void RunCalled(Listener::CallNode* node) {
  try {
    node->result = node->function == nullptr ? 0 : node->function(node->argument);
  } catch (const Common::Error& error) {
    node->error = error;
  } catch (...) {
    node->failure = std::current_exception();
  }
}

}  // namespace

Listener::Recycle::~Recycle() {
  while (CallNode* node = free_) {
    free_ = node->next;
    delete node;  // closes its event and drops its error
  }
}

Listener::CallNode* Listener::Recycle::TakeNode() {
  {
    Common::CriticalSectionGuard guard(Section());
    if (CallNode* node = free_) {
      free_ = node->next;
      node->next = nullptr;
      return node;
    }
  }
  return new CallNode;
}

void Listener::Recycle::GiveBack(CallNode* node) {
  node->function = nullptr;
  node->argument = nullptr;
  node->called = false;
  node->result = 0;
  node->error = Common::Error();
  node->failure = nullptr;
  Common::CriticalSectionGuard guard(Section());
  node->next = free_;
  free_ = node;
}

std::size_t Listener::Recycle::FreeCountForTesting() {
  Common::CriticalSectionGuard guard(Section());
  std::size_t count = 0;
  for (CallNode* node = free_; node != nullptr; node = node->next) ++count;
  return count;
}

Listener::Listener() : pool_(Singleton<Recycle>::Instance()) {}

Listener::~Listener() {
  Stop();
  WaitIdle();
  // Nothing runs this listener's loop any more; what is still queued runs
  // here rather than vanish with its argument.
  while (ExecuteOne()) {
  }
}

void Listener::Release() {
  {
    Common::CriticalSectionGuard guard(&lock_);
    if (running_ && loop_thread_ == GetCurrentThreadId()) {
      release_when_loop_ends_ = true;
      if (!stopped_) {
        stopped_ = true;
        work_.Release();
      }
      return;
    }
  }
  RefObject::Release();
}

void Listener::Enqueue(CallNode* node) {
  node->next = nullptr;
  if (tail_ == nullptr) {
    head_ = node;
  } else {
    tail_->next = node;
  }
  tail_ = node;
}

Listener::CallNode* Listener::Dequeue() {
  CallNode* node = head_;
  if (node == nullptr) return nullptr;
  head_ = node->next;
  if (head_ == nullptr) tail_ = nullptr;
  node->next = nullptr;
  return node;
}

std::uint32_t Listener::Call(CallFunction function, void* argument) {
  RefPtr<Recycle> pool = pool_;
  if (!pool) ThrowNullReference();
  CallNode* node = pool->TakeNode();
  if (node->done.GetHandle() == nullptr) {
    Common::Error error(kTagNoEvent, kErrorCallNotDelivered,
                        Common::CatalogueText(Common::TextId::RuntimeCallWithoutEvent));
    error.AddWin32Cause(static_cast<std::int32_t>(GetLastError()));
    delete node;
    throw error;
  }
  node->function = function;
  node->argument = argument;
  node->called = true;
  {
    Common::CriticalSectionGuard guard(&lock_);
    if (stopped_ && !running_) {
      pool->GiveBack(node);
      throw Common::Error(kTagStopped, kErrorSerializerStopped,
                          Common::CatalogueText(Common::TextId::RuntimeSerializerStopped));
    }
    // The count goes first: a semaphore that cannot count leaves nothing
    // queued.
    try {
      work_.Release();
    } catch (...) {
      pool->GiveBack(node);
      throw;
    }
    Enqueue(node);
  }
  if (!node->done.WaitFor(INFINITE)) {
    // The node is still queued and will be run and signalled later; it is
    // left to that, out of the pool, since its result lives in the node.
    Common::Error error(kTagWaitFailed, kErrorCallNotDelivered,
                        Common::CatalogueText(Common::TextId::RuntimeCallWaitFailed));
    error.AddWin32Cause(static_cast<std::int32_t>(GetLastError()));
    throw error;
  }
  std::uint32_t result = node->result;
  Common::Error error = std::move(node->error);
  std::exception_ptr failure = std::move(node->failure);
  pool->GiveBack(node);
  if (error) throw error;
  if (failure) std::rethrow_exception(failure);
  return result;
}

bool Listener::Post(CallFunction function, void* argument) {
  if (!pool_) ThrowNullReference();
  CallNode* node = pool_->TakeNode();
  node->function = function;
  node->argument = argument;
  Common::CriticalSectionGuard guard(&lock_);
  if (stopped_) {
    pool_->GiveBack(node);
    return false;
  }
  try {
    work_.Release();
  } catch (...) {
    pool_->GiveBack(node);
    throw;
  }
  Enqueue(node);
  return true;
}

void Listener::RunLoop() {
  {
    Common::CriticalSectionGuard guard(&lock_);
    if (stopped_) return;
    running_ = true;
    loop_thread_ = GetCurrentThreadId();
    idle_.Reset();
  }
  // However the loop ends (a failed semaphore wait raises), it is no longer
  // running, and a release deferred to its end happens.
  struct EndOfLoop {
    Listener* self;
    ~EndOfLoop() {
      bool release;
      {
        Common::CriticalSectionGuard guard(&self->lock_);
        self->running_ = false;
        self->loop_thread_ = 0;
        release = self->release_when_loop_ends_;
      }
      self->idle_.Set();
      if (release) self->RefObject::Release();
    }
  } end{this};
  for (;;) {
    bool stopped;
    {
      Common::CriticalSectionGuard guard(&lock_);
      stopped = stopped_;
    }
    if (!stopped) work_.Wait();
    {
      // Deciding to leave under the lock means a Call queued meanwhile was
      // seen: either it is in the queue now, or it saw the loop gone.
      Common::CriticalSectionGuard guard(&lock_);
      if (stopped_ && head_ == nullptr) return;
    }
    ExecuteOne();
  }
}

bool Listener::ExecuteOne() {
  CallNode* node;
  {
    Common::CriticalSectionGuard guard(&lock_);
    node = Dequeue();
  }
  if (node == nullptr) return false;
  if (node->called) {
    RunCalled(node);
    node->done.Set();  // the caller gives the node back
  } else {
    RunPosted(node->function, node->argument);
    pool_->GiveBack(node);
  }
  return true;
}

void Listener::Stop() {
  Common::CriticalSectionGuard guard(&lock_);
  if (stopped_) return;
  stopped_ = true;
  work_.Release();
}

void Listener::WaitIdle() { idle_.Wait(); }

void Listener::TakeOver(Listener* other) {
  if (other == nullptr || other == this) return;
  // Every pair of listener locks is taken in one order, the lower address
  // first, so two listeners taking over from each other cannot deadlock.
  Listener* first = std::less<Listener*>()(this, other) ? this : other;
  Listener* second = first == this ? other : this;
  Common::CriticalSectionGuard first_guard(&first->lock_);
  Common::CriticalSectionGuard second_guard(&second->lock_);
  while (other->head_ != nullptr) {
    // Each moved call is work for this listener's loop; the other's count
    // for it only wakes that loop to an empty queue.
    work_.Release();
    Enqueue(other->Dequeue());
  }
}

}  // namespace Processor
