// Top-level windows on a real X11 display (an Xvfb started here): the last
// frame a window painted reaches the X server before the window is hidden
// or destroyed, as read from a second connection at the moment the
// presentation takes the X window away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "platform/testing/x11_session.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/window.h"
#include "platform/win32/window/window_internal.h"

namespace {

using platform::testing::Pixels;
using platform::testing::WaitUntil;
using platform::testing::X11Session;

constexpr char16_t kClass[] = u"PresenterLastFrame";
constexpr int kWidth = 160;
constexpr int kHeight = 90;
// 0xRRGGBB, as the server's pixels are read.
constexpr std::uint32_t kFirst = 0x2040C0;
constexpr std::uint32_t kLast = 0xC08020;

std::atomic<std::uint32_t> g_paint_rgb{kFirst};

COLORREF ColorOf(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

LRESULT CALLBACK PaintProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    HBRUSH brush = CreateSolidBrush(ColorOf(g_paint_rgb.load()));
    RECT all{0, 0, kWidth, kHeight};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// The process's presentation is bound to the first display it meets: one
// Xvfb for every case.
class PresenterX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = std::make_unique<X11Session>(XVFB_PATH);
    if (session_->ok()) setenv("DISPLAY", session_->display().c_str(), 1);
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = PaintProc;
    c.lpszClassName = kClass;
    RegisterClassExW(&c);
  }
  static void TearDownTestSuite() {
    platform::window_internal::SetBeforeWindowLeavesDisplayForTesting(nullptr);
    session_.reset();
  }
  static std::unique_ptr<X11Session> session_;
};
std::unique_ptr<X11Session> PresenterX11Test::session_;

struct Ending {
  const char* name;
  void (*end)(HWND);
};
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class LastFrameTest : public PresenterX11Test, public ::testing::WithParamInterface<Ending> {};

// A page painted and at once hidden or destroyed (a dialog that ends right
// after its last page) is on the screen when its X window goes.
// The presentation is kept busy (another window going) while the page is
// painted, so that the page is still waiting to be drawn when its window
// goes.
TEST_P(LastFrameTest, ThePageLastPaintedIsOnTheScreenWhenTheWindowGoes) {
  ASSERT_TRUE(session_->ok()) << "Xvfb did not start";
  g_paint_rgb = kFirst;
  HWND window = CreateWindowExW(0, kClass, u"Last frame", WS_POPUP | WS_VISIBLE, 120, 80, kWidth, kHeight, nullptr,
                                nullptr, nullptr, nullptr);
  HWND busy = CreateWindowExW(0, kClass, u"Busy", WS_POPUP | WS_VISIBLE, 400, 80, kWidth, kHeight, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(busy, nullptr);
  UpdateWindow(window);
  UpdateWindow(busy);
  ASSERT_TRUE(platform::WaitForPresentationForTesting(window));
  ASSERT_TRUE(platform::WaitForPresentationForTesting(busy));
  const std::uint32_t id = platform::PresentedWindowIdForTesting(window);
  const std::uint32_t busy_id = platform::PresentedWindowIdForTesting(busy);
  ASSERT_NE(id, 0u);
  ASSERT_NE(busy_id, 0u);
  // Mapped and exposed: the first page is on the screen.
  ASSERT_TRUE(WaitUntil([&] { return session_->WindowImage(id).Count(0, 0, kWidth, kHeight, kFirst) == kWidth * kHeight; },
                        10));

  std::mutex mutex;
  bool seen = false;
  int last_pixels = -1;
  std::atomic<bool> busy_now{false};
  platform::window_internal::SetBeforeWindowLeavesDisplayForTesting([&](std::uint32_t leaving) {
    if (leaving == busy_id) {
      busy_now = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return;
    }
    if (leaving != id) return;
    const Pixels shot = session_->WindowImage(id);
    std::lock_guard lock(mutex);
    if (seen) return;
    seen = true;
    last_pixels = shot.Count(0, 0, kWidth, kHeight, kLast);
  });
  ShowWindow(busy, SW_HIDE);
  ASSERT_TRUE(WaitUntil([&] { return busy_now.load(); }, 10));
  g_paint_rgb = kLast;
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  GetParam().end(window);

  const bool went = WaitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return seen;
      },
      10);
  platform::window_internal::SetBeforeWindowLeavesDisplayForTesting(nullptr);
  if (IsWindow(window)) DestroyWindow(window);
  DestroyWindow(busy);
  ASSERT_TRUE(went) << "the X window was never taken away";
  EXPECT_EQ(last_pixels, kWidth * kHeight);
}

INSTANTIATE_TEST_SUITE_P(Endings, LastFrameTest,
                         ::testing::Values(Ending{"Hidden", [](HWND w) { ShowWindow(w, SW_HIDE); }},
                                           Ending{"Destroyed", [](HWND w) { DestroyWindow(w); }}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
