// A page tree in a real window at 96, 120 and 144 DPI: sizes and positions
// read back from the saved pixels, clicks and hover through the input
// injector, and one drag per press.
#include <gtest/gtest.h>

#include <ostream>

#include "installer/ui/toolkit/page_tree_fixture.h"
#include "platform/testing/platform_test.h"

namespace NorvaleInstaller::testing {

namespace {

class PageTreeTest : public platform::testing::PlatformTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetScreenDpiForTesting(GetParam(), GetParam());
  }
  void TearDown() override {
    platform::SetScreenDpiForTesting(96, 96);
    PlatformTest::TearDown();
  }
  static constexpr int kLeft = 100;
  static constexpr int kTop = 50;
};

TEST_P(PageTreeTest, ThePixelsShowTheTreeScaledToTheScreen) {
  DpiScaler scaler;
  PageTree tree(scaler, kLeft, kTop);
  std::string path = root() + "/page_tree_" + std::to_string(GetParam()) + ".png";
  ASSERT_TRUE(platform::SaveWindowPngForTesting(tree.window, path));
  PngPixels png(path);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png.width(), tree.layout.DialogWidth);
  EXPECT_EQ(png.height(), tree.layout.DialogHeight);
  EXPECT_EQ(png.at(0, 0), PageTree::kBackground);
  EXPECT_EQ(png.BoundsOf(PageTree::kRed), tree.ExpectedPanel());
  EXPECT_EQ(png.BoundsOf(PageTree::kGreen), tree.ExpectedButton());

  // The label's text lies inside its box, after its left margin, and is
  // centred on the box's height.
  Box label = tree.ExpectedLabel();
  Box text = png.BrightInside(Box{0, label.y - 4, png.width(), label.height + 8});
  ASSERT_GT(text.width, 0);
  EXPECT_GE(text.x, label.x + scaler.ScaleX(4));
  EXPECT_LE(text.x + text.width, label.x + label.width);
  EXPECT_GE(text.y, label.y);
  EXPECT_LE(text.y + text.height, label.y + label.height);
  EXPECT_NEAR(text.y + text.height / 2.0, label.y + label.height / 2.0, scaler.ScaleY(4));
  // The text grows with the DPI.
  EXPECT_GE(text.height, scaler.ScaleY(8));
}

TEST_P(PageTreeTest, AClickThroughTheInjectorReachesThePushButton) {
  DpiScaler scaler;
  PageTree tree(scaler, kLeft, kTop);
  Box b = tree.ExpectedButton();
  int cx = kLeft + b.x + b.width / 2;
  int cy = kTop + b.y + b.height / 2;

  // Hovering repaints the button with its hover face.
  platform::InjectMouseMoveForTesting(cx, cy);
  PageTree::Pump();
  EXPECT_EQ(platform::WindowPixelForTesting(tree.window, b.x + 1, b.y + 1), PageTree::kYellow);

  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, true);
  PageTree::Pump();
  EXPECT_TRUE(tree.root.commands.empty());
  EXPECT_EQ(GetCapture(), tree.window);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, false);
  PageTree::Pump();
  EXPECT_EQ(tree.root.commands, (std::vector<std::pair<int, int>>{{PageTree::kButtonId, 0}}));
  EXPECT_EQ(GetCapture(), nullptr);

  // Pressed, moved off and released outside: no command.
  tree.root.commands.clear();
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, true);
  platform::InjectMouseMoveForTesting(kLeft + 2, kTop + tree.layout.DialogHeight - 2);
  platform::InjectMouseButtonForTesting(platform::MouseButton::Left, false);
  PageTree::Pump();
  EXPECT_TRUE(tree.root.commands.empty());
  EXPECT_EQ(tree.button->Flags() & PageObject::kPressed, 0);
  EXPECT_EQ(tree.root.drags, 0);
}

TEST_P(PageTreeTest, OnePressStartsOneDragWhateverTheDepth) {
  DpiScaler scaler;
  PageTree tree(scaler, kLeft, kTop);
  Box panel = tree.ExpectedPanel();
  Box label = tree.ExpectedLabel();
  struct Case {
    const char* name;
    int x, y;
  };
  for (Case c : {Case{"panel in a row", panel.x + 2, panel.y + 2}, Case{"label", label.x + 2, label.y + 2},
                 Case{"root", 1, tree.layout.DialogHeight - 2}}) {
    SCOPED_TRACE(c.name);
    tree.root.drags = 0;
    platform::InjectClickForTesting(kLeft + c.x, kTop + c.y);
    PageTree::Pump();
    EXPECT_EQ(tree.root.drags, 1);
    EXPECT_TRUE(tree.root.commands.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Dpi, PageTreeTest, ::testing::Values(96, 120, 144));

}  // namespace
}  // namespace NorvaleInstaller::testing
