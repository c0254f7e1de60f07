// Threads over std::thread, with Windows ids, exit codes and abandonment.
#include "platform/win32/kernel/thread.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/system_info.h"

namespace platform {

namespace {

// Runs each created thread as a detached std::thread paired with a ThreadObject in the handle
// table. StartThread makes the object and handle, then the new thread sets up its ThreadExit,
// waits until its suspend count is 0 and runs the routine. The ThreadExit destructor publishes the
// result: it abandons owned mutexes, marks the object finished and wakes waiters. The object's
// changing state is shared under the dispatcher's lock, while the id, the exit record and the list
// of owned mutexes are thread-local and need none.
std::atomic<DWORD> g_next_thread_id{0x1000};
// 0 means no id has been given yet; ids are handed out from 0x1000 up.
thread_local DWORD t_thread_id = 0;

DWORD NewThreadId() { return g_next_thread_id.fetch_add(4); }

// Lives as the first thread-local object of a thread the layer knows, so it is
// destroyed after every thread-local object made later on that thread: only
// then does the thread count as ended, with its mutexes abandoned.
struct ThreadExit {
  // Stays null on a thread not started here until CurrentThreadObject fills it in; the destructor
  // then falls back on t_thread_id.
  std::shared_ptr<ThreadObject> self;
  DWORD exit_code = 0;
  std::vector<std::shared_ptr<OwnableObject>> owned;

  ~ThreadExit() {
    // Dropped once the dispatcher's lock is released: a named mutex's last
    // reference takes its space's lock as it goes.
    std::vector<std::shared_ptr<OwnableObject>> abandoned = std::move(owned);
    Dispatcher& d = TheDispatcher();
    std::lock_guard lock(d.mutex);
    // Abandoning and finishing happen under one hold of the lock, so a waiter that sees the thread
    // ended also finds its mutexes abandoned and its exit code in place.
    for (auto& mutex : abandoned) mutex->AbandonBy(self ? self->id() : t_thread_id);
    if (self) {
      self->finished_ = true;
      self->exit_code_ = exit_code;
    }
    NotifyWaiters();
  }
};

// The record is constructed at a thread's first call, and that moment fixes its place in the order
// of thread-local destruction.
ThreadExit& CurrentThreadExit() {
  thread_local ThreadExit exit;
  return exit;
}

}  // namespace

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  ThreadExit& exit = CurrentThreadExit();
  if (!exit.self) exit.self = std::make_shared<ThreadObject>(GetCurrentThreadId());
  return exit.self;
}

// The pseudo handle is tested before the table because it means a different object on each calling
// thread.
std::shared_ptr<ThreadObject> LookupThread(HANDLE handle) {
  if (handle == GetCurrentThread()) return CurrentThreadObject();
  return HandleTable::Instance().LookupAs<ThreadObject>(handle);
}

void NoteMutexOwned(std::shared_ptr<OwnableObject> mutex) { CurrentThreadExit().owned.push_back(std::move(mutex)); }

// Matches by address; a mutex that is not in the list changes nothing.
void NoteMutexReleased(const OwnableObject* mutex) {
  auto& owned = CurrentThreadExit().owned;
  std::erase_if(owned, [mutex](const std::shared_ptr<OwnableObject>& o) { return o.get() == mutex; });
}

