// Tick counts, sleeping and system time, through the layer's clock.
#pragma once

#include "platform/win32/kernel/types.h"

DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();
void WINAPI Sleep(DWORD milliseconds);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME system_time);

// The run-time library's wall time: whole seconds since 1970-01-01 UTC,
// also stored through `seconds` when it is not null.
using __time64_t = long long;
__time64_t _time64(__time64_t* seconds);
