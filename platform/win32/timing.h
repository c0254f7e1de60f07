// Tick counts, sleeping and system time, through the layer's clock.
#pragma once

#include "platform/win32/types.h"

DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();
void WINAPI Sleep(DWORD milliseconds);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME system_time);
