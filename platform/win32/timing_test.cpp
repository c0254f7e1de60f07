#include "platform/win32/timing.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"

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
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(t0)), 30000u);
  auto as64 = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  EXPECT_EQ(as64(f1) - as64(f0), 300000000u);
  SetVirtualTimeForTesting(false);
}

}  // namespace
}  // namespace platform
