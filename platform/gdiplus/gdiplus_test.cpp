// GDI+ over cairo and pango: fonts of the project's configuration, text
// measurement and drawing, fills, images and their files.
#include "platform/gdiplus/gdiplus.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/fault.h"
#include "platform/com/marshal.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/screen.h"

namespace {

using namespace Gdiplus;

class GdiplusTest : public platform::testing::PlatformTest {
 protected:
  // The bounds of the pixels whose alpha is not 0, or an empty rect.
  static Rect InkBounds(Bitmap& bitmap) {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (INT y = 0; y < static_cast<INT>(bitmap.GetHeight()); ++y) {
      for (INT x = 0; x < static_cast<INT>(bitmap.GetWidth()); ++x) {
        Color c;
        bitmap.GetPixel(x, y, &c);
        if (c.GetA() == 0) continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    if (right < 0) return Rect();
    return Rect(left, top, right - left + 1, bottom - top + 1);
  }
  std::u16string WindowsPath(const std::string& host) { return platform::HostToWindowsPath(host); }
};

TEST_F(GdiplusTest, FamiliesComeFromTheProjectsFontConfiguration) {
  struct Case {
    const char16_t* name;
    bool available;
  };
  for (Case c : {Case{u"Segoe UI", true}, Case{u"segoe ui", true}, Case{u"DejaVu Sans", true}, Case{u"Arial", false},
                 Case{u"DejaVu Serif", false}}) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    FontFamily family(c.name);
    EXPECT_EQ(family.IsAvailable() != 0, c.available);
    EXPECT_EQ(family.GetLastStatus(), c.available ? Ok : FontFamilyNotFound);
  }
  EXPECT_TRUE(FontFamily::GenericSansSerif()->IsAvailable());
  // A font of a family that is not there is drawn with the generic family.
  Font fallback(u"Arial", 12, FontStyleRegular, UnitPixel);
  EXPECT_EQ(fallback.GetLastStatus(), Ok);
  EXPECT_EQ(Font(u"Segoe UI", 0, FontStyleRegular, UnitPixel).GetLastStatus(), InvalidParameter);
  platform::ScopedFault fault("GdipCreateFont", 8);
  EXPECT_EQ(Font(u"Segoe UI", 12, FontStyleRegular, UnitPixel).GetLastStatus(), OutOfMemory);
}

TEST_F(GdiplusTest, TextMeasuresByItsFontAndWrapsAtTheLayoutWidth) {
  Bitmap canvas(10, 10);
  Graphics g(&canvas);
  Font pixels16(u"Segoe UI", 16, FontStyleRegular, UnitPixel);
  Font points12(u"Segoe UI", 12, FontStyleRegular, UnitPoint);  // 16 pixels at 96 DPI
  RectF a, b, longer, wrapped, unwrapped;
  ASSERT_EQ(g.MeasureString(u"Install", -1, &pixels16, PointF(0, 0), &a), Ok);
  ASSERT_EQ(g.MeasureString(u"Install", -1, &points12, PointF(0, 0), &b), Ok);
  EXPECT_EQ(a.Width, b.Width);
  EXPECT_EQ(a.Height, b.Height);
  EXPECT_GT(a.Width, 30);
  EXPECT_LT(a.Width, 80);
  EXPECT_GE(a.Height, 16);
  EXPECT_LT(a.Height, 24);
  g.MeasureString(u"Install now", -1, &pixels16, PointF(0, 0), &longer);
  EXPECT_GT(longer.Width, a.Width);

  INT lines = 0;
  g.MeasureString(u"Install the product now", -1, &pixels16, RectF(0, 0, 60, 200), nullptr, &wrapped, nullptr, &lines);
  EXPECT_GT(lines, 1);
  EXPECT_LE(wrapped.Width, 60);
  EXPECT_GE(wrapped.Height, a.Height * 2);
  StringFormat no_wrap(StringFormatFlagsNoWrap);
  g.MeasureString(u"Install the product now", -1, &pixels16, RectF(0, 0, 60, 200), &no_wrap, &unwrapped, nullptr, &lines);
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(unwrapped.Height, a.Height);

  // No text fills no line.
  RectF empty(1, 1, 1, 1);
  lines = -1;
  ASSERT_EQ(g.MeasureString(u"", -1, &pixels16, RectF(5, 7, 60, 200), nullptr, &empty, nullptr, &lines), Ok);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(empty.X, 5);
  EXPECT_EQ(empty.Y, 7);
  EXPECT_EQ(empty.Width, 0);
  EXPECT_EQ(empty.Height, 0);
  g.MeasureString(u"Install", 0, &pixels16, PointF(0, 0), &empty);
  EXPECT_EQ(empty.Height, 0);
}

TEST_F(GdiplusTest, DrawnTextLiesInsideItsBoxWhereItIsAligned) {
  struct Case {
    StringAlignment align;
    StringAlignment line_align;
  };
  for (Case c : {Case{StringAlignmentNear, StringAlignmentNear}, Case{StringAlignmentCenter, StringAlignmentCenter},
                 Case{StringAlignmentFar, StringAlignmentFar}}) {
    SCOPED_TRACE(c.align);
    Bitmap canvas(200, 60);
    Graphics g(&canvas);
    Font font(u"Segoe UI", 14, FontStyleRegular, UnitPixel);
    SolidBrush white(Color(255, 255, 255, 255));
    StringFormat format;
    format.SetAlignment(c.align);
    format.SetLineAlignment(c.line_align);
    RectF box(20, 10, 160, 40);
    ASSERT_EQ(g.DrawString(u"Next", -1, &font, box, &format, &white), Ok);
    Rect ink = InkBounds(canvas);
    ASSERT_GT(ink.Width, 0);
    EXPECT_GE(ink.X, 20);
    EXPECT_GE(ink.Y, 10);
    EXPECT_LE(ink.X + ink.Width, 180);
    EXPECT_LE(ink.Y + ink.Height, 50);
    int middle = ink.X + ink.Width / 2;
    if (c.align == StringAlignmentNear) {
      EXPECT_LT(ink.X, 25);
    } else if (c.align == StringAlignmentCenter) {
      EXPECT_NEAR(middle, 100, 3);
    } else {
      EXPECT_GT(ink.X + ink.Width, 174);
    }
  }
  // Text is clipped to its box.
  Bitmap canvas(200, 60);
  Graphics g(&canvas);
  Font big(u"Segoe UI", 30, FontStyleRegular, UnitPixel);
  SolidBrush white(Color(255, 255, 255, 255));
  g.DrawString(u"Clipped text", -1, &big, RectF(0, 0, 40, 12), nullptr, &white);
  Rect ink = InkBounds(canvas);
  EXPECT_LE(ink.X + ink.Width, 40);
  EXPECT_LE(ink.Y + ink.Height, 12);
}

TEST_F(GdiplusTest, FillsBlendByAlphaAndImagesStretchIntoTheirRectangle) {
  Bitmap canvas(40, 40);
  Graphics g(&canvas);
  g.Clear(Color(255, 0, 0, 255));
  SolidBrush half_red(Color(128, 255, 0, 0));
  g.FillRectangle(&half_red, 0, 0, 10, 10);
  Color c;
  canvas.GetPixel(5, 5, &c);
  EXPECT_EQ(c.GetA(), 255);
  EXPECT_NEAR(c.GetR(), 128, 1);
  EXPECT_NEAR(c.GetB(), 127, 1);
  canvas.GetPixel(10, 10, &c);
  EXPECT_EQ(c.GetValue(), 0xFF0000FFu);

  // A 2 x 2 image of four colours drawn into 20 x 20 fills four quadrants;
  // the point form draws it at its own size.
  Bitmap tile(2, 2);
  tile.SetPixel(0, 0, Color(255, 255, 0, 0));
  tile.SetPixel(1, 0, Color(255, 0, 255, 0));
  tile.SetPixel(0, 1, Color(255, 0, 0, 255));
  tile.SetPixel(1, 1, Color(255, 255, 255, 255));
  g.DrawImage(&tile, Rect(20, 20, 20, 20), 0, 0, 2, 2, UnitPixel);
  struct Probe {
    INT x, y;
    ARGB expected;
  };
  for (Probe p : {Probe{21, 21, 0xFFFF0000}, Probe{38, 21, 0xFF00FF00}, Probe{21, 38, 0xFF0000FF}, Probe{38, 38, 0xFFFFFFFF}}) {
    SCOPED_TRACE(p.x * 100 + p.y);
    canvas.GetPixel(p.x, p.y, &c);
    EXPECT_EQ(c.GetValue(), p.expected);
  }
  g.DrawImage(&tile, 0, 30, 0, 0, 2, 2, UnitPixel);
  canvas.GetPixel(1, 31, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);
  canvas.GetPixel(2, 31, &c);
  EXPECT_EQ(c.GetValue(), 0xFF0000FFu);
}

// A PNG file written here by hand from the format's description: a 2 x 1
// image, one red and one half-transparent green pixel (8-bit RGBA), with a
// text chunk of `filler` bytes and a resolution before the pixels when asked.
std::string GpHandMadePng(std::size_t filler = 0, std::uint32_t pixels_per_metre = 0) {
  auto be32 = [](std::string* out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>((v >> s) & 0xFF));
  };
  auto chunk = [&](std::string* out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out->append(body);
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  be32(&header, 2);
  be32(&header, 1);
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(&png, "IHDR", header);
  if (filler > 0) chunk(&png, "tEXt", "Comment" + std::string(1, '\0') + std::string(filler, 'x'));
  if (pixels_per_metre > 0) {
    std::string physical;
    be32(&physical, pixels_per_metre);
    be32(&physical, pixels_per_metre);
    physical.push_back('\x01');  // the unit is the metre
    chunk(&png, "pHYs", physical);
  }
  std::string raw("\x00\xff\x00\x00\xff\x00\xff\x00\x80", 9);  // filter 0, then the pixels
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  chunk(&png, "IDAT", packed);
  chunk(&png, "IEND", "");
  return png;
}

TEST_F(GdiplusTest, ImagesLoadFromPngFiles) {
  std::string good = WriteHostFile(root() + "/images/two.png", GpHandMadePng());
  std::string bad = WriteHostFile(root() + "/images/text.png", "not a picture");
  std::unique_ptr<Image> image(Image::FromFile(WindowsPath(good).c_str()));
  ASSERT_EQ(image->GetLastStatus(), Ok);
  EXPECT_EQ(image->GetWidth(), 2u);
  EXPECT_EQ(image->GetHeight(), 1u);
  Color c;
  auto* bitmap = static_cast<Bitmap*>(image.get());
  bitmap->GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
  bitmap->GetPixel(1, 0, &c);
  EXPECT_EQ(c.GetA(), 0x80);
  EXPECT_EQ(c.GetG(), 0xFF);

  EXPECT_EQ(std::unique_ptr<Image>(Image::FromFile(WindowsPath(bad).c_str()))->GetLastStatus(), UnknownImageFormat);
  EXPECT_EQ(std::unique_ptr<Image>(Image::FromFile(WindowsPath(root() + "/images/none.png").c_str()))->GetLastStatus(),
            FileNotFound);
}

// A read-only stream over bytes, as a resource's memory block gives them.
class GpBytesStream final : public platform::com::ComObject<IStream> {
 public:
  explicit GpBytesStream(std::string bytes) : ComObject(IID_IStream), bytes_(std::move(bytes)) {}
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, bytes_.size() - at_));
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    if (read != nullptr) *read = n;
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

TEST_F(GdiplusTest, ImagesDecodeFromStreams) {
  // Larger than one read of the decoder, so it reads on to the stream's end.
  std::string png = GpHandMadePng(40000);
  platform::com::ComPtr<IStream> stream(new GpBytesStream(png));
  std::unique_ptr<Image> image(Image::FromStream(stream.Get()));
  ASSERT_EQ(image->GetLastStatus(), Ok);
  EXPECT_EQ(image->GetWidth(), 2u);
  Color c;
  static_cast<Bitmap*>(image.get())->GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);

