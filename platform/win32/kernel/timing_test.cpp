/*
 * Runs the time functions on the virtual clock, where a Sleep must move the tick count, the system
 * time and the run-time library's seconds by the same amount. The second test compares
 * GetLocalTime with gmtime_r applied to the system time plus a zone's offset. Both tests switch
 * virtual time on first and off at the end, and the second also puts the UTC zone back.
 */
#include "platform/win32/kernel/timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/base/clock.h"
#include "platform/win32/kernel/time_zone.h"

namespace platform {
namespace {

TEST(TimingTest, Win32TimeFollowsTheVirtualClock) {
  SetVirtualTimeForTesting(true);
  ULONGLONG t0 = GetTickCount64();
  FILETIME f0, f1;
  GetSystemTimeAsFileTime(&f0);
  Sleep(30000);
  GetSystemTimeAsFileTime(&f1);
  EXPECT_EQ(GetTickCount64() - t0, 30000u);
  // Subtracting as DWORD keeps the difference right even if the 32-bit count wraps between the
  // readings.
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(t0)), 30000u);
  auto as64 = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  // 30000 ms times 10000 units of 100 ns.
  EXPECT_EQ(as64(f1) - as64(f0), 300000000u);
  // The run-time library's seconds since 1970 move with it.
  __time64_t stored = 0;
  const __time64_t s0 = _time64(&stored);
  EXPECT_EQ(stored, s0);
  EXPECT_EQ(s0, static_cast<__time64_t>((as64(f1) - 116444736000000000ULL) / 10000000u));
  Sleep(90000);
  // A whole number of seconds leaves the fraction alone, so the truncated values differ by exactly
  // 90.
  EXPECT_EQ(_time64(nullptr) - s0, 90);
  SetVirtualTimeForTesting(false);
  // Back on the real clock, the two readings may fall on either side of a second, hence the
  // tolerance.
  EXPECT_LE(std::abs(_time64(nullptr) - static_cast<__time64_t>(std::time(nullptr))), 2);
}

TEST(TimingTest, LocalTimeIsTheWallClockInTheMachinesZone) {
  SetVirtualTimeForTesting(true);
  struct Case {
    const char* name;
    LONG bias, standard_bias;
    DWORD in_effect;
    // Biases are minutes to subtract from UTC: -120 gives 7200 s, and 300 + 30 gives -19800 s.
    long long offset_seconds;
  } cases[] = {{"UTC", 0, 0, TIME_ZONE_ID_UNKNOWN, 0},
               {"two hours east", -120, 0, TIME_ZONE_ID_STANDARD, 7200},
               {"five and a half hours west with a standard bias", 300, 30, TIME_ZONE_ID_STANDARD, -19800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = c.bias;
    zone.StandardBias = c.standard_bias;
    SetTimeZoneForTesting(zone, c.in_effect);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    std::time_t seconds = static_cast<std::time_t>(ticks / 10000000ULL - 11644473600ULL + c.offset_seconds);
    std::tm expected{};
    gmtime_r(&seconds, &expected);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(expected.tm_year + 1900, local.wYear);
    EXPECT_EQ(expected.tm_mon + 1, local.wMonth);
    EXPECT_EQ(expected.tm_mday, local.wDay);
    EXPECT_EQ(expected.tm_wday, local.wDayOfWeek);
    EXPECT_EQ(expected.tm_hour, local.wHour);
    EXPECT_EQ(expected.tm_min, local.wMinute);
    EXPECT_EQ(expected.tm_sec, local.wSecond);
    EXPECT_EQ(ticks / 10000 % 1000, local.wMilliseconds);
  }
  SetUtcTimeZoneForTesting();
  SetVirtualTimeForTesting(false);
}

}  // namespace
}  // namespace platform
