// Events, semaphores and mutexes.
//
// Events are manual- or auto-reset; semaphores count up to their maximum;
// mutexes are owned recursively by one thread and are abandoned when their
// owner ends (WAIT_ABANDONED for the next waiter). Unnamed objects live in
// this process. Named ones live in the machine's namespace, shared by every
// process under the system root (shared_object_space.h): a second creation
// of a name opens the object, with ERROR_ALREADY_EXISTS, keeping its kind,
// state and parameters; a name held by an object of another kind fails with
// ERROR_INVALID_HANDLE; opening a name no live object holds fails with
// ERROR_FILE_NOT_FOUND. An object lives while some process holds a handle of
// it (or, for a mutex, while a thread owns it). A mutex whose owner process
// is killed is abandoned as when its owner thread ends.
//
// "Global\" names the machine's namespace; "Local\" and bare names the
// session's own, which for a service (session 0) is the global one. A name
// holds no further backslash (ERROR_PATH_NOT_FOUND). Security attributes and
// the access asked of an open are accepted and not enforced.
//
//   HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"Global\\ServiceUp");
//   // in another process:
//   HANDLE seen = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\ServiceUp");
//   WaitForSingleObject(seen, INFINITE);
#pragma once

#include <memory>
#include <string>

#include "platform/win32/kernel/access_rights.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/waitable.h"

inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
HANDLE WINAPI OpenEventW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
HANDLE WINAPI OpenEventA(DWORD desired_access, BOOL inherit_handle, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                               LPCWSTR name);
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                               LPCSTR name);
HANDLE WINAPI OpenSemaphoreW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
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

// An unnamed mutex of this process.
class MutexObject : public WaitableObject, public OwnableObject, public std::enable_shared_from_this<MutexObject> {
 public:
  const char* KindName() const override { return "Mutex"; }

  bool Ready(DWORD tid) const override;
  bool Acquire(DWORD tid, bool* abandoned) override;
  void Unacquire(DWORD tid) override;
  void AbandonBy(DWORD tid) override;

  // With the dispatcher's lock held.
  DWORD Release(DWORD tid);  // 0, or ERROR_NOT_OWNER

 private:
  DWORD owner_ = 0;
  DWORD recursion_ = 0;
  bool abandoned_ = false;
  bool taken_abandoned_ = false;  // what the last acquisition found, for Unacquire
};

}  // namespace platform
