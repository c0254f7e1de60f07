// The DPI scaler and the layout constants at the screen DPIs Windows offers.
#include "installer/ui/toolkit/dpi_scaler.h"

#include <gtest/gtest.h>

#include "installer/ui/toolkit/layout_constants.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/screen.h"
#include "platform/win32/modules/system_modules.h"

namespace NorvaleInstaller {
namespace {

class DpiScalerTest : public platform::testing::PlatformTest {
 protected:
  void TearDown() override {
    platform::SetScreenDpiForTesting(96, 96);
    PlatformTest::TearDown();
  }
};

TEST_F(DpiScalerTest, ConstantsScaleOnTheirOwnAxis) {
  struct Case {
    int dpi_x, dpi_y;
    LayoutConstants expected;
  };
  const Case cases[] = {
      {96, 96, {392, 480, 5, 8, 80, 8, 5, 32, 32, 40, 40, 40, 16, 95, 19}},
      {120, 120, {490, 600, 6, 10, 100, 10, 6, 40, 40, 50, 50, 50, 20, 119, 24}},
      {144, 144, {588, 720, 8, 12, 120, 12, 8, 48, 48, 60, 60, 60, 24, 143, 29}},
      // X constants follow the horizontal DPI, Y constants the vertical one.
      {144, 96, {588, 480, 8, 12, 120, 12, 8, 48, 32, 40, 60, 40, 16, 95, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi_x * 1000 + c.dpi_y);
    platform::SetScreenDpiForTesting(c.dpi_x, c.dpi_y);
    DpiScaler scaler;
    EXPECT_EQ(scaler.DpiX(), c.dpi_x);
    EXPECT_EQ(scaler.DpiY(), c.dpi_y);
    LayoutConstants got = LayoutConstants::From(scaler);
    const int* g = &got.DialogWidth;
    const int* e = &c.expected.DialogWidth;
    for (int i = 0; i < static_cast<int>(sizeof(LayoutConstants) / sizeof(int)); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(g[i], e[i]);
    }
  }
}

TEST_F(DpiScalerTest, TheProcessIsDpiAwareBeforeTheEntryAndItsConstantsAreFixed) {
  // The header's constants were made during static initialisation, at the
  // screen's DPI then (96), through the process's scaler.
  EXPECT_TRUE(IsProcessDPIAware());
  EXPECT_EQ(DialogWidth, 392);
  EXPECT_EQ(PageTopGap, 95);
  platform::SetScreenDpiForTesting(120, 120);
  EXPECT_EQ(DpiScaler::Instance().ScaleX(392), 392);
  EXPECT_EQ(&DpiScaler::Instance(), &DpiScaler::Instance());
}

TEST_F(DpiScalerTest, ASystemWithoutTheAwarenessCallStillReportsItsDpi) {
  platform::ScopedHiddenExport gone("user32", "SetProcessDPIAware");
  platform::SetScreenDpiForTesting(120, 144);
  DpiScaler scaler;
  EXPECT_EQ(scaler.ScaleX(95), 119);
  EXPECT_EQ(scaler.ScaleY(19), 29);
}

}  // namespace
}  // namespace NorvaleInstaller
