// The recursive lock with a lazily made wake-up event.
#include "foundation/recursive_lock.h"

#include "platform/win32/modules/win32.h"

namespace Common {
namespace {
// A thread whose addition brings lock_count_ to 1 owns the lock at once; any other thread except
// the owner sleeps on the event. The final Unlock sets that auto-reset event, which lets one
// waiter in. kReleasing in event_ holds other threads off while the owner decides whether to close
// the handle.
HANDLE const kReleasing = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}  // namespace

RecursiveLock::~RecursiveLock() {
  HANDLE event = event_.load();
  if (event != nullptr && event != kReleasing) CloseHandle(event);
}

HANDLE RecursiveLock::GetEvent() {
  for (;;) {
    HANDLE event = event_.load();
    if (event == kReleasing) {
      ::Sleep(0);
      continue;
    }
    if (event != nullptr) return event;
    HANDLE made = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE expected = nullptr;
    if (event_.compare_exchange_strong(expected, made)) return made;
    // Another thread installed one first (or it is being released): use that.
    CloseHandle(made);
  }
}

void RecursiveLock::ReleaseEventIfIdle() {
  HANDLE old = event_.exchange(kReleasing);
  // lock_count_ includes nested holds, so only a count above the owner's depth shows a waiter: two
  // holds and one waiter give 3 > 2, and the event stays.
  if (lock_count_.load() > recursion_) {
    event_.store(old);  // somebody waits on it
    return;
  }
  event_.store(nullptr);
  if (old != nullptr && old != kReleasing) CloseHandle(old);
}

void RecursiveLock::Lock() {
  std::uint32_t self = GetCurrentThreadId();
  if (lock_count_.fetch_add(1) + 1 == 1) {
    recursion_ = 1;
    owner_.exchange(self);
  } else if (owner_.load() == self) {
    ++recursion_;
  } else {
    WaitForSingleObject(GetEvent(), INFINITE);
    recursion_ = 1;
    owner_.exchange(self);
  }
  if (release_when_idle_) ReleaseEventIfIdle();
}

void RecursiveLock::Unlock() {
  if (--recursion_ > 0) {
    lock_count_.fetch_sub(1);
    return;
  }
  // Clear the owner before the count drops; afterwards this could wipe the id of a new owner.
  owner_.exchange(0);
  if (lock_count_.fetch_sub(1) - 1 <= 0) return;
  SetEvent(GetEvent());
}

void RecursiveLock::CloseEventWhenIdle() {
  Lock();
  release_when_idle_ = true;
  ReleaseEventIfIdle();
  Unlock();
}

HANDLE RecursiveLock::EventForTesting() const {
  HANDLE event = event_.load();
  return event == kReleasing ? nullptr : event;
}

}  // namespace Common
