// Win32 time functions over the layer's clock.
#include "platform/win32/kernel/timing.h"

#include "platform/base/clock.h"

// The narrowing keeps the low 32 bits, so this count wraps to zero after 2^32 ms, about 49.7 days,
// while GetTickCount64 goes on.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(platform::MonotonicMs()); }
ULONGLONG WINAPI GetTickCount64() { return platform::MonotonicMs(); }
void WINAPI Sleep(DWORD milliseconds) { platform::SleepMs(milliseconds); }
void WINAPI GetSystemTimeAsFileTime(LPFILETIME system_time) {
  ULONGLONG t = platform::WallTimeFileTime();
  system_time->dwLowDateTime = static_cast<DWORD>(t);
  system_time->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

__time64_t _time64(__time64_t* seconds) {
  // WallTimeFileTime counts in 100 ns units, so 10000000 make a second; the integer division drops
  // the fraction.
  const __time64_t now =
      static_cast<__time64_t>((platform::WallTimeFileTime() - platform::kUnixEpochAsFileTime) / 10000000u);
  if (seconds != nullptr) *seconds = now;
  return now;
}
