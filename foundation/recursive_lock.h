// A recursive lock whose kernel event exists only while there is contention.
//
// Without contention Lock and Unlock are a single atomic add each. The first
// thread that must wait creates the auto-reset wake-up event, and an Unlock
// that finds someone waiting sets it once. With CloseEventWhenIdle the event is
// closed again each time the lock is taken uncontended, so a process-lifetime
// lock leaves no open handle behind at exit.
//
//   static Common::RecursiveLock lock;
//   lock.Lock(); ... lock.Lock(); ... lock.Unlock(); lock.Unlock();
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/non_copyable.h"
#include "platform/win32/kernel/types.h"

namespace Common {

class RecursiveLock : public NonCopyable {
 public:
  RecursiveLock() = default;
  ~RecursiveLock() override;

  void Lock();
  void Unlock();
  void CloseEventWhenIdle();

  // The wake-up event, or null when none exists (for tests of the idle
  // release).
  HANDLE EventForTesting() const;

 private:
  HANDLE GetEvent();
  void ReleaseEventIfIdle();

  std::atomic<std::int32_t> lock_count_{0};  // threads holding or waiting
  std::int32_t recursion_ = 0;               // the owner's depth; owner only
  std::atomic<std::uint32_t> owner_{0};
  std::atomic<HANDLE> event_{nullptr};       // null, kReleasing, or the event
  bool release_when_idle_ = false;           // changed and read under the lock
};

}  // namespace Common