  platform::com::ComPtr<IStream> text(new GpBytesStream("not a picture"));
  EXPECT_EQ(std::unique_ptr<Image>(Image::FromStream(text.Get()))->GetLastStatus(), UnknownImageFormat);
  platform::com::ComPtr<IStream> cut(new GpBytesStream(png.substr(0, png.size() - 20)));
  EXPECT_EQ(std::unique_ptr<Image>(Image::FromStream(cut.Get()))->GetLastStatus(), UnknownImageFormat);
  EXPECT_EQ(std::unique_ptr<Image>(Image::FromStream(nullptr))->GetLastStatus(), InvalidParameter);
  platform::ScopedFault fault("GdipCreateBitmapFromStream", 8);
  platform::com::ComPtr<IStream> again(new GpBytesStream(png));
  EXPECT_EQ(std::unique_ptr<Image>(Image::FromStream(again.Get()))->GetLastStatus(), OutOfMemory);
}

TEST_F(GdiplusTest, AClipLimitsEveryDrawingUntilReset) {
  Bitmap canvas(40, 40);
  Graphics g(&canvas);
  SolidBrush red(Color(255, 255, 0, 0));
  Bitmap tile(1, 1);
  tile.SetPixel(0, 0, Color(255, 0, 255, 0));
  // In world coordinates at the time it is set.
  g.TranslateTransform(5, 0);
  ASSERT_EQ(g.SetClip(Rect(0, 0, 10, 40)), Ok);
  g.TranslateTransform(-5, 0);
  g.FillRectangle(&red, 0, 0, 40, 20);
  g.DrawImage(&tile, Rect(0, 20, 40, 20));
  Color c;
  for (auto [x, y, expected] : {std::tuple{4, 5, 0u}, {5, 5, 0xFFFF0000u}, {14, 5, 0xFFFF0000u}, {15, 5, 0u},
                                std::tuple{10, 30, 0xFF00FF00u}, {20, 30, 0u}}) {
    SCOPED_TRACE(x * 100 + y);
    canvas.GetPixel(x, y, &c);
    EXPECT_EQ(c.GetValue(), expected);
  }
  g.SetClip(Rect(10, 0, 30, 40), CombineModeIntersect);
  g.Clear(Color(255, 0, 0, 255));
  canvas.GetPixel(7, 5, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
  canvas.GetPixel(12, 5, &c);
  EXPECT_EQ(c.GetValue(), 0xFF0000FFu);
  g.ResetClip();
  g.FillRectangle(&red, 0, 0, 40, 40);
  canvas.GetPixel(30, 30, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
}

TEST_F(GdiplusTest, AnImageDrawnAtAPointTakesItsPhysicalSize) {
  // Without a stated resolution an image is of 96 DPI; on a 144 DPI
  // graphics it is drawn half as large again, unless drawn into a rectangle.
  std::string plain = WriteHostFile(root() + "/images/plain.png", GpHandMadePng());
  std::string fine = WriteHostFile(root() + "/images/fine.png", GpHandMadePng(0, 7559));
  std::unique_ptr<Image> image(Image::FromFile(WindowsPath(plain).c_str()));
  std::unique_ptr<Image> stated(Image::FromFile(WindowsPath(fine).c_str()));
  EXPECT_EQ(image->GetHorizontalResolution(), 96.0f);
  EXPECT_NEAR(stated->GetHorizontalResolution(), 192.0f, 0.01f);
  platform::SetScreenDpiForTesting(144, 144);
  {
    Bitmap canvas(20, 20);
    Graphics g(&canvas);
    g.DrawImage(image.get(), 0, 0);
    g.DrawImage(image.get(), 0, 10, 0, 0, 2, 1, UnitPixel);
    EXPECT_EQ(InkBounds(canvas).Width, 3);
    Bitmap second(20, 20);
    Graphics g2(&second);
    g2.DrawImage(stated.get(), 0, 0);
    g2.DrawImage(image.get(), Rect(0, 10, 2, 1));
    EXPECT_EQ(InkBounds(second).Width, 2);
  }
  platform::SetScreenDpiForTesting(96, 96);
  Bitmap canvas(20, 20);
  Graphics g(&canvas);
  g.DrawImage(image.get(), 0, 0);
  EXPECT_EQ(InkBounds(canvas).Width, 2);
  static_cast<Bitmap*>(image.get())->SetResolution(48, 48);
  g.DrawImage(image.get(), 0, 5, 0, 0, 2, 1, UnitPixel);
  EXPECT_EQ(InkBounds(canvas).Width, 4);
}

}  // namespace
