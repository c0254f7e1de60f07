// GDI text over pango: logical fonts, the text state of device contexts,
// extents and TextOutW, and the system colours.
#include "platform/win32/window/gdi_text.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/window/font_config.h"
#include "platform/win32/window/gdi_internal.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {
namespace {

// Stores logical fonts and each context's text state in two maps keyed by handle value, guarded by
// the window system's lock, and measures and draws text through pango. Public functions take the
// lock, check the context and copy out what they need; extents and TextOutW then work on the
// copies with the lock released. Helpers ending in Locked expect the caller to hold it. A logical
// font becomes an em size, from which both the pango description and the cell metrics are derived,
// so measured and drawn text agree.
struct DcText {
  HGDIOBJ font = nullptr;  // null: the stock SYSTEM_FONT
  COLORREF text = 0;
  COLORREF background = 0xFFFFFF;
  int mode = OPAQUE;
};

struct FontObject {
  LOGFONTW logical{};
  // Stock fonts are shared by all contexts and survive DeleteObject.
  bool stock = false;
};

// Guarded by the window system's lock.
struct TextObjects {
  std::map<std::uintptr_t, FontObject> fonts;
  std::map<std::uintptr_t, DcText> dcs;
  HGDIOBJ system_font = nullptr;
  HGDIOBJ gui_font = nullptr;
};

// Created on first use. Apart from that first creation, callers must hold the window system's lock
// while they touch it.
TextObjects& Text() {
  static TextObjects objects;
  return objects;
}

// Takes at most 31 units of the name; the zero-filled field provides the terminator.
LOGFONTW MakeLogicalFont(LONG height, LONG weight, const char16_t* face) {
  LOGFONTW f{};
  f.lfHeight = height;
  f.lfWeight = weight;
  f.lfCharSet = DEFAULT_CHARSET;
  std::size_t n = std::char_traits<char16_t>::length(face);
  std::copy_n(face, std::min<std::size_t>(n, 31), f.lfFaceName);
  return f;
}

// Creates the stock font on the first request and returns the same handle from then on. Any index
// other than SYSTEM_FONT gets the GUI font, so GetStockObject checks the index first.
HGDIOBJ StockFontLocked(int index) {
  TextObjects& t = Text();
  HGDIOBJ* slot = index == SYSTEM_FONT ? &t.system_font : &t.gui_font;
  if (*slot == nullptr) {
    *slot = NewGdiHandleLocked();
    FontObject font;
    font.stock = true;
    font.logical = index == SYSTEM_FONT ? MakeLogicalFont(16, FW_BOLD, u"System") : MakeLogicalFont(-11, FW_NORMAL, u"MS Shell Dlg");
    t.fonts[reinterpret_cast<std::uintptr_t>(*slot)] = font;
  }
  return *slot;
}

// Makes a default record if the context has none: system font, black on white, opaque. It would do
// so for an unknown handle as well, so callers check DcExistsLocked first.
DcText& DcTextLocked(HDC dc) { return Text().dcs[reinterpret_cast<std::uintptr_t>(dc)]; }

// Cell height over em size of the sans family, measured once.
struct FamilyRatios {
  // Used as they stand when pango gives no metrics.
  double ascent = 0.93;
  double descent = 0.24;
};

const FamilyRatios& Ratios() {
  static const FamilyRatios ratios = [] {
    FamilyRatios r;
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, platform::fonts::kSansFamily);
    // Measured at 1000 pixels so that rounding inside the font metrics hardly affects the ratios.
    // Pango counts in units of 1/PANGO_SCALE pixel, hence the same factor in the divisions below.
    pango_font_description_set_absolute_size(d, 1000.0 * PANGO_SCALE);
    if (PangoFontMetrics* m = pango_context_get_metrics(platform::fonts::MeasuringContext(), d, nullptr)) {
      r.ascent = pango_font_metrics_get_ascent(m) / (1000.0 * PANGO_SCALE);
      r.descent = pango_font_metrics_get_descent(m) / (1000.0 * PANGO_SCALE);
      pango_font_metrics_unref(m);
    }
    pango_font_description_free(d);
    return r;
  }();
  return ratios;
}

