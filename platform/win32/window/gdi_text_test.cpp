// GDI text: logical fonts and their extents, the stock fonts, a context's
// text state, TextOutW's pixels and the system colours.
#include "platform/win32/window/gdi_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/window/gdi.h"

namespace {

// Exercises the text side of GDI by drawing into an in-memory bitmap and reading the pixels back.
// A typical test fills a LOGFONTW with Logical, creates the font, selects it into a Canvas's
// context, then measures it with Extent or draws and checks the box that Canvas::Inked finds.
// Font, colours and background mode are state of the context, so they carry over from one call to
// the next inside a test, and each test makes its own context. Created fonts are selected out of
// the context before they are deleted.
LOGFONTW Logical(LONG height, LONG weight = FW_NORMAL, BYTE underline = 0) {
  LOGFONTW f{};
  f.lfHeight = height;
  f.lfWeight = weight;
  f.lfUnderline = underline;
  std::u16string face = u"Segoe UI";
  std::copy(face.begin(), face.end(), f.lfFaceName);
  return f;
}

// A 32-bit top-down bitmap in a memory context, filled with one colour.
class Canvas {
 public:
  Canvas(int width, int height, COLORREF fill) : width_(width) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // The negative height makes the rows run top-down, so row 0 is the top one. At relies on this,
    // and on 32-bit rows having no padding, when it indexes with y * width_ + x.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    // The bitmap that was selected before is kept, because the destructor has to put it back
    // before it can delete this one.
    old_ = SelectObject(dc_, bitmap_);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
  }
  // The order matters: a bitmap still selected into a context can't be deleted, so the old one
  // goes back first, and the context goes last.
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // 0xRRGGBB of a pixel.
  std::uint32_t At(int x, int y) const { return bits_[y * width_ + x] & 0xFFFFFF; }
  // The box of pixels that differ from `background` (right and bottom exclusive).
  RECT Inked(std::uint32_t background, int height) const {
    // The box starts inside out, so the first differing pixel sets all four edges. A single pixel
    // at (3, 4) gives {3, 4, 4, 5}; with no such pixel the box stays {width, height, -1, -1},
    // whose right is less than its left.
    RECT r{width_, height, -1, -1};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (At(x, y) == background) continue;
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
    }
    return r;
  }

 private:
  int width_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint32_t* bits_ = nullptr;
};

class GdiTextTest : public platform::testing::PlatformTest {};

// A failed measurement is reported as a test failure but doesn't stop the test; size starts
// zeroed.
SIZE Extent(HDC dc, const std::u16string& text) {
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size));
  return size;
}

TEST_F(GdiTextTest, AFontsHeightIsItsEmOrItsCell) {
  struct Case {
    LONG height;
    LONG cell;  // ascent plus descent in pixels
  };
  Canvas canvas(10, 10, 0);
  // Negative heights give the em, so the cell comes out taller: -12 makes a cell of 14. Positive
  // heights are the cell itself, 16 for 16, and 0 matches the -12 case.
  for (Case c : {Case{-12, 14}, Case{-16, 19}, Case{-24, 28}, Case{16, 16}, Case{28, 28}, Case{0, 14}}) {
    SCOPED_TRACE(c.height);
    LOGFONTW logical = Logical(c.height);
    HFONT font = CreateFontIndirectW(&logical);
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    // Empty text has no advance but still reports the cell height, which checks the font's height
    // without any glyph widths.
    SIZE empty = Extent(canvas.dc(), u"");
    EXPECT_EQ(empty.cx, 0);
    EXPECT_EQ(empty.cy, c.cell);
    SelectObject(canvas.dc(), old);
    DeleteObject(font);
  }
}