namespace {

// Starts a thread running `routine`, held before it until resumed when
// `suspended`; the handle, or null with the last error.
HANDLE StartThread(std::function<DWORD()> routine, bool suspended, LPDWORD thread_id) {
  auto object = std::make_shared<ThreadObject>(NewThreadId());
  // Set before the object is shared with the table or the new thread, so no lock is needed.
  object->suspend_count_ = suspended ? 1 : 0;
  HANDLE handle = HandleTable::Instance().Insert(object);
  try {
    // The lambda holds its own reference, so the object outlives the closing of every handle while
    // the thread runs.
    std::thread([object, routine = std::move(routine)] {
      ThreadExit& exit = CurrentThreadExit();  // first, so it is destroyed last
      t_thread_id = object->id();
      exit.self = object;
      {
        Dispatcher& d = TheDispatcher();
        std::unique_lock lock(d.mutex);
        // Passes at once for a count of 0. Otherwise the lock is released while waiting, which
        // lets ResumeThread lower the count and notify.
        d.changed.wait(lock, [&] { return object->suspend_count_ == 0; });
      }
      // Kept in the thread-local record for now: GetExitCodeThread goes on answering STILL_ACTIVE
      // until the destructor copies it to the object.
      exit.exit_code = routine();
    }).detach();
  } catch (const std::system_error&) {
    // The handle went into the table before the start was tried, so a failed start has to take it
    // out again.
    HandleTable::Instance().Remove(handle);
    SetLastErrorInternal(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The new thread may already be running here, so its routine cannot count on this value having
  // been written.
  if (thread_id != nullptr) *thread_id = object->id();
  return handle;
}

bool ValidPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace platform

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security_attributes, SIZE_T stack_size,
                           LPTHREAD_START_ROUTINE start_address, LPVOID parameter, DWORD creation_flags,
                           LPDWORD thread_id) {
  (void)security_attributes;
  (void)stack_size;
  using namespace platform;
  if (auto fault = CheckFault("CreateThread")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  if (start_address == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return StartThread([start_address, parameter] { return start_address(parameter); },
                     (creation_flags & CREATE_SUSPENDED) != 0, thread_id);
}

std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start_address)(void*),
                              void* argument, unsigned init_flag, unsigned* thread_address) {
  (void)security;
  (void)stack_size;
  using namespace platform;
  if (auto fault = CheckFault("_beginthreadex")) {
    errno = static_cast<int>(*fault);
    return 0;
  }
  if (start_address == nullptr) {
    errno = EINVAL;
    return 0;
  }
  // A local DWORD receives the id, because StartThread takes an LPDWORD and the caller passes a
  // pointer to unsigned.
  DWORD id = 0;
  HANDLE handle = StartThread([start_address, argument] { return start_address(argument); },
                              (init_flag & CREATE_SUSPENDED) != 0, &id);
  if (handle == nullptr) {
    errno = EAGAIN;
    return 0;
  }
  if (thread_address != nullptr) *thread_address = id;
  return reinterpret_cast<std::uintptr_t>(handle);
}

DWORD WINAPI GetCurrentThreadId() {
  using namespace platform;
  // Threads started here had their id set before their routine ran; others draw one at their first
  // call.
  if (t_thread_id == 0) t_thread_id = NewThreadId();
  return t_thread_id;
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  using namespace platform;
  if (auto fault = CheckFault("GetExitCodeThread")) return Fail(*fault);
  auto object = LookupThread(thread);
  if (!object) return FALSE;
  if (exit_code == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(TheDispatcher().mutex);
  *exit_code = object->exit_code_;
  return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE thread) {
  using namespace platform;
  constexpr DWORD kFailed = static_cast<DWORD>(-1);
  if (auto fault = CheckFault("ResumeThread")) {
    SetLastErrorInternal(*fault);
    return kFailed;
  }
  auto object = LookupThread(thread);
  if (!object) return kFailed;
  std::lock_guard lock(TheDispatcher().mutex);
  const DWORD previous = object->suspend_count_;
  // The hook runs before the count is lowered, so if it fails the count stays 1 and the thread
  // remains held.
  if (previous == 1) {
    DWORD error = 0;
    if (!object->Resumed(&error)) {
      SetLastErrorInternal(error);
      return kFailed;
    }
  }
  // A count of 0 is left alone, as lowering an unsigned 0 would wrap round and hold the thread.
  if (previous > 0) {
    --object->suspend_count_;
    NotifyWaiters();
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return previous;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  using namespace platform;
  if (auto fault = CheckFault("SetThreadPriority")) return Fail(*fault);
  auto object = LookupThread(thread);
  if (!object) return FALSE;
  if (!ValidPriority(priority)) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(TheDispatcher().mutex);
  // The priority is recorded for GetThreadPriority to read back; the host scheduler is not told.
  object->priority_ = priority;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
  using namespace platform;
  if (auto fault = CheckFault("GetThreadPriority")) {
    SetLastErrorInternal(*fault);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  auto object = LookupThread(thread);
  if (!object) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard lock(TheDispatcher().mutex);
  return object->priority_;
}

BOOL WINAPI SwitchToThread() {
  std::this_thread::yield();
  return TRUE;
}
