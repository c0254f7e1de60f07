// Events, semaphores and mutexes.
//
// Events are manual- or auto-reset; semaphores count up to their maximum;
// mutexes are owned recursively by one thread and are abandoned when their
// owner ends. A named mutex is one object per name in the process (a second
// CreateMutex of the name opens it, with ERROR_ALREADY_EXISTS) and excludes
// across processes too: its owner's process holds a lock on a file under the
// system root's "objects" folder, and a process that holds the mutex open
// holds a shared lock on a second file, so OpenMutexW finds a mutex that only
// another process has created. Another process ending while it owns the mutex
// releases it without the abandoned state (the lock file cannot tell).
// A named event is one object per name within the process (a second
// CreateEvent of the name opens it, with ERROR_ALREADY_EXISTS, keeping its
// type and state); other processes do not see it. Semaphores have no names
// here. Security attributes are accepted and not enforced.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/access_rights.h"
#include "platform/win32/types.h"
#include "platform/win32/waitable.h"

inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                               LPCWSTR name);
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                               LPCSTR name);
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count);

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
HANDLE WINAPI OpenMutexW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
BOOL WINAPI ReleaseMutex(HANDLE mutex);

// Critical sections are recursive, as on Windows. The structure holds the
// layer's lock, made by InitializeCriticalSection and freed by
// DeleteCriticalSection.
struct CRITICAL_SECTION {
  void* Lock;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

namespace platform {

class MutexObject : public WaitableObject, public std::enable_shared_from_this<MutexObject> {
 public:
  // Unnamed: both descriptors -1. Named: the owner-lock file and the
  // presence file, already holding its shared lock.
  MutexObject(std::u16string name, int owner_fd, int presence_fd);
  ~MutexObject() override;
  const char* KindName() const override { return "Mutex"; }

  bool Ready(DWORD tid) const override;
  bool Acquire(DWORD tid, bool* abandoned) override;
  void Unacquire(DWORD tid) override;
  bool NeedsPolling() const override { return owner_fd_ >= 0; }

  // With the dispatcher's lock held.
  DWORD Release(DWORD tid);  // 0, or ERROR_NOT_OWNER
  void AbandonBy(DWORD tid);
  const std::u16string& name() const { return name_; }

 private:
  const std::u16string name_;
  const int owner_fd_;
  const int presence_fd_;
  DWORD owner_ = 0;
  DWORD recursion_ = 0;
  bool abandoned_ = false;
  bool taken_abandoned_ = false;  // what the last acquisition found, for Unacquire
};

}  // namespace platform
