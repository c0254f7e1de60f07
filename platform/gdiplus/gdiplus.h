// The stand-in for GDI+: graphics over device contexts and bitmaps, images
// read from PNG files, fonts and font families, string formats, text
// measurement and drawing, solid brushes and pens, drawn with cairo and
// pango.
//
// Fonts come from the project's own font configuration: "Segoe UI" and
// GDI+'s generic sans-serif family both map to DejaVu Sans (Debian's
// fonts-dejavu-core), and no other font file of the machine is seen, so text
// measures the same on every machine. Text is drawn without hinting.
//
//   Gdiplus::Graphics g(hdc);
//   Gdiplus::Font font(u"Segoe UI", 12, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
//   Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
//   g.DrawString(u"Next", -1, &font, Gdiplus::RectF(0, 0, 80, 20), nullptr, &white);
//
// Differences from GDI+ that callers may meet: text layout adds no padding
// around the text; an image without a stated resolution is taken to be of
// 96 DPI.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/kernel/window_types.h"

struct IStream;

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;
using LANGID = WORD;
using UINT16 = std::uint16_t;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5, UnitMillimeter = 6 };

enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};

enum CombineMode { CombineModeReplace = 0, CombineModeIntersect = 1 };

enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

enum StringFormatFlags {
  StringFormatFlagsNoFitBlackBox = 0x0004,
  StringFormatFlagsNoWrap = 0x1000,
  StringFormatFlagsLineLimit = 0x2000,
  StringFormatFlagsNoClip = 0x4000,
};

enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisWord = 4,
  StringTrimmingEllipsisPath = 5,
};

enum SmoothingMode { SmoothingModeDefault = 0, SmoothingModeHighSpeed = 1, SmoothingModeHighQuality = 2, SmoothingModeNone = 3, SmoothingModeAntiAlias = 4 };
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
enum InterpolationMode { InterpolationModeDefault = 0, InterpolationModeLowQuality = 1, InterpolationModeHighQuality = 2, InterpolationModeBilinear = 3, InterpolationModeBicubic = 4, InterpolationModeNearestNeighbor = 5, InterpolationModeHighQualityBilinear = 6, InterpolationModeHighQualityBicubic = 7 };

inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};
// Counts starts; the drawing library needs no set-up of its own here.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

class Color {
 public:
  Color() : argb_(0xFF000000) {}
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
  explicit Color(ARGB argb) : argb_(argb) {}
  ARGB GetValue() const { return argb_; }
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return static_cast<ARGB>(a) << 24 | static_cast<ARGB>(r) << 16 | static_cast<ARGB>(g) << 8 | b;
  }

 private:
  ARGB argb_;
};

struct PointF {
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  REAL X = 0;
  REAL Y = 0;
};
struct SizeF {
  REAL Width = 0;
  REAL Height = 0;
};
struct RectF {
  RectF() = default;
  RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
  REAL X = 0;
  REAL Y = 0;
  REAL Width = 0;
  REAL Height = 0;
};
struct Rect {
  Rect() = default;
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
  INT X = 0;
  INT Y = 0;
  INT Width = 0;
  INT Height = 0;
};

class Brush {
 public:
  virtual ~Brush() = default;
  Status GetLastStatus() const { return Ok; }
  virtual Color GetColorForDrawing() const = 0;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : color_(color) {}
  Status GetColor(Color* color) const {
    *color = color_;
    return Ok;
  }
  Status SetColor(const Color& color) {
    color_ = color;
    return Ok;
  }
  Color GetColorForDrawing() const override { return color_; }

 private:
  Color color_;
};

class Pen {
 public:
  Pen(const Color& color, REAL width = 1.0f) : color_(color), width_(width) {}
  Color GetColor() const { return color_; }
  REAL GetWidth() const { return width_; }
  Status GetLastStatus() const { return Ok; }

 private:
  Color color_;
  REAL width_;
};

class FontCollection;

class FontFamily {
 public:
  FontFamily() = default;
  // FontFamilyNotFound (GetLastStatus) for a family the font configuration
  // does not hold.
  explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
  BOOL IsAvailable() const { return status_ == Ok; }
  Status GetLastStatus() const { return status_; }
  Status GetFamilyName(WCHAR name[32], LANGID language = 0) const;
  static const FontFamily* GenericSansSerif();
  // Metrics in design units, from the font file that draws the family.
  UINT16 GetEmHeight(INT style) const;
  UINT16 GetCellAscent(INT style) const;
  UINT16 GetCellDescent(INT style) const;
  UINT16 GetLineSpacing(INT style) const;
  // The family of the machine's font files that draws this one.
  const std::string& DrawingFamily() const { return drawing_family_; }

 private:
  std::u16string name_;
  std::string drawing_family_;
  Status status_ = FontFamilyNotFound;
};

class Font {
 public:
  // A family the configuration does not hold is drawn with the generic
  // sans-serif family, as GDI+ does.
  Font(const WCHAR* family_name, REAL em_size, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* collection = nullptr);
  Font(const FontFamily* family, REAL em_size, INT style = FontStyleRegular, Unit unit = UnitPoint);
  BOOL IsAvailable() const { return status_ == Ok; }
  Status GetLastStatus() const { return status_; }
  REAL GetSize() const { return em_size_; }
  Unit GetUnit() const { return unit_; }
  INT GetStyle() const { return style_; }
  Status GetFamily(FontFamily* family) const;
  // The em size in pixels at the given DPI.
  double EmPixels(double dpi) const;
  const std::string& DrawingFamily() const { return drawing_family_; }

 private:
  std::u16string family_name_;
  std::string drawing_family_;
  REAL em_size_;
  INT style_;
  Unit unit_;
  Status status_ = Ok;
};

