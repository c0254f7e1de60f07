// The rich-edit control: its classes come with their libraries, RTF is drawn
// with its looks and other texts as they stand, the selection shows only
// with the focus, and a long text scrolls.
#include "platform/win32/window/rich_edit.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_text.h"

namespace {

class RichEditTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"RichEditTestHost";
    RegisterClassExW(&c);
    host_ = CreateWindowExW(0, u"RichEditTestHost", u"Host", WS_POPUP | WS_VISIBLE, 40, 40, 400, 300, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(LoadLibraryW(u"Msftedit.dll"), nullptr);
  }
  void TearDown() override {
    DestroyWindow(host_);
    Pump();
    // The libraries stay loaded for the process, as on Windows, and their
    // classes with them: the next test starts without them.
    platform::UnloadSystemModuleForTesting("msftedit");
    platform::UnloadSystemModuleForTesting("riched20");
    PlatformTest::TearDown();
  }
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  HWND View(DWORD style, DWORD ex_style, int width = 300, int height = 200) {
    return CreateWindowExW(ex_style, u"RICHEDIT50W", nullptr,
                           WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | style, 20, 20, width, height, host_, nullptr,
                           nullptr, nullptr);
  }
  std::u16string Text(HWND view) {
    WCHAR buffer[512];
    GetWindowTextW(view, buffer, 512);
    return buffer;
  }
  // Pixels of the host near a colour, in the view's client coordinates.
  int Count(RECT r, COLORREF colour, int tolerance) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        std::uint32_t p = platform::WindowPixelForTesting(host_, 20 + x, 20 + y);
        if (std::abs(static_cast<int>(p >> 16 & 0xFF) - static_cast<int>(colour & 0xFF)) <= tolerance &&
            std::abs(static_cast<int>(p >> 8 & 0xFF) - static_cast<int>(colour >> 8 & 0xFF)) <= tolerance &&
            std::abs(static_cast<int>(p & 0xFF) - static_cast<int>(colour >> 16 & 0xFF)) <= tolerance) {
          ++n;
        }
      }
    }
    return n;
  }
  // The first row, from the top, that holds dark ink.
  int FirstInkRow(int width, int height) {
    for (int y = 2; y < height - 2; ++y) {
      if (Count(RECT{3, y, width - 20, y + 1}, RGB(0, 0, 0), 100) > 0) return y;
    }
    return -1;
  }
  HWND host_ = nullptr;
};

