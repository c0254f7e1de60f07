// Device contexts, painting, bitmaps, BitBlt, layered windows and the
// screen's DPI.
#include "platform/win32/window/gdi.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/window/window.h"

namespace {

// Drives device contexts through real windows of one test class and then reads single pixels back
// from the window images. The window procedure fills whatever it is asked to paint with a global
// brush and records the update rectangle, so a test picks a brush, invalidates, and either pumps
// messages or calls UpdateWindow. The fixture keeps the windows and GDI objects it made and
// destroys them after each test. Other tests write DIB section memory directly and copy it to a
// window, or use it as the pixels of a layered window.
constexpr char16_t kGdiClass[] = u"GdiTestClass";
// Shared with the window procedure, which has no other link to the running test. While it is null,
// painting leaves the pixels alone.
HBRUSH g_gdi_paint_brush = nullptr;
// The update rectangle of the latest WM_PAINT of any test window, parent or child.
RECT g_gdi_painted{};

// Fills what it is asked to paint with the test's brush.
LRESULT CALLBACK GdiPaintingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    g_gdi_painted = paint.rcPaint;
    // Far larger than any test window on every side, so whatever stays unpainted was held back by
    // the context's clipping and not by the rectangle.
    RECT all{-1000, -1000, 1000, 1000};
    if (g_gdi_paint_brush != nullptr) FillRect(dc, &all, g_gdi_paint_brush);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

class GdiTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = GdiPaintingProc;
    c.lpszClassName = kGdiClass;
    RegisterClassExW(&c);
    // The brush of the previous test has been deleted by now, so its handle must not be used by a
    // first paint.
    g_gdi_paint_brush = nullptr;
  }
  void TearDown() override {
    // Windows go before the brushes and bitmaps, so no window is left to paint with a deleted
    // brush.
    for (HWND w : windows_) DestroyWindow(w);
    for (HGDIOBJ o : objects_) DeleteObject(o);
    // The screen's DPI is shared by all tests, so the value a test set is put back to 96.
    platform::SetScreenDpiForTesting(96, 96);
    PlatformTest::TearDown();
  }
  HWND Make(DWORD ex_style, DWORD style, int x, int y, int width, int height, HWND parent = nullptr) {
    HWND w = CreateWindowExW(ex_style, kGdiClass, u"", style, x, y, width, height, parent, nullptr, nullptr, nullptr);
    // Children are not recorded, because destroying the parent destroys them too; listing them
    // would destroy them twice.
    if ((style & WS_CHILD) == 0) windows_.push_back(w);
    return w;
  }
  // The fixture owns the brush and deletes it in TearDown, so tests must not delete it themselves.
  HBRUSH Brush(COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    objects_.push_back(b);
    return b;
  }
  // Dispatches until the queue is empty, which includes the WM_PAINT messages due for invalid
  // windows.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  std::vector<HWND> windows_;
  std::vector<HGDIOBJ> objects_;
};

// Pixels have alpha in the top byte, then red, green and blue. A COLORREF has red in its lowest
// byte, so RGB(255, 0, 0) is 0x0000FF and shows up in a window as 0xFFFF0000.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;

TEST_F(GdiTest, TheScreenReportsItsConfiguredDpi) {
  struct Case {
    int x, y;
  };
  // The last case has different values for the two axes, which would expose a mix-up of horizontal
  // and vertical DPI.
  for (Case c : {Case{96, 96}, Case{120, 120}, Case{144, 144}, Case{120, 144}}) {
    // Both values in one number: 120 by 144 is traced as 120144.
    SCOPED_TRACE(c.x * 1000 + c.y);
    platform::SetScreenDpiForTesting(c.x, c.y);
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), c.x);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), c.y);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  }
  // A null context has no capabilities and answers 0, unlike the screen's context that GetDC gives
  // for a null window.
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 0);
}

TEST_F(GdiTest, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int number, numerator, denominator, expected;
  };
  // For example 19 * 144 / 96 is 28.5 and gives 29, and -5 * 144 / 96 is -7.5 and gives -8. A zero
  // denominator gives -1, and so does 0x40000000 * 4, whose result does not fit in 32 bits.
  Case cases[] = {{5, 120, 96, 6},      {95, 120, 96, 119},  {19, 144, 96, 29},          {-5, 144, 96, -8},
                  {5, 144, -96, -8},    {392, 120, 96, 490}, {1, 1, 0, -1},              {0x40000000, 4, 1, -1},
                  {7, 1, 2, 4},         {-7, 1, 2, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected);
  }
}

TEST_F(GdiTest, PaintingIsClippedToTheUpdateRectangleAndTheWindow) {
  HWND top = Make(0, WS_POPUP | WS_VISIBLE, 0, 0, 40, 30);
  // Covers x 10 to 19 and y 10 to 14 of the parent; the pixel checks at the end sit on both sides
  // of these edges.
  HWND child = Make(0, WS_CHILD | WS_VISIBLE, 10, 10, 10, 5, top);
  g_gdi_paint_brush = Brush(RGB(0, 0, 255));
  Pump();
  EXPECT_EQ(platform::WindowPixelForTesting(top, 0, 0), kBlue);

  // Only the invalidated part is painted again.
  g_gdi_paint_brush = Brush(RGB(255, 0, 0));
  // Right and bottom are exclusive: pixel (4, 4) is repainted, while (5, 5) keeps the blue of the
  // first paint.
  RECT part{0, 0, 5, 5};
  InvalidateRect(top, &part, FALSE);
  Pump();
  EXPECT_EQ(g_gdi_painted.right, 5);
  EXPECT_EQ(platform::WindowPixelForTesting(top, 4, 4), kRed);
  EXPECT_EQ(platform::WindowPixelForTesting(top, 5, 5), kBlue);

  // A child draws at its place, within its own rectangle only.
  g_gdi_paint_brush = Brush(RGB(0, 255, 0));
  InvalidateRect(child, nullptr, FALSE);
  // Paints the child at once through its window procedure, without going through the message
  // queue.
  UpdateWindow(child);
  EXPECT_EQ(platform::WindowPixelForTesting(top, 10, 10), 0xFF00FF00u);
  EXPECT_EQ(platform::WindowPixelForTesting(top, 19, 14), 0xFF00FF00u);
  EXPECT_EQ(platform::WindowPixelForTesting(top, 20, 14), kBlue);
  EXPECT_EQ(platform::WindowPixelForTesting(top, 19, 15), kBlue);
}

