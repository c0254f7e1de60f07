// The widgets over the page-object core: the label's measured size, and the
// hosted controls (markup text, check box) following their widget's
// rectangle, text, visibility and state.
#include <gtest/gtest.h>

#include "installer/ui/toolkit/page_object_c_static_ex.h"
#include "installer/ui/toolkit/page_object_label.h"
#include "installer/ui/toolkit/widget_test_util.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"

namespace NorvaleInstaller::testing {
namespace {

class LabelTest : public platform::testing::PlatformTest {};

TEST_F(LabelTest, ALabelMeasuresItsTextUnlessASizeIsFixed) {
  PageObjectVerticalPacker root(nullptr);
  auto* label = new PageObjectLabel(&root);
  label->SetText(u"Install");
  int short_width = label->Width();
  label->SetText(u"Install the product now");
  int long_width = label->Width();
  EXPECT_GT(short_width, 10);
  EXPECT_GT(long_width, 2 * short_width);
  // The width is the text's bounding width plus one, the measure of one line.
  EXPECT_EQ(label->Width(), MeasureTextWidth(label->CachedFont(), u"Install the product now"));

  // Wrapped at a narrower width the text takes more lines.
  int one_line = label->Height(1000);
  int wrapped = label->Height(short_width + 4);
  EXPECT_GT(one_line, 8);
  EXPECT_GE(wrapped, 3 * (one_line - 4));

  label->SetWidth(40);
  label->SetHeight(25);
  EXPECT_EQ(label->Width(), 40);
  EXPECT_EQ(label->Height(1000), 25);
}

TEST_F(LabelTest, ALargerFontMeasuresLarger) {
  PageObjectVerticalPacker root(nullptr);
  auto* small = new PageObjectLabel(&root);
  auto* large = new PageObjectLabel(&root);
  small->SetText(u"Vaultkeep");
  large->SetText(u"Vaultkeep");
  large->SetFontSize(18);
  EXPECT_NEAR(large->Width(), 2 * small->Width(), 3);
  EXPECT_GT(large->Height(1000), small->Height(1000) * 3 / 2);
}

TEST_F(LabelTest, WithoutAFontTheTextTakesNoRoom) {
  PageObjectVerticalPacker root(nullptr);
  PageObjectLabel* label;
  {
    platform::ScopedFault no_font("GdipCreateFont", 8, {.persistent = true});
    label = new PageObjectLabel(&root);
  }
  label->SetText(u"Install");
  ASSERT_EQ(label->CachedFont(), nullptr);
  EXPECT_EQ(label->Width(), 1);
  EXPECT_EQ(label->Height(100), 0);
}

class HostedControlTest : public platform::testing::PlatformTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetScreenDpiForTesting(GetParam(), GetParam());
    host_ = std::make_unique<WidgetHost>(50, 50);
    LOGFONTW logical = NinePointFont(GetParam());
    font_ = CreateFontIndirectW(&logical);
  }
  void TearDown() override {
    host_.reset();
    DeleteObject(font_);
    platform::SetScreenDpiForTesting(96, 96);
    PlatformTest::TearDown();
  }
  static RECT ClientRectOf(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT origin{0, 0};
    ClientToScreen(GetParent(child), &origin);
    return RECT{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
  }
  std::unique_ptr<WidgetHost> host_;
  HFONT font_ = nullptr;
};

TEST_P(HostedControlTest, TheMarkupControlFollowsItsWidget) {
  auto* column = new PageObjectVerticalPacker(&host_->root);
  column->Show();
  auto* text = new PageObjectCStaticEx(column);
  text->SetFont(font_);
  text->SetLinkHandler(&host_->root);
  text->SetText(u"By clicking this button you agree with\n<a href='installer://license_agreement'>License Agreement</a>.");
  text->SetHeight(host_->scaler.ScaleY(40));
  text->Show();
  // No host window yet: no control either.
  EXPECT_EQ(text->Control().Window(), nullptr);

  host_->Layout();
  HWND control = text->Control().Window();
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(IsWindowVisible(control));
  RECT r = ClientRectOf(control);
  EXPECT_EQ(r.left, text->X());
  EXPECT_EQ(r.top, text->Y());
  EXPECT_EQ(r.right - r.left, text->AssignedWidth());
  EXPECT_EQ(r.bottom - r.top, host_->scaler.ScaleY(40));
  EXPECT_EQ(r.left, host_->layout.Spacing);

  WCHAR buffer[200];
  GetWindowTextW(control, buffer, 200);
  EXPECT_EQ(std::u16string(buffer).substr(0, 11), u"By clicking");

  // The link in its second line reaches the root's handler.
  PageTree::Pump();
  const auto& words = text->Control().Words();
  auto link = std::find_if(words.begin(), words.end(), [](const CStaticEx::Word& w) { return w.target != nullptr; });
  ASSERT_NE(link, words.end());
  EXPECT_GT(link->top, 0);
  platform::InjectClickForTesting(host_->left + r.left + link->left + 3, host_->top + r.top + link->top + 3);
  PageTree::Pump();
  EXPECT_EQ(host_->root.links, (std::vector<std::u16string>{u"installer://license_agreement"}));

  // Hiding the column hides the control; a text from outside is plain.
  column->Hide();
  EXPECT_FALSE(IsWindowVisible(control));
  column->Show();
  EXPECT_TRUE(IsWindowVisible(control));
  text->SetPlainText(u"Error 1603: <a href='installer://save_log'>x</a>");
  GetWindowTextW(control, buffer, 200);
  EXPECT_EQ(std::u16string(buffer), u"Error 1603: <a href='installer://save_log'>x</a>");
  PageTree::Pump();
  for (const auto& w : text->Control().Words()) EXPECT_FALSE(w.target);
}

TEST_P(HostedControlTest, AControlThatCouldNotBeMadeIsMadeOnTheNextChance) {
  auto* text = new PageObjectCStaticEx(&host_->root);
  text->SetText(u"Installation restricted");
  {
    platform::ScopedFault refused("CreateWindowExW", 8, {.persistent = true});
    host_->Layout();
    text->Show();
    EXPECT_EQ(text->Control().Window(), nullptr);
  }
  text->Hide();
  ASSERT_NE(text->Control().Window(), nullptr);
  EXPECT_FALSE(IsWindowVisible(text->Control().Window()));
  text->Show();
  EXPECT_TRUE(IsWindowVisible(text->Control().Window()));
}

INSTANTIATE_TEST_SUITE_P(Dpi, HostedControlTest, ::testing::Values(96, 120, 144));

}  // namespace
}  // namespace NorvaleInstaller::testing
