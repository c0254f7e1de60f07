// The widgets over the page-object core: the label's measured size, and the
// hosted controls (markup text, check box, rich edit) following their
// widget's rectangle, text, visibility and state.
#include <gtest/gtest.h>

#include "installer/ui/toolkit/page_object_c_static_ex.h"
#include "installer/ui/toolkit/page_object_check_box.h"
#include "installer/ui/toolkit/page_object_label.h"
#include "installer/ui/toolkit/page_object_rich_edit.h"
#include "installer/ui/toolkit/widget_test_util.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/rich_edit.h"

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

// A widget that records the commands the dialog passes down the tree.
class CommandSpy : public PageObject {
 public:
  using PageObject::PageObject;
  void OnCommand(int code, int id) override { seen.emplace_back(code, id); }
  std::vector<std::pair<int, int>> seen;
};

TEST_P(HostedControlTest, TheCheckBoxFollowsItsWidgetAndReportsItsClicks) {
  auto* spy = new CommandSpy(&host_->root);
  spy->Show();
  auto* box = new PageObjectCheckBox(&host_->root);
  box->SetFont(font_);
  box->SetText(u"Delete Tidewell Backup storages");
  box->SetId(24);
  box->Show();
  EXPECT_EQ(box->Button(), nullptr);
  host_->Layout();
  HWND button = box->Button();
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(IsWindowVisible(button));
  EXPECT_EQ(GetDlgCtrlID(button), 24);
  RECT r = ClientRectOf(button);
  EXPECT_EQ(r.left, box->X());
  EXPECT_EQ(r.top, box->Y());
  EXPECT_EQ(r.right - r.left, box->AssignedWidth());
  EXPECT_EQ(r.bottom - r.top, box->Height(box->AssignedWidth()));
  WCHAR text[64];
  GetWindowTextW(button, text, 64);
  EXPECT_EQ(std::u16string(text), u"Delete Tidewell Backup storages");

  // Drawn through its bitmap in the dialog's colours: white text on the blue.
  PageTree::Pump();
  PngPixels shot = host_->Snapshot(root() + "/box.png");
  ASSERT_TRUE(shot.ok());
  Box label{r.left + host_->scaler.ScaleX(18), r.top, r.right - r.left - host_->scaler.ScaleX(18), r.bottom - r.top};
  EXPECT_GT(shot.BrightInside(label).width, host_->scaler.ScaleX(100));
  EXPECT_EQ(shot.at(r.right - 2, r.top + 1), WidgetHost::kBackground);

  EXPECT_EQ(box->GetValue(), 0);
  box->SetValue(1);
  EXPECT_EQ(box->GetValue(), 1);
  EXPECT_EQ(SendMessageW(button, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  // A click toggles it, and the dialog hands the command down the tree.
  platform::InjectClickForTesting(host_->left + r.left + 3, host_->top + (r.top + r.bottom) / 2);
  PageTree::Pump();
  EXPECT_EQ(box->GetValue(), 0);
  EXPECT_EQ(spy->seen, (std::vector<std::pair<int, int>>{{BN_CLICKED, 24}}));

  box->SetId(22);
  EXPECT_EQ(GetDlgCtrlID(button), 22);
  box->SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(button));
  platform::InjectClickForTesting(host_->left + r.left + 3, host_->top + (r.top + r.bottom) / 2);
  PageTree::Pump();
  EXPECT_EQ(spy->seen.size(), 1u);
  box->SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(button));
}

TEST_P(HostedControlTest, TheRichEditShowsTheTextsSetOnceItExists) {
  ASSERT_NE(LoadRichEditLibrary(), nullptr);
  EXPECT_EQ(std::u16string(RichEditClassName()), u"RICHEDIT50W");
  auto* details = new PageObjectRichEdit(&host_->root);
  details->SetFont(font_);
  details->SetHeight(host_->scaler.ScaleY(120));
  details->SetText(u"{\\rtf1 Set too early}");
  details->Show();
  host_->Layout();
  HWND control = details->Control();
  ASSERT_NE(control, nullptr);
  RECT r = ClientRectOf(control);
  EXPECT_EQ(r.left, details->X());
  EXPECT_EQ(r.bottom - r.top, host_->scaler.ScaleY(120));
  // A text set before the control existed is not in it.
  EXPECT_EQ(GetWindowTextLengthW(control), 0);
  // The control's own edge became a one-pixel border.
  EXPECT_NE(GetWindowLongW(control, GWL_STYLE) & WS_BORDER, 0);
  EXPECT_EQ(GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  PageTree::Pump();
  // The view is the tree's only tab stop, so the keyboard's focus went to
  // it when the window was painted, and its edge shows that.
  EXPECT_EQ(GetFocus(), control);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  EXPECT_EQ(platform::WindowPixelForTesting(host_->window, r.left, r.top),
            0xFF000000u | (highlight & 0xFF) << 16 | (highlight & 0xFF00) | (highlight >> 16 & 0xFF));
  EXPECT_EQ(platform::WindowPixelForTesting(host_->window, r.left + 1, r.top + 1), 0xFFFFFFFFu);

  WCHAR text[128];
  details->SetText(u"{\\rtf1 Error details\\par {\\b 1603}}");
  GetWindowTextW(control, text, 128);
  EXPECT_EQ(std::u16string(text), u"Error details\r\n1603");
  // A text from outside is never read as RTF, and the next own text is again.
  details->SetPlainText(u"{\\rtf1 from a package}");
  GetWindowTextW(control, text, 128);
  EXPECT_EQ(std::u16string(text), u"{\\rtf1 from a package}");
  details->SetText(u"{\\rtf1 own}");
  GetWindowTextW(control, text, 128);
  EXPECT_EQ(std::u16string(text), u"own");

  // The focus never leaves a selection highlighted.
  CHARRANGE all{0, -1};
  SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  SetFocus(nullptr);
  SetFocus(control);
  CHARRANGE now{7, 7};
  SendMessageW(control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&now));
  EXPECT_EQ(now.cpMin, 0);
  EXPECT_EQ(now.cpMax, 0);
  // The dialog is a top-level window: no grandparent to tab on to.
  SendMessageW(control, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), control);

  // Hidden with its page.
  details->Hide();
  EXPECT_FALSE(IsWindowVisible(control));
}

