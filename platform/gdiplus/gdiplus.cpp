// GDI+ over cairo and pango, with the project's own font configuration.
#include "platform/gdiplus/gdiplus.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/com/marshal.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/screen.h"
#include "platform/win32/window/font_config.h"
#include "platform/win32/window/window_surface.h"

namespace Gdiplus {

struct Image::Pixels {
  cairo_surface_t* surface = nullptr;
  ~Pixels() {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

namespace {

constexpr const char* kSansFamily = platform::fonts::kSansFamily;

bool IsMappedFamily(const WCHAR* name) { return name != nullptr && platform::fonts::IsMappedFamily(name); }

std::atomic<int> g_startups{0};

void SetSource(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

struct TextLayout {
  PangoLayout* layout = nullptr;
  double offset_x = 0;  // of the text's logical box within the layout rectangle
  double offset_y = 0;
  double width = 0;
  double height = 0;
  int lines = 0;
  ~TextLayout() {
    if (layout != nullptr) g_object_unref(layout);
  }
};

// Lays a text out in a layout rectangle as GDI+ would: wrapping at the
// rectangle's width unless the format says not to (or the width is 0), then
// placed by the alignments.
void LayOut(TextLayout* out, PangoContext* context, const WCHAR* text, INT length, const Font* font, const RectF& box,
            const StringFormat* format, double dpi) {
  std::u16string_view wide = length < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<std::size_t>(length));
  std::string utf8 = platform::ToUtf8(wide);
  out->layout = pango_layout_new(context);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, font->DrawingFamily().c_str());
  pango_font_description_set_weight(description, (font->GetStyle() & FontStyleBold) != 0 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description, (font->GetStyle() & FontStyleItalic) != 0 ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(description, font->EmPixels(dpi) * PANGO_SCALE);
  pango_layout_set_font_description(out->layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(out->layout, utf8.data(), static_cast<int>(utf8.size()));
  INT flags = format != nullptr ? format->GetFormatFlags() : 0;
  StringAlignment align = format != nullptr ? format->GetAlignment() : StringAlignmentNear;
  StringAlignment line_align = format != nullptr ? format->GetLineAlignment() : StringAlignmentNear;
  // A rectangle too wide for pango's units (GDI+ callers pass 2^31 for "no
  // limit") lays the text out on one line.
  bool wrap = box.Width > 0 && box.Width * PANGO_SCALE < 2147483647.0 && (flags & StringFormatFlagsNoWrap) == 0;
  if (wrap) {
    pango_layout_set_width(out->layout, static_cast<int>(box.Width * PANGO_SCALE));
    pango_layout_set_wrap(out->layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(out->layout, align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                            : align == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                           : PANGO_ALIGN_LEFT);
  }
  PangoRectangle logical;
  pango_layout_get_extents(out->layout, nullptr, &logical);
  out->width = static_cast<double>(logical.width) / PANGO_SCALE;
  out->height = static_cast<double>(logical.height) / PANGO_SCALE;
  out->lines = pango_layout_get_line_count(out->layout);
  double text_left = static_cast<double>(logical.x) / PANGO_SCALE;
  if (!wrap && box.Width > 0) {
    if (align == StringAlignmentCenter) out->offset_x = (box.Width - out->width) / 2;
    if (align == StringAlignmentFar) out->offset_x = box.Width - out->width;
  } else {
    out->offset_x = text_left;
  }
  if (box.Height > 0) {
    if (line_align == StringAlignmentCenter) out->offset_y = (box.Height - out->height) / 2;
    if (line_align == StringAlignmentFar) out->offset_y = box.Height - out->height;
  }
  if (wrap) out->offset_x -= text_left;
}

// Keeps a decoded image as 32-bit premultiplied pixels, whatever the file
// held.
Status TakeDecoded(Image::Pixels* pixels, cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return UnknownImageFormat;
  }
  int w = cairo_image_surface_get_width(surface);
  int h = cairo_image_surface_get_height(surface);
  pixels->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(pixels->surface);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return Ok;
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = static_cast<ULONG_PTR>(++g_startups);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) { --g_startups; }

// --- Fonts ---

FontFamily::FontFamily(const WCHAR* name, const FontCollection*) {
  if (name != nullptr) name_ = name;
  if (IsMappedFamily(name)) {
    drawing_family_ = kSansFamily;
    status_ = Ok;
  }
}

Status FontFamily::GetFamilyName(WCHAR name[32], LANGID) const {
  if (name == nullptr) return InvalidParameter;
  std::size_t n = std::min<std::size_t>(name_.size(), 31);
  std::copy_n(name_.data(), n, name);
  name[n] = 0;
  return Ok;
}

namespace {
platform::fonts::DesignMetrics MetricsFor(INT style) {
  return platform::fonts::SansDesignMetrics((style & FontStyleBold) != 0);
}
}  // namespace

UINT16 FontFamily::GetEmHeight(INT style) const { return static_cast<UINT16>(MetricsFor(style).em_height); }
UINT16 FontFamily::GetCellAscent(INT style) const { return static_cast<UINT16>(MetricsFor(style).cell_ascent); }
UINT16 FontFamily::GetCellDescent(INT style) const { return static_cast<UINT16>(MetricsFor(style).cell_descent); }
UINT16 FontFamily::GetLineSpacing(INT style) const { return static_cast<UINT16>(MetricsFor(style).line_spacing); }

const StringFormat* StringFormat::GenericTypographic() {
  static const StringFormat format = [] {
    StringFormat f(StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip);
    f.SetTrimming(StringTrimmingNone);
    return f;
  }();
  return &format;
}

const FontFamily* FontFamily::GenericSansSerif() {
  static const FontFamily family(u"Microsoft Sans Serif");
  return &family;
}

Font::Font(const WCHAR* family_name, REAL em_size, INT style, Unit unit, const FontCollection*)
    : em_size_(em_size), style_(style), unit_(unit) {
  if (auto fault = platform::CheckFault("GdipCreateFont")) {
    status_ = OutOfMemory;
    return;
  }
  if (family_name != nullptr) family_name_ = family_name;
  drawing_family_ = kSansFamily;
  if (!IsMappedFamily(family_name)) family_name_ = u"Microsoft Sans Serif";
  if (em_size <= 0 || unit == UnitDisplay) status_ = InvalidParameter;
}

Font::Font(const FontFamily* family, REAL em_size, INT style, Unit unit)
    : em_size_(em_size), style_(style), unit_(unit) {
  if (auto fault = platform::CheckFault("GdipCreateFont")) {
    status_ = OutOfMemory;
    return;
  }
  drawing_family_ = kSansFamily;
  family_name_ = u"Microsoft Sans Serif";
  if (family == nullptr || !family->IsAvailable()) {
    status_ = family == nullptr ? InvalidParameter : FontFamilyNotFound;
    return;
  }
  WCHAR name[32];
  family->GetFamilyName(name);
  family_name_ = name;
  if (em_size <= 0 || unit == UnitDisplay) status_ = InvalidParameter;
}

Status Font::GetFamily(FontFamily* family) const {
  if (family == nullptr) return InvalidParameter;
  *family = FontFamily(family_name_.c_str());
  return Ok;
}

double Font::EmPixels(double dpi) const {
  switch (unit_) {
    case UnitPoint:
      return em_size_ * dpi / 72.0;
    case UnitInch:
      return em_size_ * dpi;
    case UnitDocument:
      return em_size_ * dpi / 300.0;
    case UnitMillimeter:
      return em_size_ * dpi / 25.4;
    default:
      return em_size_;
  }
}

// --- Images ---

Image::Image() : pixels_(std::make_unique<Pixels>()) {}
Image::~Image() = default;

Image* Image::FromFile(const WCHAR* file_name, BOOL use_color_management) {
  return new Bitmap(file_name, use_color_management);
}

UINT Image::GetWidth() const {
  return pixels_->surface == nullptr ? 0 : static_cast<UINT>(cairo_image_surface_get_width(pixels_->surface));
}

UINT Image::GetHeight() const {
  return pixels_->surface == nullptr ? 0 : static_cast<UINT>(cairo_image_surface_get_height(pixels_->surface));
}

Bitmap::Bitmap(INT width, INT height, PixelFormat) {
  if (width <= 0 || height <= 0) {
    status_ = InvalidParameter;
    return;
  }
  pixels_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(pixels_->surface) != CAIRO_STATUS_SUCCESS) status_ = OutOfMemory;
}

Bitmap::Bitmap(const WCHAR* file_name, BOOL) {
  if (file_name == nullptr) {
    status_ = InvalidParameter;
    return;
  }
  platform::MappedPath mapped = platform::MapPath(file_name);
  if (mapped.error != 0 || !mapped.exists) {
    status_ = FileNotFound;
    return;
  }
  status_ = TakeDecoded(pixels_.get(), cairo_image_surface_create_from_png(mapped.host.c_str()));
  if (status_ == Ok) {
    std::ifstream in(mapped.host, std::ios::binary);
    ReadResolution(std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
}

void Bitmap::ReadResolution(const std::vector<unsigned char>& png) {
  // The chunks after the signature: length, type, data, CRC.
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(png[at]) << 24 | static_cast<std::uint32_t>(png[at + 1]) << 16 |
           static_cast<std::uint32_t>(png[at + 2]) << 8 | png[at + 3];
  };
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    std::uint32_t length = be32(at);
    if (length > png.size() - at - 8) return;
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) return;
    if (std::memcmp(&png[at + 4], "pHYs", 4) == 0 && length == 9 && png[at + 16] == 1) {
      // Pixels per metre.
      resolution_x_ = static_cast<REAL>(be32(at + 8) * 0.0254);
      resolution_y_ = static_cast<REAL>(be32(at + 12) * 0.0254);
      if (resolution_x_ <= 0 || resolution_y_ <= 0) resolution_x_ = resolution_y_ = 96;
      return;
    }
    at += 12 + length;
  }
}

Status Bitmap::SetResolution(REAL x, REAL y) {
  if (x <= 0 || y <= 0) return InvalidParameter;
  resolution_x_ = x;
  resolution_y_ = y;
  return Ok;
}

Bitmap::Bitmap(IStream* stream, BOOL) {
  if (stream == nullptr) {
    status_ = InvalidParameter;
    return;
  }
  if (platform::CheckFault("GdipCreateBitmapFromStream")) {
    status_ = OutOfMemory;
    return;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[16384];
  while (true) {
    ULONG got = 0;
    HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (hr < 0) {
      status_ = Win32Error;
      return;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  struct Reader {
    const std::vector<unsigned char>* bytes;
    std::size_t at = 0;
    static cairo_status_t Read(void* self, unsigned char* data, unsigned int length) {
      auto* r = static_cast<Reader*>(self);
      if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
      std::memcpy(data, r->bytes->data() + r->at, length);
      r->at += length;
      return CAIRO_STATUS_SUCCESS;
    }
  } reader{&bytes};
  status_ = TakeDecoded(pixels_.get(), cairo_image_surface_create_from_png_stream(&Reader::Read, &reader));
  if (status_ == Ok) ReadResolution(bytes);
}

Bitmap* Bitmap::FromStream(IStream* stream, BOOL use_color_management) { return new Bitmap(stream, use_color_management); }

Image* Image::FromStream(IStream* stream, BOOL use_color_management) { return new Bitmap(stream, use_color_management); }


Bitmap* Bitmap::FromFile(const WCHAR* file_name, BOOL use_color_management) {
  return new Bitmap(file_name, use_color_management);
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (color == nullptr || pixels_->surface == nullptr || x < 0 || y < 0 || x >= static_cast<INT>(GetWidth()) ||
      y >= static_cast<INT>(GetHeight())) {
    return InvalidParameter;
  }
  cairo_surface_flush(pixels_->surface);
  const unsigned char* row = cairo_image_surface_get_data(pixels_->surface) +
                             static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(pixels_->surface);
  const unsigned char* p = row + static_cast<std::ptrdiff_t>(x) * 4;
  BYTE a = p[3];
  auto unpremultiply = [a](unsigned char v) { return a == 0 ? BYTE{0} : static_cast<BYTE>((v * 255 + a / 2) / a); };
  *color = Color(a, unpremultiply(p[2]), unpremultiply(p[1]), unpremultiply(p[0]));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (pixels_->surface == nullptr || x < 0 || y < 0 || x >= static_cast<INT>(GetWidth()) ||
      y >= static_cast<INT>(GetHeight())) {
    return InvalidParameter;
  }
  cairo_t* cr = cairo_create(pixels_->surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  SetSource(cr, color);
  cairo_rectangle(cr, x, y, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  return Ok;
}

// --- Graphics ---

struct Graphics::Target {
  cairo_t* cr = nullptr;
  PangoContext* text = nullptr;
  // SetClip's rectangle in device pixels, applied by every drawing call.
  bool clipped = false;
  double clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
  void ApplyClip() const {
    if (!clipped) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, clip_x0, clip_y0, clip_x1 - clip_x0, clip_y1 - clip_y0);
    cairo_clip(cr);
    cairo_set_matrix(cr, &m);
  }
  ~Target() {
    if (text != nullptr) g_object_unref(text);
    if (cr != nullptr) cairo_destroy(cr);
  }
};

namespace {

void PrepareTarget(cairo_t* cr, PangoContext** text) { *text = platform::fonts::NewDrawingContext(cr); }

}  // namespace

Graphics::Graphics(HDC dc) : target_(std::make_unique<Target>()), dc_(dc) {
  platform::DcTarget target;
  if (!platform::DcTargetOf(dc, &target)) {
    status_ = dc == nullptr ? InvalidParameter : Ok;
    if (dc == nullptr) return;
    // The screen's context draws nowhere; a 1 x 1 image stands for it.
    cairo_surface_t* nowhere = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    target_->cr = cairo_create(nowhere);
    cairo_surface_destroy(nowhere);
  } else {
    target_->cr = platform::OpenDcTarget(target);
    cairo_surface_destroy(target.surface);
  }
  dpi_x_ = platform::ScreenDpiX();
  dpi_y_ = platform::ScreenDpiY();
  PrepareTarget(target_->cr, &target_->text);
}

Graphics::Graphics(Image* image) : target_(std::make_unique<Target>()) {
  if (image == nullptr || image->PixelsForDrawing()->surface == nullptr) {
    status_ = InvalidParameter;
    return;
  }
  target_->cr = cairo_create(image->PixelsForDrawing()->surface);
  dpi_x_ = platform::ScreenDpiX();
  dpi_y_ = platform::ScreenDpiY();
  PrepareTarget(target_->cr, &target_->text);
}

Graphics::~Graphics() {
  if (target_ && target_->cr != nullptr) cairo_surface_flush(cairo_get_target(target_->cr));
  if (dc_ != nullptr) platform::NoteDcDrawn(dc_);
}

Status Graphics::SetSmoothingMode(SmoothingMode) { return target_->cr ? Ok : InvalidParameter; }
Status Graphics::SetTextRenderingHint(TextRenderingHint) { return target_->cr ? Ok : InvalidParameter; }
Status Graphics::SetInterpolationMode(InterpolationMode) { return target_->cr ? Ok : InvalidParameter; }

Status Graphics::TranslateTransform(REAL dx, REAL dy) {
  if (!target_->cr) return InvalidParameter;
  cairo_translate(target_->cr, dx, dy);
  return Ok;
}

Status Graphics::SetClip(const RectF& rect, CombineMode mode) {
  if (!target_->cr) return InvalidParameter;
  if (mode != CombineModeReplace && mode != CombineModeIntersect) return NotImplemented;
  double x0 = rect.X, y0 = rect.Y, x1 = rect.X + rect.Width, y1 = rect.Y + rect.Height;
  cairo_user_to_device(target_->cr, &x0, &y0);
  cairo_user_to_device(target_->cr, &x1, &y1);
  Target& t = *target_;
  double left = std::min(x0, x1), top = std::min(y0, y1), right = std::max(x0, x1), bottom = std::max(y0, y1);
  if (mode == CombineModeIntersect && t.clipped) {
    left = std::max(left, t.clip_x0);
    top = std::max(top, t.clip_y0);
    right = std::max(left, std::min(right, t.clip_x1));
    bottom = std::max(top, std::min(bottom, t.clip_y1));
  }
  t.clipped = true;
  t.clip_x0 = left;
  t.clip_y0 = top;
  t.clip_x1 = right;
  t.clip_y1 = bottom;
  return Ok;
}

Status Graphics::SetClip(const Rect& rect, CombineMode mode) {
  return SetClip(RectF(static_cast<REAL>(rect.X), static_cast<REAL>(rect.Y), static_cast<REAL>(rect.Width),
                       static_cast<REAL>(rect.Height)),
                 mode);
}

Status Graphics::ResetClip() {
  if (!target_->cr) return InvalidParameter;
  target_->clipped = false;
  return Ok;
}

Status Graphics::Clear(const Color& color) {
  if (!target_->cr) return InvalidParameter;
  cairo_save(target_->cr);
  target_->ApplyClip();
  cairo_set_operator(target_->cr, CAIRO_OPERATOR_SOURCE);
  SetSource(target_->cr, color);
  cairo_paint(target_->cr);
  cairo_restore(target_->cr);
  return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
  if (!target_->cr || brush == nullptr) return InvalidParameter;
  cairo_save(target_->cr);
  target_->ApplyClip();
  SetSource(target_->cr, brush->GetColorForDrawing());
  cairo_rectangle(target_->cr, x, y, width, height);
  cairo_fill(target_->cr);
  cairo_restore(target_->cr);
  return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
  return FillRectangle(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width), static_cast<REAL>(height));
}

Status Graphics::FillRectangle(const Brush* brush, const RectF& r) { return FillRectangle(brush, r.X, r.Y, r.Width, r.Height); }
Status Graphics::FillRectangle(const Brush* brush, const Rect& r) { return FillRectangle(brush, r.X, r.Y, r.Width, r.Height); }

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
  if (!target_->cr || pen == nullptr) return InvalidParameter;
  cairo_save(target_->cr);
  target_->ApplyClip();
  SetSource(target_->cr, pen->GetColor());
  cairo_set_line_width(target_->cr, pen->GetWidth());
  // A one-pixel pen covers the pixels on the outline, as GDI+ draws it.
  double half = pen->GetWidth() / 2.0;
  cairo_rectangle(target_->cr, x + half, y + half, width, height);
  cairo_stroke(target_->cr);
  cairo_restore(target_->cr);
  return Ok;
}

Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
  return DrawRectangle(pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width), static_cast<REAL>(height));
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!target_->cr || pen == nullptr) return InvalidParameter;
  cairo_save(target_->cr);
  target_->ApplyClip();
  SetSource(target_->cr, pen->GetColor());
  cairo_set_line_width(target_->cr, pen->GetWidth());
  cairo_move_to(target_->cr, x1 + 0.5, y1 + 0.5);
  cairo_line_to(target_->cr, x2 + 0.5, y2 + 0.5);
  cairo_stroke(target_->cr);
  cairo_restore(target_->cr);
  return Ok;
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

Status Graphics::DrawImage(Image* image, const RectF& destination, REAL source_x, REAL source_y, REAL source_width,
                           REAL source_height, Unit source_unit, const void*) {
  if (!target_->cr || image == nullptr || image->PixelsForDrawing()->surface == nullptr) return InvalidParameter;
  if (source_unit != UnitPixel) return NotImplemented;
  if (source_width <= 0 || source_height <= 0 || destination.Width == 0 || destination.Height == 0) return Ok;
  cairo_t* cr = target_->cr;
  cairo_save(cr);
  target_->ApplyClip();
  cairo_rectangle(cr, destination.X, destination.Y, destination.Width, destination.Height);
  cairo_clip(cr);
  cairo_translate(cr, destination.X, destination.Y);
  cairo_scale(cr, destination.Width / source_width, destination.Height / source_height);
  cairo_set_source_surface(cr, image->PixelsForDrawing()->surface, -source_x, -source_y);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawImage(Image* image, const Rect& d, INT sx, INT sy, INT sw, INT sh, Unit unit, const void* a) {
  return DrawImage(image, RectF(static_cast<REAL>(d.X), static_cast<REAL>(d.Y), static_cast<REAL>(d.Width), static_cast<REAL>(d.Height)),
                   static_cast<REAL>(sx), static_cast<REAL>(sy), static_cast<REAL>(sw), static_cast<REAL>(sh), unit, a);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT sx, INT sy, INT sw, INT sh, Unit unit) {
  if (image == nullptr) return InvalidParameter;
  // The part's physical size on this graphics.
  REAL width = static_cast<REAL>(sw) * static_cast<REAL>(dpi_x_) / image->GetHorizontalResolution();
  REAL height = static_cast<REAL>(sh) * static_cast<REAL>(dpi_y_) / image->GetVerticalResolution();
  return DrawImage(image, RectF(static_cast<REAL>(x), static_cast<REAL>(y), width, height), static_cast<REAL>(sx),
                   static_cast<REAL>(sy), static_cast<REAL>(sw), static_cast<REAL>(sh), unit);
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  if (image == nullptr) return InvalidParameter;
  return DrawImage(image, x, y, 0, 0, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y) {
  if (image == nullptr) return InvalidParameter;
  auto w = static_cast<REAL>(image->GetWidth());
  auto h = static_cast<REAL>(image->GetHeight());
  return DrawImage(image, RectF(x, y, w * static_cast<REAL>(dpi_x_) / image->GetHorizontalResolution(),
                                h * static_cast<REAL>(dpi_y_) / image->GetVerticalResolution()),
                   0, 0, w, h, UnitPixel);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  if (image == nullptr) return InvalidParameter;
  return DrawImage(image, Rect(x, y, width, height), 0, 0, static_cast<INT>(image->GetWidth()),
                   static_cast<INT>(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, const Rect& d) { return DrawImage(image, d.X, d.Y, d.Width, d.Height); }

Status Graphics::DrawImage(Image* image, const RectF& d) {
  if (image == nullptr) return InvalidParameter;
  return DrawImage(image, d, 0, 0, static_cast<REAL>(image->GetWidth()), static_cast<REAL>(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                            const StringFormat* format, const Brush* brush) {
  if (!target_->cr || text == nullptr || font == nullptr || brush == nullptr) return InvalidParameter;
  if (!font->IsAvailable()) return font->GetLastStatus();
  cairo_t* cr = target_->cr;
  pango_cairo_update_context(cr, target_->text);
  TextLayout laid;
  LayOut(&laid, target_->text, text, length, font, layout, format, dpi_y_);
  INT flags = format != nullptr ? format->GetFormatFlags() : 0;
  cairo_save(cr);
  target_->ApplyClip();
  if ((flags & StringFormatFlagsNoClip) == 0 && layout.Width > 0 && layout.Height > 0) {
    cairo_rectangle(cr, layout.X, layout.Y, layout.Width, layout.Height);
    cairo_clip(cr);
  }
  SetSource(cr, brush->GetColorForDrawing());
  cairo_move_to(cr, layout.X + laid.offset_x, layout.Y + laid.offset_y);
  pango_cairo_show_layout(cr, laid.layout);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush) {
  return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, brush);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounding, INT* code_points_fitted,
                               INT* lines_filled) const {
  if (text == nullptr || font == nullptr || bounding == nullptr) return InvalidParameter;
  if (!font->IsAvailable()) return font->GetLastStatus();
  if (length == 0 || (length < 0 && text[0] == 0)) {
    // No text fills no line: an empty box at the layout's corner.
    *bounding = RectF(layout.X, layout.Y, 0, 0);
    if (code_points_fitted != nullptr) *code_points_fitted = 0;
    if (lines_filled != nullptr) *lines_filled = 0;
    return Ok;
  }
  TextLayout laid;
  LayOut(&laid, platform::fonts::MeasuringContext(), text, length, font, layout, format, dpi_y_);
  double width = laid.width;
  if (layout.Width > 0) width = std::min<double>(width, layout.Width);
  *bounding = RectF(layout.X + static_cast<REAL>(std::max(0.0, laid.offset_x)), layout.Y + static_cast<REAL>(std::max(0.0, laid.offset_y)),
                    static_cast<REAL>(std::ceil(width)), static_cast<REAL>(std::ceil(laid.height)));
  if (code_points_fitted != nullptr) {
    *code_points_fitted = length < 0 ? static_cast<INT>(platform::WideLength(text)) : length;
  }
  if (lines_filled != nullptr) *lines_filled = laid.lines;
  return Ok;
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               RectF* bounding) const {
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, bounding);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* bounding) const {
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, bounding);
}

}  // namespace Gdiplus
