// A recursive lock that takes no kernel object until two threads contend.
//
// An uncontended Lock or Unlock is one atomic increment or decrement; only a
// thread that has to wait makes the wake-up event (an auto-reset event), and
// each Unlock with waiters signals it once. After CloseEventWhenIdle the lock
// closes its event again whenever it is taken with nobody waiting, so a lock
// that lives for the whole process holds no handle at its end.
//
//   static Common::RecursiveLock lock;
//   lock.Lock(); ... lock.Lock(); ... lock.Unlock(); lock.Unlock();
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/non_copyable.h"
#include "platform/win32/types.h"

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