TEST_F(GdiTextTest, ExtentsGrowWithTheTextTheSizeAndTheWeight) {
  Canvas canvas(10, 10, 0);
  LOGFONTW regular = Logical(-12);
  LOGFONTW bold = Logical(-12, FW_BOLD);
  LOGFONTW large = Logical(-24);
  // The order regular, bold, large is what the indexes into sizes below refer to.
  HFONT fonts[] = {CreateFontIndirectW(&regular), CreateFontIndirectW(&bold), CreateFontIndirectW(&large)};
  SIZE sizes[3];
  for (int i = 0; i < 3; ++i) {
    SelectObject(canvas.dc(), fonts[i]);
    sizes[i] = Extent(canvas.dc(), u"Installation");
    // A word and a blank measure wider than the word alone; a line feed adds nothing.
    EXPECT_GT(Extent(canvas.dc(), u"Installation ").cx, sizes[i].cx);
    // The line feed has no width of its own, so the extent must equal that of the bare word
    // exactly.
    EXPECT_EQ(Extent(canvas.dc(), u"Installation\n").cx, sizes[i].cx);
  }
  EXPECT_GT(sizes[0].cx, 40);
  EXPECT_GT(sizes[1].cx, sizes[0].cx);
  // Doubling the em from 12 to 24 pixels doubles the advance, give or take 2 pixels.
  EXPECT_NEAR(sizes[2].cx, 2 * sizes[0].cx, 2);
  // The last font of the loop is still selected here; the stock font replaces it so that all three
  // can be deleted.
  SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
  for (HFONT f : fonts) EXPECT_TRUE(DeleteObject(f));
}

TEST_F(GdiTextTest, AContextStartsWithTheSystemFontAndSelectingAnswersThePreviousOne) {
  Canvas canvas(10, 10, 0);
  LOGFONTW logical = Logical(-15, FW_BOLD, 1);
  HFONT font = CreateFontIndirectW(&logical);
  HGDIOBJ stock = GetStockObject(SYSTEM_FONT);
  // The two calls check each other: the first must answer the font a new context starts with, the
  // second the font just selected.
  EXPECT_EQ(SelectObject(canvas.dc(), font), stock);
  EXPECT_EQ(SelectObject(canvas.dc(), stock), font);

  LOGFONTW back{};
  // With no buffer GetObjectW answers the size it needs; with one, the number of bytes written.
  EXPECT_EQ(GetObjectW(font, 0, nullptr), static_cast<int>(sizeof(LOGFONTW)));
  ASSERT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof(LOGFONTW)));
  EXPECT_EQ(back.lfHeight, -15);
  EXPECT_EQ(back.lfWeight, FW_BOLD);
  EXPECT_EQ(back.lfUnderline, 1);
  // The face name comes back as it was asked for, whatever face the text is drawn with.
  EXPECT_EQ(std::u16string(back.lfFaceName), u"Segoe UI");
  ASSERT_EQ(GetObjectW(stock, sizeof back, &back), static_cast<int>(sizeof(LOGFONTW)));
  EXPECT_EQ(back.lfWeight, FW_BOLD);

  // A stock object outlives DeleteObject; a font of the program does not.
  EXPECT_TRUE(DeleteObject(stock));
  EXPECT_EQ(GetObjectW(stock, sizeof back, &back), static_cast<int>(sizeof(LOGFONTW)));
  EXPECT_TRUE(DeleteObject(font));
  // The handle is dead after DeleteObject: querying it writes 0 bytes, and deleting it again
  // fails.
  EXPECT_EQ(GetObjectW(font, sizeof back, &back), 0);
  EXPECT_FALSE(DeleteObject(font));
}