// Negative heights are the em size itself; positive ones are the whole cell and are divided by the
// cell-to-em ratio. With ratios of 0.93 and 0.24, height 16 gives 16 / 1.17, about 13.7 pixels.
// Height 0 asks for a default, here 12.
double EmPixels(const LOGFONTW& font) {
  if (font.lfHeight < 0) return -static_cast<double>(font.lfHeight);
  if (font.lfHeight > 0) return font.lfHeight / (Ratios().ascent + Ratios().descent);
  return 12.0;
}

// The text without the line breaks GDI does not break at.
std::string DrawableText(LPCWSTR text, int length) {
  // Built from pointer and length because the text need not be terminated. The pointer must not be
  // null, so callers pass an empty string themselves when the length is 0.
  std::u16string s(text, static_cast<std::size_t>(length));
  std::erase_if(s, [](char16_t c) { return c == u'\n' || c == u'\r'; });
  return platform::ToUtf8(s);
}

// The caller owns the layout and releases it with g_object_unref. Pango keeps its own copy of the
// description and its own reference to the attribute list, so both are released here.
PangoLayout* LayoutFor(PangoContext* context, const LOGFONTW& font, const std::string& utf8) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* d = DescribeFont(font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  if (font.lfUnderline != 0 || font.lfStrikeOut != 0) {
    PangoAttrList* attributes = pango_attr_list_new();
    if (font.lfUnderline != 0) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.lfStrikeOut != 0) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  return layout;
}

// Uses the logical extents, which include the space around the glyphs, and not the inked area, so
// trailing blanks count. The width is rounded to the nearest pixel: 7680 units are 7.5 pixels and
// give 8.
int AdvanceWidth(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return static_cast<int>(std::lround(static_cast<double>(logical.width) / PANGO_SCALE));
}

}  // namespace

PangoFontDescription* DescribeFont(const LOGFONTW& font) {
  PangoFontDescription* d = pango_font_description_new();
  // The face name is ignored; every logical font is drawn with this family.
  pango_font_description_set_family(d, platform::fonts::kSansFamily);
  // Only two weights are drawn: 600 and above is bold, anything less is normal, so 500 looks like
  // 400.
  pango_font_description_set_weight(d, font.lfWeight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, font.lfItalic != 0 ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
  // An absolute size is in pixels, so the screen's DPI does not scale the text a second time.
  pango_font_description_set_absolute_size(d, EmPixels(font) * PANGO_SCALE);
  return d;
}

FontMetrics MetricsOf(const LOGFONTW& font) {
  double em = EmPixels(font);
  // Ascent and descent are rounded separately and the height is their sum, so the three always add
  // up. An em of 12 with ratios of 0.93 and 0.24 gives 11 and 3, a cell of 14.
  return FontMetrics{static_cast<int>(std::lround(em * Ratios().ascent)), static_cast<int>(std::lround(em * Ratios().descent))};
}

LOGFONTW LogicalFontLocked(HGDIOBJ font) {
  auto& fonts = Text().fonts;
  auto it = fonts.find(reinterpret_cast<std::uintptr_t>(font));
  // A context may still hold the handle of a font that has been deleted; it then draws with the
  // system font. The result is a copy, so callers can go on using it after they release the lock.
  if (it == fonts.end()) it = fonts.find(reinterpret_cast<std::uintptr_t>(StockFontLocked(SYSTEM_FONT)));
  return it->second.logical;
}

bool IsFontLocked(HGDIOBJ object) { return Text().fonts.count(reinterpret_cast<std::uintptr_t>(object)) != 0; }

// Returns the system font's handle where nothing was selected yet, so the caller always gets a
// handle it can select again later.
HGDIOBJ SelectFontLocked(HDC dc, HGDIOBJ font) {
  DcText& text = DcTextLocked(dc);
  HGDIOBJ old = text.font != nullptr ? text.font : StockFontLocked(SYSTEM_FONT);
  text.font = font;
  return old;
}

HGDIOBJ SelectedFontLocked(HDC dc) {
  HGDIOBJ font = DcTextLocked(dc).font;
  return font != nullptr ? font : StockFontLocked(SYSTEM_FONT);
}

bool DeleteFontLocked(HGDIOBJ object) {
  auto& fonts = Text().fonts;
  auto it = fonts.find(reinterpret_cast<std::uintptr_t>(object));
  if (it == fonts.end()) return false;
  // Deleting a stock font succeeds without effect, because the cached handle has to stay valid for
  // every other user.
  if (!it->second.stock) fonts.erase(it);
  return true;
}

int FontObjectLocked(HGDIOBJ object, int size, void* buffer) {
  auto& fonts = Text().fonts;
  auto it = fonts.find(reinterpret_cast<std::uintptr_t>(object));
  if (it == fonts.end()) return 0;
  // A null buffer asks for the size needed. A buffer that is too small gets nothing and the answer
  // is 0, never a partial record.
  if (buffer == nullptr) return sizeof(LOGFONTW);
  if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
  std::memcpy(buffer, &it->second.logical, sizeof(LOGFONTW));
  return sizeof(LOGFONTW);
}

void ForgetDcTextLocked(HDC dc) { Text().dcs.erase(reinterpret_cast<std::uintptr_t>(dc)); }

bool SystemColorOfBrush(HBRUSH brush, COLORREF* color) {
  auto value = reinterpret_cast<std::uintptr_t>(brush);
  // A small number in place of a handle names a system colour plus one. Value 6 is index 5,
  // COLOR_WINDOW, and gives white; 0 is a null brush and no colour.
  if (value < 1 || value > 31) return false;
  *color = GetSysColor(static_cast<int>(value - 1));
  return true;
}

}  // namespace platform::window_internal