TEST_F(RichEditTest, TheClassesComeWithTheirLibraries) {
  platform::UnloadSystemModuleForTesting("msftedit");
  platform::UnloadSystemModuleForTesting("riched20");
  EXPECT_EQ(GetModuleHandleW(u"msftedit.dll"), nullptr);
  EXPECT_EQ(View(0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  HMODULE older = LoadLibraryW(u"RICHED20.DLL");
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"riched20"), older);
  EXPECT_NE(CreateWindowExW(0, u"RichEdit20W", nullptr, WS_CHILD, 0, 0, 10, 10, host_, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(View(0, 0), nullptr);
  ASSERT_NE(LoadLibraryW(u"Msftedit.dll"), nullptr);
  EXPECT_NE(View(0, 0), nullptr);
}

TEST_F(RichEditTest, RtfIsDrawnWithItsLooksAndOtherTextsAsTheyStand) {
  HWND view = View(0, WS_EX_CLIENTEDGE);
  ASSERT_NE(view, nullptr);
  SetWindowTextW(view, u"{\\rtf1{\\colortbl ;\\red200\\green0\\blue0;}\\cf1\\b\\fs40 Licence\\b0\\cf0\\par\\fs18 Read it.}");
  Pump();
  EXPECT_EQ(Text(view), u"Licence\r\nRead it.");
  // The heading in its red; the edge grey, the page white.
  EXPECT_GT(Count(RECT{2, 2, 200, 40}, RGB(200, 0, 0), 30), 80);
  EXPECT_EQ(platform::WindowPixelForTesting(host_, 20, 20), 0xFFA0A0A0u);
  EXPECT_EQ(platform::WindowPixelForTesting(host_, 20 + 290, 20 + 190), 0xFFFFFFFFu);
  int rich_ink = Count(RECT{2, 2, 298, 198}, RGB(0, 0, 0), 100);
  EXPECT_GT(rich_ink, 20);

  // A text that does not read as RTF is shown as it stands.
  SetWindowTextW(view, u"{\\rtf1 {\\b left open}");
  Pump();
  EXPECT_EQ(Text(view), u"{\\rtf1 {\\b left open}");
  EXPECT_EQ(Count(RECT{2, 2, 200, 40}, RGB(200, 0, 0), 30), 0);

  // Plain-text mode is set only on an empty control, and then RTF is text.
  EXPECT_NE(SendMessageW(view, EM_SETTEXTMODE, TM_PLAINTEXT, 0), 0);
  EXPECT_EQ(SendMessageW(view, EM_GETTEXTMODE, 0, 0), static_cast<LRESULT>(TM_RICHTEXT));
  SetWindowTextW(view, u"");
  EXPECT_EQ(SendMessageW(view, EM_SETTEXTMODE, TM_PLAINTEXT, 0), 0);
  SetWindowTextW(view, u"{\\rtf1{\\colortbl ;\\red200\\green0\\blue0;}\\cf1 Licence}");
  Pump();
  EXPECT_EQ(Text(view), u"{\\rtf1{\\colortbl ;\\red200\\green0\\blue0;}\\cf1 Licence}");
  EXPECT_EQ(Count(RECT{2, 2, 298, 40}, RGB(200, 0, 0), 30), 0);
}

TEST_F(RichEditTest, TheSelectionShowsOnlyWhileTheViewHasTheFocus) {
  HWND view = View(WS_BORDER, 0);
  SetWindowTextW(view, u"{\\rtf1 Selected words\\par and more}");
  CHARRANGE all{0, -1};
  SendMessageW(view, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  CHARRANGE got{};
  SendMessageW(view, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.cpMin, 0);
  EXPECT_EQ(got.cpMax, 23);  // 14 + the paragraph mark + 8
  Pump();
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  EXPECT_EQ(Count(RECT{1, 1, 299, 199}, highlight, 0), 0);
  SetFocus(view);
  Pump();
  EXPECT_GT(Count(RECT{1, 1, 299, 199}, highlight, 0), 200);
  SendMessageW(view, EM_SETSEL, 0, 0);
  Pump();
  EXPECT_EQ(Count(RECT{1, 1, 299, 199}, highlight, 0), 0);
  // The one-pixel border shows the focus, and is grey without it.
  EXPECT_NE(platform::WindowPixelForTesting(host_, 20, 20), 0xFF646464u);
  SetFocus(nullptr);
  Pump();
  EXPECT_EQ(platform::WindowPixelForTesting(host_, 20, 20), 0xFF646464u);
  EXPECT_EQ(platform::WindowPixelForTesting(host_, 21, 21), 0xFFFFFFFFu);
}

TEST_F(RichEditTest, ALongTextScrollsUnderItsScrollBar) {
  HWND view = View(WS_VSCROLL, 0, 300, 100);
  std::u16string rtf = u"{\\rtf1 ";
  // Lines of different lengths, so that every scroll shows other ink.
  for (int i = 0; i < 30; ++i) rtf += u"Row " + std::u16string(static_cast<std::size_t>(i % 12 + 1), u'W') + u"\\par ";
  rtf += u"}";
  SetWindowTextW(view, rtf.c_str());
  Pump();
  // The bar takes the right edge; the text starts at the top.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_GT(Count(RECT{290, 0, 300, 100}, face, 0), 100);
  int top = FirstInkRow(300, 100);
  EXPECT_GE(top, 0);
  EXPECT_LT(top, 8);
  int before = Count(RECT{0, 0, 285, 100}, RGB(0, 0, 0), 100);
  SendMessageW(view, WM_VSCROLL, SB_PAGEDOWN, 0);
  Pump();
  EXPECT_NE(Count(RECT{0, 0, 285, 100}, RGB(0, 0, 0), 100), before);
  SendMessageW(view, WM_VSCROLL, SB_TOP, 0);
  Pump();
  EXPECT_EQ(FirstInkRow(300, 100), top);
  // Short texts have no bar; typing changes nothing.
  SetWindowTextW(view, u"Short");
  SendMessageW(view, WM_CHAR, 'x', 0);
  Pump();
  EXPECT_EQ(Count(RECT{290, 0, 300, 100}, face, 0), 0);
  EXPECT_EQ(Text(view), u"Short");
}

}  // namespace
