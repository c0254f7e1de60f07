// Waitable timers: kernel objects that become signalled when the layer's
// clock reaches their due time.
//
//   HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
//   LARGE_INTEGER due;
//   due.QuadPart = -30000LL * 10000;        // 30 s from now, in 100 ns units
//   SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
//   HANDLE handles[2] = {work_done, timer};
//   WaitForMultipleObjects(2, handles, FALSE, INFINITE);   // whichever comes first
//
// A negative due time is relative to now, a positive one an absolute UTC
// FILETIME. A manual-reset timer stays signalled until it is set again; a
// synchronisation (auto-reset) timer releases one wait and is then
// non-signalled. CancelWaitableTimer stops a timer that is not yet due and
// leaves its signalled state as it is.
//
// The due time follows the layer's clock. In virtual time a timer fires once
// the clock has been moved to its due time (by a test, a Sleep or the
// time-out of some wait); a wait does not move the clock to a timer by
// itself, so a wait for "work done or the timer" still hears work that is
// done in real time. Only unnamed timers of this process are served (a name:
// ERROR_NOT_SUPPORTED), without periods or completion routines
// (ERROR_NOT_SUPPORTED for either).
#pragma once

#include "platform/win32/kernel/types.h"

using PTIMERAPCROUTINE = void(WINAPI*)(LPVOID argument, DWORD low, DWORD high);

HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, LPCWSTR name);
BOOL WINAPI SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period, PTIMERAPCROUTINE completion,
                             LPVOID argument, BOOL resume);
BOOL WINAPI CancelWaitableTimer(HANDLE timer);