INSTANTIATE_TEST_SUITE_P(Dpi, HostedControlTest, ::testing::Values(96, 120, 144));


class RichEditLibraryTest : public platform::testing::PlatformTest {};

TEST_F(RichEditLibraryTest, TheOlderLibraryStandsInAndWithoutEitherTheControlIsNotMade) {
  {
    platform::ScopedFault no_msftedit("LoadLibraryW", 126);
    ASSERT_NE(LoadRichEditLibrary(), nullptr);
    EXPECT_EQ(std::u16string(RichEditClassName()), u"RichEdit20W");
  }
  platform::UnloadSystemModuleForTesting("msftedit");
  platform::UnloadSystemModuleForTesting("riched20");
  {
    platform::ScopedFault none("LoadLibraryW", 126, {.persistent = true});
    EXPECT_EQ(LoadRichEditLibrary(), nullptr);
  }
  WidgetHost host(10, 10);
  auto* details = new PageObjectRichEdit(&host.root);
  details->SetHeight(50);
  details->Show();
  auto* label = new PageObjectLabel(&host.root);
  label->SetText(u"Details");
  label->Show();
  host.Layout();
  EXPECT_EQ(details->Control(), nullptr);
  EXPECT_GT(label->Y(), details->Y());
  // Once a library is there, the next chance makes the control.
  ASSERT_NE(LoadRichEditLibrary(), nullptr);
  details->Hide();
  details->Show();
  EXPECT_NE(details->Control(), nullptr);
}

// The page's host window inside an outer window that holds other tab stops.
LRESULT CALLBACK NestedHostProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* root = reinterpret_cast<WidgetRoot*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = 0;
  if (root != nullptr && root->HandleWindowMessage(message, w, l, &result)) return result;
  return DefWindowProcW(window, message, w, l);
}

TEST_F(RichEditLibraryTest, TabMovesOnToTheNextTabStopOfTheControlsGrandparent) {
  ASSERT_NE(LoadRichEditLibrary(), nullptr);
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = NestedHostProc;
  c.lpszClassName = u"NestedWidgetHost";
  RegisterClassExW(&c);
  HWND outer = CreateWindowExW(0, u"NestedWidgetHost", u"Outer", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
  HWND before = CreateWindowExW(0, u"BUTTON", u"Back", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 250, 80, 24, outer, nullptr,
                                nullptr, nullptr);
  HWND inner = CreateWindowExW(0, u"NestedWidgetHost", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 240, outer, nullptr, nullptr,
                               nullptr);
  HWND after = CreateWindowExW(0, u"BUTTON", u"Next", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 100, 250, 80, 24, outer, nullptr,
                               nullptr, nullptr);
  WidgetRoot root;
  root.Show();
  SetWindowLongPtrW(inner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&root));
  root.AttachWindow(inner);
  auto* details = new PageObjectRichEdit(&root);
  details->SetHeight(100);
  details->Show();
  root.AssignWidth(400);
  root.AssignHeight(240);
  HWND control = details->Control();
  ASSERT_NE(control, nullptr);
  SetFocus(control);
  SendMessageW(control, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), after);
  SetFocus(control);
  platform::InjectKeyForTesting(VK_LSHIFT, true);
  SendMessageW(control, WM_KEYDOWN, VK_TAB, 0);
  platform::InjectKeyForTesting(VK_LSHIFT, false);
  EXPECT_EQ(GetFocus(), before);
  // Without the tab-stop style the key stays with the control.
  SetWindowLongW(control, GWL_STYLE, GetWindowLongW(control, GWL_STYLE) & ~static_cast<LONG>(WS_TABSTOP));
  SetFocus(control);
  SendMessageW(control, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), control);
  SetWindowLongPtrW(inner, GWLP_USERDATA, 0);
  DestroyWindow(outer);
  PageTree::Pump();
}

}  // namespace
}  // namespace NorvaleInstaller::testing