using namespace platform::window_internal;

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* font) {
  if (font == nullptr) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(TheState().mutex);
  auto handle = static_cast<HFONT>(NewGdiHandleLocked());
  FontObject object;
  object.logical = *font;
  // Terminates a name that fills the whole field, so later readers of the stored font can rely on
  // the zero.
  object.logical.lfFaceName[31] = 0;
  Text().fonts[reinterpret_cast<std::uintptr_t>(handle)] = object;
  return handle;
}

HGDIOBJ WINAPI GetStockObject(int index) {
  if (index != SYSTEM_FONT && index != DEFAULT_GUI_FONT) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(TheState().mutex);
  return StockFontLocked(index);
}

namespace {

// Runs f on the context's text state under the lock, or fails with ERROR_INVALID_HANDLE and
// returns the given value. The type of that value comes from f's result, so constants such as
// CLR_INVALID convert to it and both returns agree on one type. f runs with the lock held and
// should stay short.
template <typename F>
auto WithDcText(HDC dc, F f, decltype(f(std::declval<DcText&>())) failed) {
  std::lock_guard lock(TheState().mutex);
  if (!DcExistsLocked(dc)) {
    platform::Fail(ERROR_INVALID_HANDLE);
    return failed;
  }
  return f(DcTextLocked(dc));
}

}  // namespace

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color) {
  return WithDcText(dc, [color](DcText& t) { return std::exchange(t.text, color); }, CLR_INVALID);
}

COLORREF WINAPI GetTextColor(HDC dc) {
  return WithDcText(dc, [](DcText& t) { return t.text; }, CLR_INVALID);
}

COLORREF WINAPI SetBkColor(HDC dc, COLORREF color) {
  return WithDcText(dc, [color](DcText& t) { return std::exchange(t.background, color); }, CLR_INVALID);
}

int WINAPI SetBkMode(HDC dc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return platform::Fail(ERROR_INVALID_PARAMETER);
  return WithDcText(dc, [mode](DcText& t) { return std::exchange(t.mode, mode); }, 0);
}

int WINAPI GetBkMode(HDC dc) {
  return WithDcText(dc, [](DcText& t) { return t.mode; }, 0);
}

BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, LPSIZE size) {
  // A null text is accepted only with length 0; it then measures as width 0 with the full cell
  // height.
  if (size == nullptr || length < 0 || (text == nullptr && length > 0)) return platform::Fail(ERROR_INVALID_PARAMETER);
  LOGFONTW font;
  {
    std::lock_guard lock(TheState().mutex);
    if (!DcExistsLocked(dc)) return platform::Fail(ERROR_INVALID_HANDLE);
    font = LogicalFontLocked(DcTextLocked(dc).font);
  }
  PangoLayout* layout = LayoutFor(platform::fonts::MeasuringContext(), font, length > 0 ? DrawableText(text, length) : "");
  size->cx = AdvanceWidth(layout);
  // The height comes from the font's cell and not from the layout, so it is the same for every
  // text and matches GetTextMetricsW.
  size->cy = MetricsOf(font).height();
  g_object_unref(layout);
  return TRUE;
}

BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
  if (length < 0 || (text == nullptr && length > 0)) return platform::Fail(ERROR_INVALID_PARAMETER);
  LOGFONTW font;
  DcText state;
  {
    std::lock_guard lock(TheState().mutex);
    if (!DcExistsLocked(dc)) return platform::Fail(ERROR_INVALID_HANDLE);
    // Copies the state so that drawing can go on without the lock. A null font in it means the
    // system font, which LogicalFontLocked supplies.
    state = DcTextLocked(dc);
    font = LogicalFontLocked(state.font);
  }
  platform::DcTarget target;
  if (!platform::DcTargetOf(dc, &target)) return TRUE;  // a context that draws nowhere
  cairo_t* cr = platform::OpenDcTarget(target);
  PangoContext* context = platform::fonts::NewDrawingContext(cr);
  PangoLayout* layout = LayoutFor(context, font, length > 0 ? DrawableText(text, length) : "");
  FontMetrics metrics = MetricsOf(font);
  // A COLORREF has red in the lowest byte, green at bit 8 and blue at bit 16; cairo wants each as
  // a fraction from 0 to 1.
  auto channel = [](COLORREF c, int shift) { return ((c >> shift) & 0xFF) / 255.0; };
  // The box has the advance width and the cell height, the same size GetTextExtentPoint32W
  // reports. It is filled before the text so that the glyphs end up on top.
  if (state.mode == OPAQUE) {
    cairo_set_source_rgb(cr, channel(state.background, 0), channel(state.background, 8), channel(state.background, 16));
    cairo_rectangle(cr, x, y, AdvanceWidth(layout), metrics.height());
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, channel(state.text, 0), channel(state.text, 8), channel(state.text, 16));
  // The layout's first baseline sits at the font's ascent below the point.
  int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  // Cairo places the layout by its top edge, so the difference between the two baselines is made
  // up here. With an ascent of 11, a layout baseline of 12 and y 20, the layout starts at 19 and
  // its baseline falls on 31.
  cairo_move_to(cr, x, y + metrics.ascent - baseline);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  g_object_unref(context);
  cairo_destroy(cr);
  cairo_surface_destroy(target.surface);
  // Reports the drawing only after the cairo context and the surface reference have been given up.
  platform::NoteDcDrawn(dc);
  return TRUE;
}

// A fixed palette. Any index not listed is black, so the call has no failure value.
DWORD WINAPI GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
      return RGB(255, 255, 255);
    case COLOR_HIGHLIGHT:
      return RGB(51, 153, 255);
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
      return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
      return RGB(109, 109, 109);
    default:
      return RGB(0, 0, 0);
  }
}

// Keeps one brush per index, so repeated calls for an index return the same handle. The cache has
// a mutex of its own, separate from the window system's lock. A null entry is tried again on the
// next call.
HBRUSH WINAPI GetSysColorBrush(int index) {
  static std::mutex mutex;
  static std::map<int, HBRUSH> brushes;
  std::lock_guard lock(mutex);
  HBRUSH& brush = brushes[index];
  if (brush == nullptr) brush = CreateSolidBrush(GetSysColor(index));
  return brush;
}