TEST_F(GdiTextTest, TextOutDrawsInTheTextColourInsideItsCell) {
  constexpr COLORREF kWhite = RGB(255, 255, 255);
  Canvas canvas(200, 40, kWhite);
  LOGFONTW logical = Logical(-16);
  HFONT font = CreateFontIndirectW(&logical);
  SelectObject(canvas.dc(), font);
  SIZE size = Extent(canvas.dc(), u"Hello");
  // The setter answers the previous colour, here the black a context starts with.
  EXPECT_EQ(SetTextColor(canvas.dc(), RGB(0, 0, 255)), 0u);
  EXPECT_EQ(GetTextColor(canvas.dc()), RGB(0, 0, 255));
  // TRANSPARENT leaves the white around the glyphs untouched, so Inked finds only the strokes. The
  // answer OPAQUE is the starting mode.
  EXPECT_EQ(SetBkMode(canvas.dc(), TRANSPARENT), OPAQUE);
  ASSERT_TRUE(TextOutW(canvas.dc(), 20, 10, u"Hello", 5));
  RECT ink = canvas.Inked(0xFFFFFF, 40);
  EXPECT_GE(ink.left, 20);
  EXPECT_GE(ink.top, 10);
  // The extra pixel lets the last glyph reach slightly past its advance width.
  EXPECT_LE(ink.right, 20 + size.cx + 1);
  EXPECT_LE(ink.bottom, 10 + size.cy);
  EXPECT_GT(ink.right - ink.left, size.cx / 2);
  // Some pixel of the glyphs is pure text colour.
  bool blue = false;
  for (int y = ink.top; y < ink.bottom; ++y) {
    // Smoothed edges mix blue with white, so one fully covered pixel is enough. At reads 0xRRGGBB,
    // which makes RGB(0, 0, 255) 0x0000FF here, while the COLORREF itself holds blue in its high
    // byte.
    for (int x = ink.left; x < ink.right; ++x) blue = blue || canvas.At(x, y) == 0x0000FF;
  }
  EXPECT_TRUE(blue);
  SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

TEST_F(GdiTextTest, AnOpaqueBackgroundFillsTheExtentAndUnderlineInksBelowTheBaseline) {
  Canvas canvas(200, 40, RGB(255, 255, 255));
  LOGFONTW logical = Logical(-16, FW_NORMAL, 1);
  HFONT font = CreateFontIndirectW(&logical);
  SelectObject(canvas.dc(), font);
  SIZE size = Extent(canvas.dc(), u"ab cd");
  // The mode stays at the default OPAQUE, so the whole text cell turns red. That is why the ink
  // box must match the extent exactly, not merely lie inside it as with transparent text.
  SetBkColor(canvas.dc(), RGB(255, 0, 0));
  ASSERT_TRUE(TextOutW(canvas.dc(), 5, 5, u"ab cd", 5));
  RECT ink = canvas.Inked(0xFFFFFF, 40);
  EXPECT_EQ(ink.left, 5);
  EXPECT_EQ(ink.top, 5);
  EXPECT_EQ(ink.right, 5 + size.cx);
  EXPECT_EQ(ink.bottom, 5 + size.cy);
  // The top-left corner of the cell is free of glyphs and shows the plain background.
  EXPECT_EQ(canvas.At(5, 5), 0xFF0000u);
  // The underline runs under the blank between the words too.
  int gap = 5 + Extent(canvas.dc(), u"ab").cx + 2;
  bool underlined = false;
  // The column gap lies 2 pixels into the blank, where no glyph draws. The red background has a
  // red channel of 0xFF and black text one of 0, so a value below 0x80 in this column can only
  // come from the underline.
  for (int y = 5; y < 5 + size.cy; ++y) underlined = underlined || ((canvas.At(gap, y) >> 16) & 0xFF) < 0x80;
  EXPECT_TRUE(underlined);
  SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

TEST_F(GdiTextTest, SystemColoursAndTheirBrushValues) {
  Canvas canvas(4, 4, RGB(0, 0, 0));
  RECT all{0, 0, 4, 4};
  // The value COLOR_WINDOW + 1, which is 6, is passed in place of a brush handle. The extra 1
  // keeps colour index 0 from looking like a null brush.
  EXPECT_TRUE(FillRect(canvas.dc(), &all, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1))));
  EXPECT_EQ(canvas.At(1, 1), 0xFFFFFFu);
  EXPECT_TRUE(FillRect(canvas.dc(), &all, GetSysColorBrush(COLOR_BTNFACE)));
  EXPECT_EQ(canvas.At(1, 1), 0xF0F0F0u);
  // Asking twice must give the same handle, since the brush is shared by the process and not
  // created per call.
  EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), GetSysColorBrush(COLOR_BTNFACE));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(51, 153, 255));
}

TEST_F(GdiTextTest, CallsOnAContextThatIsGoneFail) {
  // The handle is deleted at once and only its stale value is used from here on.
  HDC dc = CreateCompatibleDC(nullptr);
  DeleteDC(dc);
  SIZE size;
  EXPECT_FALSE(GetTextExtentPoint32W(dc, u"x", 1, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(TextOutW(dc, 0, 0, u"x", 1));
  // Failure needs a value no real answer has: 0 would be black for a colour, so CLR_INVALID is
  // used, while 0 is free for the mode because the modes are 1 and 2.
  EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
  EXPECT_EQ(SetBkMode(dc, OPAQUE), 0);
  // An unknown stock index and a null LOGFONTW give a null handle.
  EXPECT_EQ(GetStockObject(12345), nullptr);
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
}

}  // namespace
