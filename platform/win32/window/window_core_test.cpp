// The window system in a program that carries its core alone, as the
// programs without windows do: windows, messages, painting and device
// contexts answer as Windows does, with nothing drawn and none of the
// drawing part's classes or exports.
#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/screen.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_text.h"
#include "platform/win32/window/window.h"

namespace {

constexpr int kNoSuchIndex = 999;

int g_paints = 0;
LRESULT g_erase_answer = -1;

LRESULT CALLBACK CoreProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PAINT) ++g_paints;
  LRESULT answer = DefWindowProcW(window, message, w, l);
  if (message == WM_ERASEBKGND) g_erase_answer = answer;
  return answer;
}

class WindowCoreTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    g_paints = 0;
    g_erase_answer = -1;
    for (const auto& [name, brush] : {std::pair{u"CoreBrushed", reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)},
                                      std::pair{u"CoreBare", static_cast<HBRUSH>(nullptr)}}) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = CoreProc;
      c.lpszClassName = name;
      c.hbrBackground = brush;
      ASSERT_NE(RegisterClassExW(&c), 0);
    }
  }
  void TearDown() override {
    for (HWND w : made_) DestroyWindow(w);
    UnregisterClassW(u"CoreBrushed", nullptr);
    UnregisterClassW(u"CoreBare", nullptr);
    PlatformTest::TearDown();
  }
  HWND Make(const char16_t* class_name, DWORD style = WS_OVERLAPPED) {
    HWND w = CreateWindowExW(0, class_name, u"Sauvegarde \u00e9t\u00e9", style, 10, 20, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
    if (w != nullptr) made_.push_back(w);
    return w;
  }

 private:
  std::vector<HWND> made_;
};

TEST_F(WindowCoreTest, TheDrawingPartsExportsAndClassesAreAbsent) {
  for (const auto& [module, name] : {std::pair{"gdi32", "CreateFontIndirectW"}, std::pair{"gdi32", "GetTextMetricsA"},
                                     std::pair{"comdlg32", "GetOpenFileNameW"}}) {
    SCOPED_TRACE(name);
    HMODULE m = GetModuleHandleA(module);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetProcAddress(m, name), nullptr);
  }
  SetLastError(0);
  EXPECT_EQ(Make(u"BUTTON", WS_POPUP), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// A top-level window without pixels is made, moved, resized, shown and
// retitled as any other; its messages flow.
TEST_F(WindowCoreTest, ATopLevelWindowLivesWithoutPixels) {
  HWND w = Make(u"CoreBrushed");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(SetWindowPos(w, nullptr, 30, 40, 320, 240, SWP_NOZORDER));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.bottom - r.top, 240);
  ShowWindow(w, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(SetWindowTextW(w, u"Ostrel"));
  WCHAR text[16] = {};
  EXPECT_EQ(GetWindowTextW(w, text, 16), 6);
  EXPECT_EQ(std::u16string(text), u"Ostrel");
  EXPECT_TRUE(PostMessageW(w, WM_PAINT, 0, 0));
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_PAINT, WM_PAINT, PM_REMOVE));
  DispatchMessageW(&msg);
  EXPECT_GE(g_paints, 1);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
}

// DefWindowProcW validates what WM_PAINT was sent for and answers the erase
// as done where the class has a brush, though nothing is drawn.
TEST_F(WindowCoreTest, DefaultPaintingValidatesTheUpdateArea) {
  struct Case {
    const char* trace;
    const char16_t* class_name;
    LRESULT erase_answer;
  };
  for (const Case& c : {Case{"brushed", u"CoreBrushed", 1}, Case{"bare", u"CoreBare", 0}}) {
    SCOPED_TRACE(c.trace);
    HWND w = Make(c.class_name, WS_OVERLAPPED | WS_VISIBLE);
    ASSERT_NE(w, nullptr);
    // The first paint of the new window, over all of it.
    ASSERT_TRUE(UpdateWindow(w));
    g_paints = 0;
    g_erase_answer = -1;
    RECT part{5, 5, 50, 40};
    ASSERT_TRUE(InvalidateRect(w, &part, TRUE));
    RECT update{};
    EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
    EXPECT_EQ(update.right, 50);
    ASSERT_TRUE(UpdateWindow(w));
    EXPECT_EQ(g_paints, 1);
    EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
    // Validated: a second UpdateWindow sends nothing.
    ASSERT_TRUE(UpdateWindow(w));
    EXPECT_EQ(g_paints, 1);
    EXPECT_EQ(SendMessageW(w, WM_ERASEBKGND, 0, 0), c.erase_answer);
  }
}

// The screen's device context and a window's draw nowhere but answer the
// screen's capabilities, until released.
TEST_F(WindowCoreTest, DeviceContextsAnswerTheScreensCapabilities) {
  HWND w = Make(u"CoreBare");
  ASSERT_NE(w, nullptr);
  for (HWND of : {static_cast<HWND>(nullptr), GetDesktopWindow(), w}) {
    HDC dc = GetDC(of);
    ASSERT_NE(dc, nullptr);
    struct Row {
      int index;
      int expected;
    };
    for (const Row& row : {Row{LOGPIXELSX, platform::ScreenDpiX()}, Row{LOGPIXELSY, platform::ScreenDpiY()},
                           Row{HORZRES, platform::ScreenWidth()}, Row{VERTRES, platform::ScreenHeight()},
                           Row{BITSPIXEL, 32}, Row{PLANES, 1}, Row{kNoSuchIndex, 0}}) {
      EXPECT_EQ(GetDeviceCaps(dc, row.index), row.expected) << row.index;
    }
    EXPECT_EQ(ReleaseDC(of, dc), 1);
    EXPECT_EQ(ReleaseDC(of, dc), 0);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 0);
  }
  HDC first = GetDC(nullptr);
  HDC second = GetDC(nullptr);
  EXPECT_NE(first, second);
  ReleaseDC(nullptr, first);
  ReleaseDC(nullptr, second);

  HWND gone = Make(u"CoreBare");
  ASSERT_TRUE(DestroyWindow(gone));
  SetLastError(0);
  EXPECT_EQ(GetDC(gone), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
