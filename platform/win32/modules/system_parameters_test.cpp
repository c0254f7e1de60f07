/*
 * Checks SystemParametersInfoW and SystemParametersInfoA against a simulated screen. Each test
 * first sets the screen's DPI or size, then asks for metrics or the work area and compares the
 * answer with that setting. The wide and ANSI forms are compared with each other, and refused
 * calls are followed at once by GetLastError, before another call can replace the code. The
 * fixture puts the screen back afterwards.
 */
#include "platform/win32/modules/system_parameters.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/screen.h"

namespace {

class SystemParametersTest : public platform::testing::PlatformTest {
 protected:
  // The screen settings live outside the fixture, so without this reset a test's 120 DPI or
  // 1024x768 would carry over into the next one.
  void TearDown() override {
    platform::SetScreenDpiForTesting(96, 96);
    platform::SetScreenSizeForTesting(1280, 1024);
    PlatformTest::TearDown();
  }
};

TEST_F(SystemParametersTest, NonClientMetricsFollowTheScreensDpiInBothForms) {
  for (int dpi : {96, 120}) {
    SCOPED_TRACE(dpi);
    platform::SetScreenDpiForTesting(dpi, dpi);
    NONCLIENTMETRICSW wide{};
    wide.cbSize = sizeof wide;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof wide, &wide, 0));
    // 9 points are 9 * 96 / 72 = 12 pixels, or 9 * 120 / 72 = 15; a negative height means
    // character height rather than cell height.
    EXPECT_EQ(wide.lfMessageFont.lfHeight, dpi == 96 ? -12 : -15);
    EXPECT_EQ(std::u16string(wide.lfMessageFont.lfFaceName), u"Segoe UI");
    EXPECT_EQ(std::u16string(wide.lfCaptionFont.lfFaceName), u"Segoe UI");
    // 17 pixels scale to 17 * 120 / 96 = 21.25, which is expected as 21.
    EXPECT_EQ(wide.iScrollWidth, dpi == 96 ? 17 : 21);

    NONCLIENTMETRICSA narrow{};
    narrow.cbSize = sizeof narrow;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof narrow, &narrow, 0));
    EXPECT_EQ(narrow.cbSize, sizeof narrow);
    EXPECT_EQ(narrow.lfMessageFont.lfHeight, wide.lfMessageFont.lfHeight);
    EXPECT_EQ(narrow.lfMenuFont.lfWeight, 400);
    EXPECT_STREQ(narrow.lfStatusFont.lfFaceName, "Segoe UI");
    EXPECT_EQ(narrow.iMenuHeight, wide.iMenuHeight);
    EXPECT_EQ(narrow.iPaddedBorderWidth, wide.iPaddedBorderWidth);
  }
  // The record without its last member (written by programs made for older
  // Windows) is served up to there and no further.
  NONCLIENTMETRICSW old{};
  old.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
  // A marker value: it survives if nothing is written past cbSize.
  old.iPaddedBorderWidth = 77;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, old.cbSize, &old, 0));
  EXPECT_EQ(old.iPaddedBorderWidth, 77);
  EXPECT_EQ(std::u16string(old.lfMessageFont.lfFaceName), u"Segoe UI");

  // Matches neither accepted size.
  old.cbSize = sizeof old + 4;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, old.cbSize, &old, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  NONCLIENTMETRICSA narrow{};
  // The ANSI record is smaller, because its face names take one byte per character, so the wide
  // size must be refused here.
  narrow.cbSize = sizeof(NONCLIENTMETRICSW);
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, narrow.cbSize, &narrow, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SystemParametersTest, TheWorkAreaIsThePrimaryMonitorsAndOtherActionsAreNotServed) {
  platform::SetScreenSizeForTesting(1024, 768);
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.right, 1024);
  EXPECT_EQ(area.bottom, 768);
  int value = 0;
  EXPECT_FALSE(SystemParametersInfoW(0x0010, 0, &value, 0));  // SPI_GETSCREENSAVEACTIVE
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
