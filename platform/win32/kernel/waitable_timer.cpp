// Waitable timers over the layer's clock.
#include "platform/win32/kernel/waitable_timer.h"

#include <memory>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/waitable.h"

namespace platform {
namespace {

constexpr std::uint64_t kNotDue = ~std::uint64_t{0};

// Its state is guarded by the dispatcher's lock, as every waitable object's.
class TimerObject : public WaitableObject {
 public:
  explicit TimerObject(bool manual) : manual_(manual) {}
  const char* KindName() const override { return "Timer"; }

  bool Ready(DWORD) const override { return signalled_ || (due_ms_ != kNotDue && MonotonicMs() >= due_ms_); }
  bool Acquire(DWORD, bool*) override {
    if (due_ms_ != kNotDue && MonotonicMs() >= due_ms_) {
      due_ms_ = kNotDue;
      signalled_ = true;
    }
    if (!manual_) signalled_ = false;
    return true;
  }
  void Unacquire(DWORD) override {
    if (!manual_) signalled_ = true;
  }
  // Nothing tells a blocked wait in real time that the due time has come,
  // so it looks again at short intervals while the timer is pending.
  bool NeedsPolling() const override { return due_ms_ != kNotDue; }

  void Set(std::uint64_t due_ms) {
    signalled_ = false;
    due_ms_ = due_ms;
  }
  void Cancel() {
    if (due_ms_ != kNotDue && MonotonicMs() >= due_ms_) signalled_ = true;
    due_ms_ = kNotDue;
  }

 private:
  const bool manual_;
  bool signalled_ = false;
  std::uint64_t due_ms_ = kNotDue;
};

std::shared_ptr<TimerObject> LookupTimer(HANDLE timer) { return HandleTable::Instance().LookupAs<TimerObject>(timer); }

// The due time as a reading of the layer's clock.
std::uint64_t DueMs(const LARGE_INTEGER& due) {
  std::uint64_t now = MonotonicMs();
  if (due.QuadPart < 0) {
    // Relative, in 100 ns units; rounded up so that it never fires early.
    std::uint64_t ticks = static_cast<std::uint64_t>(-(due.QuadPart + 1)) + 1;
    return now + (ticks + 9999) / 10000;
  }
  std::uint64_t wall = WallTimeFileTime();
  std::uint64_t absolute = static_cast<std::uint64_t>(due.QuadPart);
  return absolute <= wall ? now : now + (absolute - wall + 9999) / 10000;
}

}  // namespace
}  // namespace platform

HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, LPCWSTR name) {
  using namespace platform;
  if (auto fault = CheckFault("CreateWaitableTimerW")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (name != nullptr && name[0] != 0) {
    SetLastErrorInternal(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastErrorInternal(0);
  return HandleTable::Instance().Insert(std::make_shared<TimerObject>(manual_reset != FALSE));
}

BOOL WINAPI SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period, PTIMERAPCROUTINE completion,
                             LPVOID, BOOL) {
  using namespace platform;
  if (auto fault = CheckFault("SetWaitableTimer")) return Fail(*fault);
  auto object = LookupTimer(timer);
  if (!object) return FALSE;
  if (due_time == nullptr || period < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (period != 0 || completion != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  std::uint64_t due = DueMs(*due_time);
  std::lock_guard lock(TheDispatcher().mutex);
  object->Set(due);
  NotifyWaiters();
  return TRUE;
}

BOOL WINAPI CancelWaitableTimer(HANDLE timer) {
  using namespace platform;
  auto object = LookupTimer(timer);
  if (!object) return FALSE;
  std::lock_guard lock(TheDispatcher().mutex);
  object->Cancel();
  return TRUE;
}
