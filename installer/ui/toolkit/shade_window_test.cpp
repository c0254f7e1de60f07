// The dialog's drop shadow: a layered window around the dialog grown by the
// shadow's size, dark next to the dialog and clear inside and outside, that
// follows the dialog's moves, shows and hides.
#include "installer/ui/toolkit/shade_window.h"

#include <gtest/gtest.h>

#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/page_tree_fixture.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/window/gdi.h"

namespace NorvaleInstaller::testing {
namespace {

int g_shade_moves = 0;
WNDPROC g_shade_procedure = nullptr;

LRESULT CALLBACK CountingShadeProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_WINDOWPOSCHANGED) ++g_shade_moves;
  return CallWindowProcW(g_shade_procedure, window, message, w, l);
}

class ShadeWindowTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"ShadeTestDialog";
    RegisterClassExW(&c);
    dialog_ = CreateWindowExW(0, u"ShadeTestDialog", u"Dialog", WS_POPUP, 200, 150, DialogWidth, DialogHeight, nullptr,
                              nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(dialog_);
    PageTree::Pump();
    PlatformTest::TearDown();
  }
  static RECT RectOf(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
  }
  HWND dialog_ = nullptr;
};

TEST_F(ShadeWindowTest, TheShadowLiesAroundTheVisibleDialog) {
  ShadeWindow shade;
  shade.Update(false);
  EXPECT_EQ(shade.Window(), nullptr);  // not attached yet
  shade.Attach(dialog_);
  shade.Update(false);
  HWND window = shade.Window();
  ASSERT_NE(window, nullptr);
  // A click-through tool window that stays hidden while the dialog is.
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT),
            static_cast<LONG>(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT));
  EXPECT_FALSE(IsWindowVisible(window));

  ShowWindow(dialog_, SW_SHOW);
  shade.Update(false);
  ASSERT_TRUE(IsWindowVisible(window));
  // Shown or dragged, the shadow leaves the dialog active (what it owns and
  // where the keys go).
  EXPECT_EQ(GetActiveWindow(), dialog_);
  shade.Update(true);
  EXPECT_EQ(GetActiveWindow(), dialog_);
  RECT d = RectOf(dialog_), s = RectOf(window);
  const int size = ShadowSize;
  EXPECT_EQ(size, 5);
  EXPECT_EQ(s.left, d.left - size);
  EXPECT_EQ(s.top, d.top - size);
  EXPECT_EQ(s.right, d.right + size);
  EXPECT_EQ(s.bottom, d.bottom + size);
  EXPECT_EQ(WindowFromPoint(POINT{s.left + 1, s.top + 1}), nullptr);

  // From the saved pixels: clear in the middle, darkest next to the dialog,
  // fading to clear at the outer edge, on every side.
  ASSERT_TRUE(platform::SaveWindowPngForTesting(window, root() + "/shade.png"));
  PngPixels saved(root() + "/shade.png");
  ASSERT_TRUE(saved.ok());
  const int w = saved.width(), h = saved.height();
  EXPECT_EQ(w, DialogWidth + 2 * size);
  EXPECT_EQ(h, DialogHeight + 2 * size);
  auto alpha = [&](int x, int y) { return static_cast<int>(saved.at(x, y) >> 24); };
  EXPECT_EQ(alpha(w / 2, h / 2), 0);
  for (auto [inner, outer] : {std::pair{POINT{w / 2, size - 1}, POINT{w / 2, 0}}, {POINT{w / 2, h - size}, POINT{w / 2, h - 1}},
                              {POINT{size - 1, h / 2}, POINT{0, h / 2}}, {POINT{w - size, h / 2}, POINT{w - 1, h / 2}},
                              {POINT{size - 1, size - 1}, POINT{0, 0}}}) {
    SCOPED_TRACE(inner.x * 10000 + inner.y);
    EXPECT_GT(alpha(inner.x, inner.y), 40);
    EXPECT_LT(alpha(outer.x, outer.y), alpha(inner.x, inner.y) / 4);
  }
  // The shadow is black.
  EXPECT_EQ(saved.at(w / 2, size - 1) & 0x00FFFFFF, 0u);

  // It follows a move, and an update without a change only redraws.
  g_shade_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingShadeProc)));
  g_shade_moves = 0;
  SetWindowPos(dialog_, nullptr, 300, 260, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  shade.Update(false);
  EXPECT_EQ(RectOf(window).left, 300 - size);
  EXPECT_EQ(RectOf(window).top, 260 - size);
  int moves = g_shade_moves;
  EXPECT_GT(moves, 0);
  shade.Update(false);
  // The redraw's own placement (UpdateLayeredWindow) keeps the rectangle.
  int redraw = g_shade_moves - moves;
  shade.Update(true);
  EXPECT_GT(g_shade_moves - moves - redraw, redraw);

  // Minimised or hidden, the dialog has no shadow; shown again, it has.
  SetWindowLongW(dialog_, GWL_STYLE, GetWindowLongW(dialog_, GWL_STYLE) | static_cast<LONG>(WS_MINIMIZE));
  shade.Update(false);
  EXPECT_FALSE(IsWindowVisible(window));
  SetWindowLongW(dialog_, GWL_STYLE, GetWindowLongW(dialog_, GWL_STYLE) & ~static_cast<LONG>(WS_MINIMIZE));
  shade.Update(false);
  EXPECT_TRUE(IsWindowVisible(window));
  ShowWindow(dialog_, SW_HIDE);
  shade.Update(false);
  EXPECT_FALSE(IsWindowVisible(window));
  ShowWindow(dialog_, SW_SHOW);
  shade.Update(false);
  EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(ShadeWindowTest, AShadeThatCouldNotBeMadeIsTriedAgain) {
  ShadeWindow shade;
  shade.Attach(dialog_);
  ShowWindow(dialog_, SW_SHOW);
  {
    platform::ScopedFault refused("CreateWindowExW", 8);
    shade.Update(false);
  }
  EXPECT_EQ(shade.Window(), nullptr);
  shade.Update(false);
  ASSERT_NE(shade.Window(), nullptr);
  EXPECT_TRUE(IsWindowVisible(shade.Window()));
  HWND window = shade.Window();
  {
    ShadeWindow gone;
    gone.Attach(dialog_);
    gone.Update(false);
    window = gone.Window();
  }
  // The shade goes with its owner object.
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace NorvaleInstaller::testing