class StringFormat {
 public:
  explicit StringFormat(INT flags = 0, LANGID language = 0) : flags_(flags) { (void)language; }
  // GDI+'s typographic format: no padding, lines limited to the rectangle,
  // no clipping, no trimming. The one object lives for the process.
  static const StringFormat* GenericTypographic();
  StringFormat* Clone() const { return new StringFormat(*this); }
  Status SetAlignment(StringAlignment a) {
    alignment_ = a;
    return Ok;
  }
  Status SetLineAlignment(StringAlignment a) {
    line_alignment_ = a;
    return Ok;
  }
  Status SetFormatFlags(INT flags) {
    flags_ = flags;
    return Ok;
  }
  Status SetTrimming(StringTrimming trimming) {
    trimming_ = trimming;
    return Ok;
  }
  StringAlignment GetAlignment() const { return alignment_; }
  StringAlignment GetLineAlignment() const { return line_alignment_; }
  INT GetFormatFlags() const { return flags_; }
  StringTrimming GetTrimming() const { return trimming_; }
  Status GetLastStatus() const { return Ok; }

 private:
  INT flags_;
  StringAlignment alignment_ = StringAlignmentNear;
  StringAlignment line_alignment_ = StringAlignmentNear;
  StringTrimming trimming_ = StringTrimmingCharacter;
};

class Image {
 public:
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // Reads a PNG file (a Windows path); GetLastStatus tells FileNotFound or
  // UnknownImageFormat.
  static Image* FromFile(const WCHAR* file_name, BOOL use_color_management = FALSE);
  // Reads a PNG image from the stream's current position to its end;
  // GetLastStatus tells UnknownImageFormat for other bytes.
  static Image* FromStream(IStream* stream, BOOL use_color_management = FALSE);
  UINT GetWidth() const;
  UINT GetHeight() const;
  // Dots per inch: a PNG's pHYs chunk, else 96. Drawing at a point (no
  // destination size) scales the image by the graphics' DPI over these.
  REAL GetHorizontalResolution() const { return resolution_x_; }
  REAL GetVerticalResolution() const { return resolution_y_; }
  Status GetLastStatus() const { return status_; }
  // The image's pixels (premultiplied ARGB32), for the graphics that draw it.
  struct Pixels;
  Pixels* PixelsForDrawing() const { return pixels_.get(); }

 protected:
  Image();
  std::unique_ptr<Pixels> pixels_;
  Status status_ = Ok;
  REAL resolution_x_ = 96;
  REAL resolution_y_ = 96;
};

class Bitmap : public Image {
 public:
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  explicit Bitmap(const WCHAR* file_name, BOOL use_color_management = FALSE);
  static Bitmap* FromFile(const WCHAR* file_name, BOOL use_color_management = FALSE);
  Bitmap(IStream* stream, BOOL use_color_management = FALSE);
  static Bitmap* FromStream(IStream* stream, BOOL use_color_management = FALSE);
  Status GetPixel(INT x, INT y, Color* color) const;
  Status SetPixel(INT x, INT y, const Color& color);
  Status SetResolution(REAL x, REAL y);

 private:
  void ReadResolution(const std::vector<unsigned char>& png);
};

class Graphics {
 public:
  explicit Graphics(HDC dc);
  explicit Graphics(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  static Graphics* FromHDC(HDC dc) { return new Graphics(dc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }

  Status GetLastStatus() const { return status_; }
  REAL GetDpiX() const { return static_cast<REAL>(dpi_x_); }
  REAL GetDpiY() const { return static_cast<REAL>(dpi_y_); }
  Status SetSmoothingMode(SmoothingMode mode);
  Status SetTextRenderingHint(TextRenderingHint hint);
  Status SetInterpolationMode(InterpolationMode mode);
  Status TranslateTransform(REAL dx, REAL dy);
  // Drawing is limited to the rectangle (in the current world coordinates;
  // replace and intersect only) until ResetClip.
  Status SetClip(const Rect& rect, CombineMode mode = CombineModeReplace);
  Status SetClip(const RectF& rect, CombineMode mode = CombineModeReplace);
  Status ResetClip();

  Status Clear(const Color& color);
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, const RectF& rect);
  Status FillRectangle(const Brush* brush, const Rect& rect);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);

  // At its physical size (pixels scaled by this graphics' DPI over the
  // image's) with the top-left corner at the point.
  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, REAL x, REAL y);
  // The source rectangle at its physical size with the top-left corner at the point.
  Status DrawImage(Image* image, INT x, INT y, INT source_x, INT source_y, INT source_width, INT source_height,
                   Unit source_unit);
  // Stretched into the destination rectangle.
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status DrawImage(Image* image, const Rect& destination);
  Status DrawImage(Image* image, const RectF& destination);
  Status DrawImage(Image* image, const Rect& destination, INT source_x, INT source_y, INT source_width,
                   INT source_height, Unit source_unit, const void* attributes = nullptr);
  Status DrawImage(Image* image, const RectF& destination, REAL source_x, REAL source_y, REAL source_width,
                   REAL source_height, Unit source_unit, const void* attributes = nullptr);

  // A length of -1 means a zero-terminated text. Without a format: near
  // alignment, wrapping at the rectangle's width, clipped to it.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format,
                    const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const StringFormat* format,
                    const Brush* brush);
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format,
                       RectF* bounding, INT* code_points_fitted = nullptr, INT* lines_filled = nullptr) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, RectF* bounding) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* bounding) const;

 private:
  struct Target;
  std::unique_ptr<Target> target_;
  Status status_ = Ok;
  int dpi_x_ = 96;
  int dpi_y_ = 96;
  HDC dc_ = nullptr;
};

}  // namespace Gdiplus
