// Waitable kernel objects and the wait functions over them.
//
// Events, semaphores, mutexes and threads derive from WaitableObject. All of
// their states are guarded by one process-wide dispatcher lock, so a wait for
// several objects (all or any) sees one consistent picture and takes what it
// waits for atomically, as the Windows dispatcher does. Every state change
// wakes the waiters, which re-check their objects.
//
// Named objects live in a space shared with other processes
// (shared_object_space.h); a wait for them blocks until any process changes
// that space, or a mutex owner it waits for dies.
//
// Time-outs follow the layer's clock: in real time a wait blocks up to its
// time-out; in virtual time a wait whose objects are not signalled advances
// the clock to its deadline at once and times out, so a 30-second wait costs
// no real time. A signal that arrives while a wait blocks (INFINITE, or a
// real-time time-out) wakes it at once, and advancing the clock wakes every
// blocked wait to re-check its deadline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// WAIT_TIMEOUT (258) is in error_codes.h, where Windows keeps it too.

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

namespace platform {

class SharedObjectSpace;
struct FutexWord;

// The lock that guards the state of every waitable object of this process,
// and the signal that wakes waiters after a change. A wait that also waits
// for objects other processes share blocks on futex words instead of the
// condition; `generation` is this process's word, bumped by every change.
struct Dispatcher {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::uint32_t> generation{0};
  std::atomic<std::uint32_t> futex_waiters{0};
};
Dispatcher& TheDispatcher();

// Wakes every blocked wait; call with the dispatcher's lock held, after
// changing an object's state.
void NotifyWaiters();

class WaitableObject : public KernelObject {
 public:
  // Both run with the dispatcher's lock held, for the waiting thread `tid`.
  // Ready: a wait by this thread would be satisfied now.
  virtual bool Ready(DWORD tid) const = 0;
  // Takes what a satisfied wait takes (an auto-reset event's signal, a
  // semaphore's count, a mutex's ownership); called only when Ready. Sets
  // *abandoned when the object was a mutex left by a thread that ended.
  // False when the object could not be taken after all (a named mutex that
  // another process took meanwhile).
  virtual bool Acquire(DWORD tid, bool* abandoned) = 0;
  // Gives back what Acquire took, when a wait for all objects cannot take
  // every one of them.
  virtual void Unacquire(DWORD tid) = 0;
  // True when readiness depends on something outside this process (another
  // process's hold on a named mutex), which no notification reports; a
  // blocked wait then re-checks at short intervals.
  virtual bool NeedsPolling() const { return false; }
  // The cross-process space whose table lock guards this object's state (a
  // named object), or null. A wait holds that lock as well around Ready,
  // Acquire and Unacquire, and wakes on the space's changes.
  virtual SharedObjectSpace* SharedSpace() const { return nullptr; }
  // Words, besides the spaces' change counters, whose change may make the
  // object ready for `tid` (a mutex owner's lock word, which the kernel
  // changes when the owner dies); called with the locks held.
  virtual void AddWakeWords(DWORD tid, std::vector<FutexWord>* words) {
    (void)tid;
    (void)words;
  }
};

// The waitable object behind a handle, resolving the pseudo handle of the
// current thread; null with ERROR_INVALID_HANDLE for anything else.
std::shared_ptr<WaitableObject> LookupWaitable(HANDLE handle);

}  // namespace platform
