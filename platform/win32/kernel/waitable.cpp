// The wait functions over the layer's waitable kernel objects.
#include "platform/win32/kernel/waitable.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/shared_object_space.h"
#include "platform/win32/kernel/thread.h"

namespace platform {

namespace {
// How often a blocked wait looks again at an object that another process
// holds (a named mutex): no notification crosses processes.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* GenerationWord(Dispatcher& d) { return reinterpret_cast<std::uint32_t*>(&d.generation); }

// With the dispatcher's lock held.
void WakeDispatcherWaiters(Dispatcher& d) {
  d.changed.notify_all();
  d.generation.fetch_add(1);
  if (d.futex_waiters.load() != 0) WakeFutexWord(GenerationWord(d), false);
}

}  // namespace

Dispatcher& TheDispatcher() {
  static Dispatcher* dispatcher = [] {
    // Never destroyed: waits can still run on threads that outlive the
    // statics at process exit.
    auto* d = new Dispatcher;
    RegisterClockWaiter([d] {
      std::lock_guard lock(d->mutex);
      WakeDispatcherWaiters(*d);
    });
    return d;
  }();
  return *dispatcher;
}

void NotifyWaiters() { WakeDispatcherWaiters(TheDispatcher()); }

std::shared_ptr<WaitableObject> LookupWaitable(HANDLE handle) {
  if (handle == GetCurrentThread()) return CurrentThreadObject();
  return HandleTable::Instance().LookupAs<WaitableObject>(handle);
}

namespace {

// Tries to satisfy the wait at once; the dispatcher's lock is held. Returns
// the wait's result, or WAIT_TIMEOUT when it cannot be satisfied yet.
DWORD TrySatisfy(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool wait_all, DWORD tid) {
  const DWORD count = static_cast<DWORD>(objects.size());
  if (!wait_all) {
    for (DWORD i = 0; i < count; ++i) {
      if (!objects[i]->Ready(tid)) continue;
      bool abandoned = false;
      if (!objects[i]->Acquire(tid, &abandoned)) continue;
      return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
    }
    return WAIT_TIMEOUT;
  }
  for (const auto& object : objects) {
    if (!object->Ready(tid)) return WAIT_TIMEOUT;
  }
  // Everything is ready; take it all, or nothing.
  DWORD first_abandoned = count;
  for (DWORD i = 0; i < count; ++i) {
    bool abandoned = false;
    if (!objects[i]->Acquire(tid, &abandoned)) {
      while (i-- > 0) objects[i]->Unacquire(tid);
      return WAIT_TIMEOUT;
    }
    if (abandoned && first_abandoned == count) first_abandoned = i;
  }
  return first_abandoned < count ? WAIT_ABANDONED_0 + first_abandoned : WAIT_OBJECT_0;
}

// A wait that takes part in named objects of other processes: each look is
// made under the dispatcher's lock and the spaces' table locks (in a fixed
// order), and the blocking is one futex wait on this process's change word,
// the spaces' change counters and the lock words the objects name.
DWORD WaitAcrossProcesses(FaultName function, const std::vector<std::shared_ptr<WaitableObject>>& objects,
                          bool wait_all, DWORD milliseconds, const std::vector<SharedObjectSpace*>& spaces,
                          bool polling) {
  const DWORD tid = GetCurrentThreadId();
  const bool finite = milliseconds != INFINITE;
  const std::uint64_t deadline = finite ? MonotonicMs() + milliseconds : 0;
  Dispatcher& d = TheDispatcher();
  std::optional<BlockedCall> blocked;
  for (;;) {
    std::vector<FutexWord> words;
    std::optional<std::uint64_t> timeout_ms;
    {
      std::unique_lock lock(d.mutex);
      std::vector<std::unique_ptr<SharedObjectSpace::Guard>> guards;
      for (SharedObjectSpace* space : spaces) guards.push_back(std::make_unique<SharedObjectSpace::Guard>(*space));
      DWORD result = TrySatisfy(objects, wait_all, tid);
      if (result != WAIT_TIMEOUT) {
        NotifyWaiters();
        return result;
      }
      if (finite) {
        std::uint64_t now = MonotonicMs();
        if (now >= deadline) return WAIT_TIMEOUT;
        if (IsVirtualTime()) {
          guards.clear();
          lock.unlock();
          AdvanceClockForTesting(deadline - now);
          continue;
        }
        timeout_ms = deadline - now;
      }
      const auto poll_ms = static_cast<std::uint64_t>(kPollInterval.count());
      if (polling && (!timeout_ms || *timeout_ms > poll_ms)) timeout_ms = poll_ms;
      d.futex_waiters.fetch_add(1);
      words.push_back(FutexWord{GenerationWord(d), d.generation.load(), false});
      for (SharedObjectSpace* space : spaces) words.push_back(space->EnterWait());
      for (const auto& object : objects) object->AddWakeWords(tid, &words);
      if (!blocked) blocked.emplace(function);
    }
    WaitOnFutexWords(words, timeout_ms);
    d.futex_waiters.fetch_sub(1);
    for (SharedObjectSpace* space : spaces) space->LeaveWait();
  }
}

DWORD Wait(FaultName function, const std::vector<std::shared_ptr<WaitableObject>>& objects, bool wait_all,
           DWORD milliseconds) {
  const DWORD tid = GetCurrentThreadId();
  const bool finite = milliseconds != INFINITE;
  const std::uint64_t deadline = finite ? MonotonicMs() + milliseconds : 0;
  bool polling = false;
  std::vector<SharedObjectSpace*> spaces;
  for (const auto& object : objects) {
    polling = polling || object->NeedsPolling();
    SharedObjectSpace* space = object->SharedSpace();
    if (space != nullptr && std::find(spaces.begin(), spaces.end(), space) == spaces.end()) spaces.push_back(space);
  }
  if (!spaces.empty()) {
    std::sort(spaces.begin(), spaces.end());
    return WaitAcrossProcesses(function, objects, wait_all, milliseconds, spaces, polling);
  }

  Dispatcher& d = TheDispatcher();
  std::unique_lock lock(d.mutex);
  std::optional<BlockedCall> blocked;
  for (;;) {
    DWORD result = TrySatisfy(objects, wait_all, tid);
    if (result != WAIT_TIMEOUT) {
      NotifyWaiters();  // a taken mutex or semaphore count changes others' view
      return result;
    }
    if (!finite) {
      if (!blocked) blocked.emplace(function);
      if (polling) {
        d.changed.wait_for(lock, kPollInterval);
      } else {
        d.changed.wait(lock);
      }
      continue;
    }
    std::uint64_t now = MonotonicMs();
    if (now >= deadline) return WAIT_TIMEOUT;
    if (IsVirtualTime()) {
      // The time-out passes at once; the advance wakes other waiters whose
      // deadlines it reaches, so it runs without the dispatcher's lock.
      lock.unlock();
      AdvanceClockForTesting(deadline - now);
      lock.lock();
      continue;
    }
    auto left = std::chrono::milliseconds(deadline - now);
    if (!blocked) blocked.emplace(function);
    d.changed.wait_for(lock, polling && left > kPollInterval ? kPollInterval : left);
  }
}


DWORD WaitForHandles(FaultName name, DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (auto fault = CheckFault(name)) {
    SetLastErrorInternal(*fault);
    return WAIT_FAILED;
  }
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<WaitableObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupWaitable(handles[i]);
    if (!object) {
      SetLastErrorInternal(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (wait_all) {
      // Windows refuses to wait for all of a list that names one object twice.
      for (const auto& earlier : objects) {
        if (earlier == object) {
          SetLastErrorInternal(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects.push_back(std::move(object));
  }
  return Wait(name, objects, wait_all != FALSE, milliseconds);
}

}  // namespace
}  // namespace platform

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return platform::WaitForHandles("WaitForSingleObject", 1, &handle, FALSE, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  return platform::WaitForHandles("WaitForMultipleObjects", count, handles, wait_all, milliseconds);
}
