// Threads: creation, identity, exit codes and priorities.
//
// A thread made by CreateThread (or the run-time library's _beginthreadex) is
// a kernel object in the one handle table; its handle is signalled when the
// thread has ended, after the thread's own clean-ups (thread-local
// destructors of the foundation among them) have run, as Windows signals a
// thread only after its detach notifications. Thread ids are multiples of four
// and never reused within the process. Threads the layer did not start (the
// main thread, a test's std::thread) get an id and a thread object on first
// use. A thread that ends while owning mutexes abandons them.
//
// A thread made with CREATE_SUSPENDED (and a process's primary thread made
// so) runs nothing until ResumeThread. There is no forced termination:
// TerminateThread and SuspendThread of a running thread are not served.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/kernel/system_info.h"  // GetCurrentThread
#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/waitable.h"

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security_attributes, SIZE_T stack_size,
                           LPTHREAD_START_ROUTINE start_address, LPVOID parameter, DWORD creation_flags,
                           LPDWORD thread_id);
DWORD WINAPI GetCurrentThreadId();
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
// The suspend count before the call (0 for a running thread), lowered by
// one; the thread runs when it reaches 0. (DWORD)-1 with the last error for
// a handle that is not a thread's.
DWORD WINAPI ResumeThread(HANDLE thread);
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
// Gives the rest of the time slice to another ready thread, in real time as
// in virtual time; TRUE when the host scheduler was asked to switch.
BOOL WINAPI SwitchToThread();
int WINAPI GetThreadPriority(HANDLE thread);

// The run-time library's thread start. Returns the thread handle, or 0 with
// errno set (EINVAL for a missing routine, EAGAIN when no thread can be made).
// An injected fault on "_beginthreadex" fails it with the fault's code as the
// errno value.
std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start_address)(void*),
                              void* argument, unsigned init_flag, unsigned* thread_address);

namespace platform {

class ThreadObject : public WaitableObject {
 public:
  explicit ThreadObject(DWORD id) : id_(id) {}
  const char* KindName() const override { return "Thread"; }
  bool Ready(DWORD) const override { return finished_; }
  bool Acquire(DWORD, bool*) override { return true; }
  void Unacquire(DWORD) override {}

  DWORD id() const { return id_; }
  // Called by ResumeThread, with the dispatcher's lock held, when the
  // suspend count reaches 0; false with *error when the thread cannot go on.
  virtual bool Resumed(DWORD* error) {
    (void)error;
    return true;
  }
  // Guarded by the dispatcher's lock.
  bool finished_ = false;
  DWORD exit_code_ = STILL_ACTIVE;
  int priority_ = THREAD_PRIORITY_NORMAL;
  DWORD suspend_count_ = 0;

 private:
  const DWORD id_;
};

// The calling thread's own thread object.
std::shared_ptr<ThreadObject> CurrentThreadObject();

// The thread object behind a thread handle or the pseudo handle; null with
// ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<ThreadObject> LookupThread(HANDLE handle);

// A mutex, which a thread owns; the thread abandons what it still owns when
// it ends.
class OwnableObject {
 public:
  virtual ~OwnableObject() = default;
  // On the ending owner's thread, with the dispatcher's lock held.
  virtual void AbandonBy(DWORD tid) = 0;
};

// Called by a mutex, on its owner's thread, when that thread becomes or stops
// being its owner. The thread keeps what it owns alive until it lets go, so a
// mutex whose handles are all closed is still abandoned when its owner ends.
// The caller of NoteMutexReleased holds a reference of its own.
void NoteMutexOwned(std::shared_ptr<OwnableObject> mutex);
void NoteMutexReleased(const OwnableObject* mutex);

}  // namespace platform
