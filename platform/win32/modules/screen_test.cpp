// The display monitors: one of the screen's size by default, those a test
// sets otherwise, and the monitor query's refusals.
#include "platform/win32/modules/screen.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Checks the monitor list through the public Win32 calls: what the enumeration hands to a
// callback, and what the query then tells about each handle. A test sets the monitors, runs
// EnumDisplayMonitors with Collect gathering the handles into a Seen, and puts those handles to
// GetMonitorInfoA. The monitor list and the screen size outlive a single test, so TearDown puts
// the defaults back before the base class's own teardown.
class ScreenTest : public testing::PlatformTest {
 protected:
  void TearDown() override {
    SetMonitorsForTesting({});
    SetScreenSizeForTesting(1280, 1024);
    PlatformTest::TearDown();
  }

  struct Seen {
    std::vector<HMONITOR> monitors;
    // The count of monitors at which Collect answers FALSE. 0 never matches, since the count is at
    // least 1 when compared, so the enumeration then runs to its end.
    int stop_after = 0;
  };
  static BOOL CALLBACK Collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* seen = reinterpret_cast<Seen*>(data);
    seen->monitors.push_back(monitor);
    return static_cast<int>(seen->monitors.size()) != seen->stop_after;
  }
};

TEST_F(ScreenTest, MonitorsInOrderWithTheirRectangles) {
  struct Case {
    std::vector<RECT> set;
    std::vector<RECT> seen;
  };
  const Case cases[] = {
      {{}, {{0, 0, 1280, 1024}}},
      {{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}, {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}},
  };
  for (const Case& c : cases) {
    SetMonitorsForTesting(c.set);
    Seen seen;
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<LPARAM>(&seen)));
    ASSERT_EQ(seen.monitors.size(), c.seen.size());
    for (std::size_t i = 0; i < c.seen.size(); ++i) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      ASSERT_TRUE(GetMonitorInfoA(seen.monitors[i], &info));
      EXPECT_EQ(info.rcMonitor.left, c.seen[i].left);
      EXPECT_EQ(info.rcMonitor.right, c.seen[i].right);
      EXPECT_EQ(info.rcMonitor.bottom, c.seen[i].bottom);
      EXPECT_EQ(info.dwFlags, i == 0 ? MONITORINFOF_PRIMARY : 0u);
    }
  }
}

TEST_F(ScreenTest, EnumerationStopsAndQueriesRefuse) {
  SetMonitorsForTesting({{0, 0, 100, 100}, {100, 0, 200, 100}, {200, 0, 300, 100}});
  Seen seen;
  seen.stop_after = 2;
  EXPECT_TRUE(EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<LPARAM>(&seen)));
  EXPECT_EQ(seen.monitors.size(), 2u);
  RECT clip{0, 0, 10, 10};
  // The data is 0 here, so Collect would write through a null pointer if it were called: the
  // refusal has to come before the first callback.
  EXPECT_FALSE(EnumDisplayMonitors(nullptr, &clip, &Collect, 0));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);

  MONITORINFO info{};
  info.cbSize = sizeof info - 1;
  EXPECT_FALSE(GetMonitorInfoA(seen.monitors[0], &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The size is made right again so that the next refusal can come only from the handle.
  info.cbSize = sizeof info;
  EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(std::uintptr_t{4}), &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MONITOR_HANDLE);
  ScopedFault fault("GetMonitorInfoA", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(GetMonitorInfoA(seen.monitors[0], &info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
}  // namespace platform
