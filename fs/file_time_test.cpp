// Tests of the conversions between file times and milliseconds.
#include "fs/file_time.h"

#include <gtest/gtest.h>

#include "fs/fs_test_support.h"
#include "platform/base/fault.h"
#include "platform/win32/modules/win32.h"

namespace {

// Checks both directions of the conversion and the cached null date by feeding in tick counts
// whose milliseconds are known. The cache outlives a single test, so the fixture drops it before
// and after each one. The zone test also drops it after each zone change, because the next
// conversion is what reads the zone.
constexpr std::uint64_t kDos1980Utc = 119600064000000000ULL;

FILETIME Ticks(std::uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

class FileTimeTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    ResetNullDateForTesting();
  }
  // The zone goes back to UTC before the cache is dropped, so a later conversion cannot keep a
  // null date from this test's zone.
  void TearDown() override {
    platform::SetUtcTimeZoneForTesting();
    ResetNullDateForTesting();
    FsTest::TearDown();
  }
};

TEST_F(FileTimeTest, ConvertsTicksToMillisecondsSince1970) {
  EXPECT_EQ(FileTimeToMilliseconds(Ticks(0)), 0);
  EXPECT_EQ(FileTimeToMilliseconds(Ticks(116444736000000000ULL)), 0);  // 1970 itself
  EXPECT_EQ(FileTimeToMilliseconds(Ticks(116444736000000000ULL + 12345678)), 1234);
  EXPECT_EQ(FileTimeToMilliseconds(Ticks(132539328000000000ULL)), 1609459200000);  // 2021-01-01
  EXPECT_EQ(FileTimeToMilliseconds(Ticks(kDos1980Utc)), 0);
  // One millisecond past the null date is an ordinary time: only the exact tick value becomes 0.
  EXPECT_EQ(FileTimeToMilliseconds(Ticks(kDos1980Utc + 10000)), 315532800001);
}

TEST_F(FileTimeTest, DosNullDateFollowsTheZoneInEffect) {
  struct Case {
    const char* name;
    DWORD in_effect;
    bool fail;
    std::int64_t bias_minutes;  // expected total bias
  };
  const Case cases[] = {
      {"standard", TIME_ZONE_ID_STANDARD, false, -60 + 0},
      {"daylight", TIME_ZONE_ID_DAYLIGHT, false, -60 - 60},
      {"unknown", TIME_ZONE_ID_UNKNOWN, false, -60},
      {"call fails", TIME_ZONE_ID_STANDARD, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = -60;
    zone.StandardBias = 0;
    zone.DaylightBias = -60;
    platform::SetTimeZoneForTesting(zone, c.in_effect);
    ResetNullDateForTesting();
    if (c.fail) platform::InjectFaultForTesting("GetTimeZoneInformation", ERROR_INVALID_PARAMETER);
    // A bias of -60 minutes moves the null date by -60 * 60 * 10000000 = -36000000000 ticks, one
    // hour earlier in UTC.
    std::uint64_t local_1980 = kDos1980Utc + c.bias_minutes * 60 * 10000000LL;
    EXPECT_EQ(FileTimeToMilliseconds(Ticks(local_1980)), 0);
    // With a total bias of 0, 1980 UTC is itself the null date and would give 0.
    if (c.bias_minutes != 0) {
      EXPECT_NE(FileTimeToMilliseconds(Ticks(kDos1980Utc)), 0);
    }
    platform::ClearFaultsForTesting();
  }
}

TEST_F(FileTimeTest, MillisecondsBackToFileTime) {
  FILETIME zero = FileZ::MillisecondsToFileTime(0);
  EXPECT_EQ(zero.dwLowDateTime | zero.dwHighDateTime, 0u);
  FILETIME t = FileZ::MillisecondsToFileTime(1609459200000);
  EXPECT_EQ((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime, 132539328000000000ULL);
  EXPECT_EQ(FileTimeToMilliseconds(FileZ::MillisecondsToFileTime(1234567890123)), 1234567890123);
}

}  // namespace