TEST_F(GdiTest, DibSectionsCopyToWindowsTopDownAndBottomUp) {
  HWND top = Make(0, WS_POPUP, 0, 0, 2, 2);
  HDC window_dc = GetDC(top);
  struct Case {
    LONG height;
    int red_row;  // the window row that shows the first row of memory
  };
  // The sign of the height decides where the first row of memory appears: at the top for -2, at
  // the bottom for 2, which is window row 1.
  for (Case c : {Case{-2, 0}, Case{2, 1}}) {
    SCOPED_TRACE(c.height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = c.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    objects_.push_back(bitmap);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    // Two pixels of four bytes make a row of eight bytes with no padding, so index 2 begins the
    // second row.
    pixels[0] = pixels[1] = kRed;   // first row of memory
    pixels[2] = pixels[3] = kBlue;  // second row
    HDC memory = CreateCompatibleDC(window_dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(BitBlt(window_dc, 0, 0, 2, 2, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(platform::WindowPixelForTesting(top, 1, c.red_row), kRed);
    EXPECT_EQ(platform::WindowPixelForTesting(top, 1, 1 - c.red_row), kBlue);
    // Takes the section out of the context before that is deleted, so that TearDown deletes a
    // bitmap that is selected nowhere.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  ReleaseDC(top, window_dc);

  BITMAPINFO bad{};
  bad.bmiHeader.biWidth = 2;
  bad.bmiHeader.biHeight = 2;
  bad.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(BitBlt(nullptr, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
}

TEST_F(GdiTest, LayeredWindowsTakeTheSourcePixelsWithTheirAlpha) {
  HWND plain = Make(0, WS_POPUP, 0, 0, 4, 4);
  HWND layered = Make(WS_EX_LAYERED, WS_POPUP, 0, 0, 4, 4);
  HDC screen = GetDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // An image of 3 by 2 and a position away from the origin, so that the move and the new size of
  // the 4 by 4 window can be seen.
  info.bmiHeader.biWidth = 3;
  info.bmiHeader.biHeight = -2;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  objects_.push_back(bitmap);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < 6; ++i) pixels[i] = 0x80400000;  // half-transparent red, premultiplied
  pixels[0] = 0;                                         // fully transparent
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, bitmap);
  POINT at{30, 40};
  SIZE size{3, 2};
  POINT from{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Same arguments as the successful call below; only the missing WS_EX_LAYERED makes it fail.
  EXPECT_FALSE(UpdateLayeredWindow(plain, screen, &at, &size, memory, &from, 0, &blend, ULW_ALPHA));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(UpdateLayeredWindow(layered, screen, &at, &size, memory, &from, 0, &blend, ULW_ALPHA));
  RECT r;
  GetWindowRect(layered, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 3);
  EXPECT_EQ(r.bottom - r.top, 2);
  EXPECT_EQ(platform::WindowPixelForTesting(layered, 0, 0), 0u);
  // Window pixel (2, 1) is the last one in memory, index 1 * 3 + 2 = 5, so this checks the far
  // corner of the copy.
  EXPECT_EQ(platform::WindowPixelForTesting(layered, 2, 1), 0x80400000u);

  // A constant alpha scales every pixel's.
  blend.SourceConstantAlpha = 128;
  // Null position and size leave the window where it is and as large as it was.
  ASSERT_TRUE(UpdateLayeredWindow(layered, screen, nullptr, nullptr, memory, &from, 0, &blend, ULW_ALPHA));
  std::uint32_t halved = platform::WindowPixelForTesting(layered, 2, 1);
  // Scaling by 128/255 takes alpha 0x80 to about 0x40. Red goes from 0x40 to about 0x20, because
  // premultiplied colour has to shrink along with alpha. The tolerance of 1 leaves room for
  // rounding.
  EXPECT_NEAR(static_cast<int>(halved >> 24), 0x40, 1);
  EXPECT_NEAR(static_cast<int>((halved >> 16) & 0xFF), 0x20, 1);
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

TEST_F(GdiTest, AWindowSavesItsPixelsAsPng) {
  HWND top = Make(0, WS_POPUP | WS_VISIBLE, 0, 0, 6, 4);
  g_gdi_paint_brush = Brush(RGB(255, 0, 0));
  Pump();
  std::string path = root() + "/window.png";
  ASSERT_TRUE(platform::SaveWindowPngForTesting(top, path));
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 6);
  EXPECT_EQ(cairo_image_surface_get_height(png), 4);
  std::uint32_t pixel;
  // Copies the first four bytes, the pixel at (0, 0), into an integer, since cairo hands the image
  // out as plain bytes.
  std::memcpy(&pixel, cairo_image_surface_get_data(png), 4);
  EXPECT_EQ(pixel, kRed);
  cairo_surface_destroy(png);
  // A child draws into its top-level window's image and has none of its own to save.
  HWND child = Make(0, WS_CHILD, 0, 0, 1, 1, top);
  EXPECT_FALSE(platform::SaveWindowPngForTesting(child, path));
}

}  // namespace
