// Framework threads over Common::Thread.
#include "runtime/thread_impl.h"

#include "platform/win32/modules/win32.h"

namespace Processor {

ThreadImpl::~ThreadImpl() {
  if (thread_ == nullptr) return;
  // The thread's own state outlives this object, so a thread that is not
  // waited for finishes on its own.
  if (!no_wait_ && thread_->GetId() != GetCurrentThreadId()) thread_->Join();
}

bool ThreadImpl::Start(Common::ThreadRoutine routine, void* argument) {
  // The new thread object is made first: a failed start keeps the old one.
  auto started = std::make_unique<Common::Thread>(routine, argument);
  thread_ = std::move(started);
  return true;
}

void ThreadImpl::Join() {
  if (thread_ != nullptr) thread_->Join();
}

bool ThreadImpl::Stop(std::uint32_t ms) {
  if (thread_ == nullptr) return true;
  if (thread_->IsFinished(no_wait_ ? 0 : ms)) return true;
  // Forced termination does not exist here; Terminate says so.
  return thread_->Terminate();
}

std::uint32_t ThreadImpl::GetId() { return thread_ == nullptr ? 0 : thread_->GetId(); }

void ThreadImpl::SetPriority(int level) {
  if (thread_ == nullptr) return;
  switch (level) {
    case Common::kPriorityIdle:
    case Common::kPriorityBelowNormal:
    case Common::kPriorityAboveNormal:
      thread_->SetPriority(level);
      break;
    default:
      thread_->SetPriority(Common::kPriorityNormal);
      break;
  }
}

}  // namespace Processor
