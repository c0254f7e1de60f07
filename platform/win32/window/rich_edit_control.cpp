// The rich-edit control: its text and mode, selection, scrolling, and the
// drawing of its paragraphs with pango.
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/base/utf.h"
#include "platform/win32/window/font_config.h"
#include "platform/win32/window/gdi_internal.h"
#include "platform/win32/window/rich_edit.h"
#include "platform/win32/window/rtf_reader.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {
namespace {

// Shows a text, as RTF or as plain lines, and answers the messages that set, select and scroll it.
// RichEditProc changes the window's stored RichState through Update and then marks the window for
// redraw. Painting and hit-testing take a copy of that state and lay the paragraphs out anew each
// time, so no layout or height is kept that a new text, font or window size could make stale.
// Selection positions are UTF-16 units over the whole document, with one unit between paragraphs,
// and a new text sets them and the scroll back to zero.
struct RichState {
  std::u16string raw;  // the text as set
  bool plain_mode = false;
  rtf::Document document;
  HGDIOBJ font = nullptr;
  int scroll = 0;  // pixels scrolled down
  LONG selection_start = 0;
  LONG selection_end = 0;
  bool focused = false;
  // A drag of the scroll bar's thumb: where in the thumb it was taken.
  bool dragging = false;
  int grip = 0;
};

// One table, made at first use, holds the state of the windows that run RichEditProc. An entry is
// dropped by Forget in WM_NCDESTROY.
ControlStates<RichState>& Views() {
  static ControlStates<RichState> views;
  return views;
}

// Gives a snapshot. Changing it leaves the stored state alone, so a change that must last goes
// through Update.
RichState Copy(HWND window) { return Views().Copy(window); }

// Runs f on the stored state and hands back its result, from which EM_SETTEXTMODE learns whether
// the mode was accepted.
template <typename F>
auto Update(HWND window, F f) {
  return Views().Update(window, f);
}

// A text that does not read as RTF (or any text in plain-text mode) is its
// lines, in the control's own font.
rtf::Document DocumentOf(const std::u16string& text, bool plain_mode) {
  if (!plain_mode && rtf::LooksLikeRtf(text)) {
    // RTF that the reader gives up on falls through to the plain lines below, so its source is
    // shown instead of an empty view.
    if (std::optional<rtf::Document> read = rtf::Read(text)) return *read;
  }
  rtf::Document document;
  std::size_t start = 0;
  // Splits at each LF and drops one CR before it. An empty text, or one that ends in LF, still
  // gets a last paragraph without runs, so this path yields at least one paragraph.
  while (true) {
    std::size_t end = text.find(u'\n', start);
    std::u16string line = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    rtf::Paragraph p;
    if (!line.empty()) p.runs.push_back(rtf::Run{line});
    document.paragraphs.push_back(p);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return document;
}

// The text as WM_GETTEXT gives it: paragraphs ended by CR LF but the last.
std::u16string PlainText(const rtf::Document& d) {
  std::u16string text;
  for (std::size_t i = 0; i < d.paragraphs.size(); ++i) {
    // Two characters stand here for the mark that TextLength counts as one: "Licence" and "Read
    // it." make 17 characters here but 16 positions there.
    if (i > 0) text += u"\r\n";
    text += d.paragraphs[i].Text();
  }
  return text;
}

// Character positions count one mark between paragraphs.
LONG TextLength(const rtf::Document& d) {
  LONG n = 0;
  for (std::size_t i = 0; i < d.paragraphs.size(); ++i) {
    n += static_cast<LONG>(d.paragraphs[i].Text().size()) + (i > 0 ? 1 : 0);
  }
  return n;
}

// Scales a length meant for 96 DPI: 2 becomes 3 at 144 DPI.
int ViewScaled(int value) { return MulDiv(value, platform::ScreenDpiX(), 96); }

// The pixel sizes that painting, scrolling and hit-testing share. Once Measure is done, content
// includes the padding above and below, so it compares directly with the height of inner.
struct Frame {
  RECT inner{};     // inside the edge
  int edge = 0;
  int padding = 0;
  int bar = 0;      // the scroll bar's width, 0 without one
  int content = 0;  // the text's height
  int line = 0;     // a line of the control's font
};

// One paragraph ready to draw, with its spacing in pixels. It holds a layout reference that no
// destructor drops, so a list of these must end in Release.
struct Laid {
  PangoLayout* layout = nullptr;
  int before = 0;
  int after = 0;
};

// Makes one layout per paragraph and adds up their heights and spacing. The selection counts
// UTF-16 units over the document, while pango wants byte offsets into each paragraph's UTF-8, so
// both counts are kept side by side. The caller owns the layouts returned.
std::vector<Laid> LayOut(PangoContext* context, const RichState& s, const LOGFONTW& font, int width,
                         LONG selection_start, LONG selection_end, int* height) {
  std::vector<Laid> laid;
  const int dpi = platform::ScreenDpiY();
  PangoFontDescription* base = DescribeFont(font);
  LONG position = 0;
  *height = 0;
  for (std::size_t i = 0; i < s.document.paragraphs.size(); ++i) {
    const rtf::Paragraph& p = s.document.paragraphs[i];
    // The mark between paragraphs takes a position of its own: after a first paragraph of 14
    // characters, the second starts at 15.
    if (i > 0) ++position;
    std::string utf8;
    PangoAttrList* attributes = pango_attr_list_new();
    LONG run_start = position;
    for (const rtf::Run& r : p.runs) {
      auto begin = static_cast<guint>(utf8.size());
      utf8 += platform::ToUtf8(r.text);
      auto end = static_cast<guint>(utf8.size());
      // The list takes ownership of the attribute, so nothing frees it here.
      auto add = [&](PangoAttribute* a) {
        a->start_index = begin;
        a->end_index = end;
        pango_attr_list_insert(attributes, a);
      };
      if (r.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
      if (r.italic) add(pango_attr_style_new(PANGO_STYLE_OBLIQUE));
      if (r.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      // There are 144 half-points to the inch, and an absolute size is in pixels times
      // PANGO_SCALE. At 96 DPI, 40 half-points give 27306 units, about 26.7 pixels. A run with no
      // size keeps that of the control's font.
      if (r.half_points > 0) add(pango_attr_size_new_absolute(r.half_points * dpi * PANGO_SCALE / 144));
      if (r.has_colour) {
        // Red is the low byte of the colour. The factor 257 stretches 8 bits to pango's 16, so
        // that 255 becomes exactly 65535.
        add(pango_attr_foreground_new(static_cast<guint16>((r.colour & 0xFF) * 257), static_cast<guint16>(((r.colour >> 8) & 0xFF) * 257),
                                      static_cast<guint16>(((r.colour >> 16) & 0xFF) * 257)));
      }
    }
    std::u16string text = p.Text();
    // Cuts the selection down to this paragraph. With the paragraph starting at 15, a selection
    // from 10 to 18 covers its first three characters; one that ends at 15 or before leaves
    // nothing to mark.
    LONG from = std::max(selection_start, run_start), to = std::min(selection_end, run_start + static_cast<LONG>(text.size()));
    if (from < to) {
      // A character's byte offset is the UTF-8 length of the text before it, which differs from
      // its position as soon as a character such as é takes two bytes.
      auto begin = static_cast<guint>(platform::ToUtf8(text.substr(0, static_cast<std::size_t>(from - run_start))).size());
      auto end = static_cast<guint>(platform::ToUtf8(text.substr(0, static_cast<std::size_t>(to - run_start))).size());
      COLORREF back = GetSysColor(COLOR_HIGHLIGHT), fore = GetSysColor(COLOR_HIGHLIGHTTEXT);
      PangoAttribute* b = pango_attr_background_new(static_cast<guint16>((back & 0xFF) * 257), static_cast<guint16>(((back >> 8) & 0xFF) * 257),
                                                    static_cast<guint16>(((back >> 16) & 0xFF) * 257));
      PangoAttribute* f = pango_attr_foreground_new(static_cast<guint16>((fore & 0xFF) * 257), static_cast<guint16>(((fore >> 8) & 0xFF) * 257),
                                                    static_cast<guint16>(((fore >> 16) & 0xFF) * 257));
      for (PangoAttribute* a : {b, f}) {
        a->start_index = begin;
        a->end_index = end;
        pango_attr_list_insert(attributes, a);
      }
    }
    position += static_cast<LONG>(text.size());
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, base);
    // A negative width would turn wrapping off in pango, so a view narrower than its padding still
    // gets one pixel.
    pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_attributes(layout, attributes);
    // The layout keeps its own reference to the list, and its own copy of the font description
    // freed after the loop.
    pango_attr_list_unref(attributes);
    // Spacing is counted in 1440ths of an inch: 240 becomes 16 pixels at 96 DPI.
    Laid l{layout, p.space_before * dpi / 1440, p.space_after * dpi / 1440};
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    *height += l.before + h + l.after;
    laid.push_back(l);
  }
  pango_font_description_free(base);
  return laid;
}

void Release(std::vector<Laid>& laid) {
  for (Laid& l : laid) g_object_unref(l.layout);
  laid.clear();
}

LOGFONTW FontOf(const RichState& s) {
  // The lock is held just for the lookup. The font is returned by value, so it can be used after
  // the lock is gone.
  std::lock_guard lock(TheState().mutex);
  return LogicalFontLocked(s.font);
}

// The view's frame, and the layouts when asked for them.
Frame Measure(HWND window, const RichState& s, PangoContext* context, std::vector<Laid>* laid) {
  Frame f;
  RECT client{};
  GetClientRect(window, &client);
  const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  // The client edge wins when both styles are set; the widths are not added.
  f.edge = (ex_style & WS_EX_CLIENTEDGE) != 0 ? 2 : (style & WS_BORDER) != 0 ? 1 : 0;
  // Keeps inner from turning inside out when the client area is smaller than its two edges.
  f.inner = RECT{f.edge, f.edge, std::max<LONG>(client.right - f.edge, f.edge), std::max<LONG>(client.bottom - f.edge, f.edge)};
  f.padding = ViewScaled(2);
  LOGFONTW font = FontOf(s);
  f.line = MetricsOf(font).height();
  // Without the focus the range passed on is empty, so LayOut marks nothing, while the stored
  // selection stays as it was.
  const bool focused_selection = s.focused && s.selection_start < s.selection_end;
  LONG from = focused_selection ? s.selection_start : 0, to = focused_selection ? s.selection_end : 0;
  const int view = f.inner.bottom - f.inner.top;
  // The bar narrows the text, which may then wrap into more lines, so the first pass tries without
  // it. In a view of 100 pixels, content of 100 needs no bar and 101 does. The second pass
  // measures beside the bar and ends there, because bar is no longer 0.
  for (int pass = 0; pass < 2; ++pass) {
    int width = f.inner.right - f.inner.left - 2 * f.padding - f.bar;
    std::vector<Laid> layouts = LayOut(context, s, font, width, from, to, &f.content);
    f.content += 2 * f.padding;
    bool needs_bar = (style & WS_VSCROLL) != 0 && f.content > view && f.bar == 0;
    if (!needs_bar) {
      // A caller that asks for the layouts takes them over and must release them; for the others
      // only the sizes are kept.
      if (laid != nullptr) {
        *laid = std::move(layouts);
      } else {
        Release(layouts);
      }
      break;
    }
    Release(layouts);
    f.bar = GetSystemMetrics(SM_CXVSCROLL);
  }
  return f;
}

int MaximumScroll(const Frame& f) { return std::max(0, f.content - static_cast<int>(f.inner.bottom - f.inner.top)); }

// The scroll bar's thumb: its top and height in client coordinates.
struct Thumb {
  double top = 0;
  double height = 0;
};
// The thumb is to the view as the view is to the content, but no shorter than the bar is wide.
// With a view of 100 and content of 500 it is 20 high, and at scroll 200 of 400 it sits halfway
// along the remaining 80 pixels, 40 below the top.
Thumb ThumbOf(const Frame& f, int scroll) {
  const double height = f.inner.bottom - f.inner.top;
  Thumb t;
  t.height = std::max(height * height / std::max(f.content, 1), static_cast<double>(f.bar));
  t.top = f.inner.top + (height - t.height) * scroll / std::max(1, MaximumScroll(f));
  return t;
}

// The scroll position that puts the thumb's top at `top`.
int ScrollForThumbTop(const Frame& f, double top) {
  // The thumb's height does not depend on the scroll, so any position would do here. A thumb that
  // fills the view leaves no track to divide by, and the answer is then 0.
  const double track = (f.inner.bottom - f.inner.top) - ThumbOf(f, 0).height;
  if (track <= 0) return 0;
  // Undoes ThumbOf: on a track of 80 with 400 to scroll, a top 60 pixels down gives 300. A pointer
  // beyond either end is brought back by the clamp.
  const double at = (top - f.inner.top) / track * MaximumScroll(f);
  return std::clamp(static_cast<int>(at + 0.5), 0, MaximumScroll(f));
}

void SetViewSource(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// Draws from back to front: edge, page, clipped text, then the bar. Together they cover the whole
// client area, which WM_ERASEBKGND relies on.
void Paint(HWND window, HDC dc) {
  RichState s = Copy(window);
  platform::DcTarget target;
  // Nothing has been created yet, so leaving here needs no cleanup.
  if (!platform::DcTargetOf(dc, &target)) return;
  cairo_t* cr = platform::OpenDcTarget(target);
  PangoContext* context = platform::fonts::NewDrawingContext(cr);
  std::vector<Laid> laid;
  Frame f = Measure(window, s, context, &laid);
  // Only the copy is clamped. The stored scroll can be too large after the window has grown or the
  // font has shrunk, and ScrollBy clamps it at the next move.
  s.scroll = std::clamp(s.scroll, 0, MaximumScroll(f));
  RECT client{};
  GetClientRect(window, &client);
  if (f.edge > 0) {
    // The edge shows the focus.
    SetViewSource(cr, s.focused ? GetSysColor(COLOR_HIGHLIGHT) : f.edge == 1 ? RGB(100, 100, 100) : RGB(160, 160, 160));
    // Fills the whole client area; the page drawn over it leaves just the edge showing.
    cairo_rectangle(cr, 0, 0, client.right, client.bottom);
    cairo_fill(cr);
  }
  const double left = f.inner.left, top = f.inner.top, width = f.inner.right - f.inner.left, height = f.inner.bottom - f.inner.top;
  SetViewSource(cr, GetSysColor(COLOR_WINDOW));
  cairo_rectangle(cr, left, top, width, height);
  cairo_fill(cr);
  cairo_save(cr);
  // Keeps lines scrolled partly out of view off the edge, and the text off the bar.
  cairo_rectangle(cr, left, top, width - f.bar, height);
  cairo_clip(cr);
  double y = top + f.padding - s.scroll;
  for (const Laid& l : laid) {
    y += l.before;
    SetViewSource(cr, GetSysColor(COLOR_WINDOWTEXT));
    cairo_move_to(cr, left + f.padding, y);
    pango_cairo_show_layout(cr, l.layout);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l.layout, &w, &h);
    // Advances by the same sums that LayOut added up, so the drawn text ends where the measured
    // content says it does.
    y += h + l.after;
  }
  cairo_restore(cr);
  if (f.bar > 0) {
    const double bar_left = left + width - f.bar;
    SetViewSource(cr, GetSysColor(COLOR_BTNFACE));
    cairo_rectangle(cr, bar_left, top, f.bar, height);
    cairo_fill(cr);
    const Thumb thumb = ThumbOf(f, s.scroll);
    SetViewSource(cr, s.dragging ? RGB(166, 166, 166) : RGB(205, 205, 205));
    cairo_rectangle(cr, bar_left + 2, thumb.top, f.bar - 4, thumb.height);
    cairo_fill(cr);
  }
  Release(laid);
  g_object_unref(context);
  cairo_destroy(cr);
  cairo_surface_destroy(target.surface);
  platform::NoteDcDrawn(dc);
}

// For callers that need only the sizes. The measuring context is shared and not released here,
// unlike the one Paint makes.
Frame MeasureView(HWND window) { return Measure(window, Copy(window), platform::fonts::MeasuringContext(), nullptr); }

// `position` is the thumb's, for SB_THUMBTRACK and SB_THUMBPOSITION.
void ScrollBy(HWND window, int request, int lines, int position = 0) {
  RichState s = Copy(window);
  Frame f = Measure(window, s, platform::fonts::MeasuringContext(), nullptr);
  // A page is the view less one line, so that a line stays in sight: 84 pixels for a view of 100
  // and a line of 16. A very low view still moves by one line.
  const int page = std::max(f.line, static_cast<int>(f.inner.bottom - f.inner.top) - f.line);
  int to = s.scroll;
  switch (request) {
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      to = position;
      break;
    case SB_LINEUP:
      to -= f.line * lines;
      break;
    case SB_LINEDOWN:
      to += f.line * lines;
      break;
    case SB_PAGEUP:
      to -= page;
      break;
    case SB_PAGEDOWN:
      to += page;
      break;
    case SB_TOP:
      to = 0;
      break;
    case SB_BOTTOM:
      to = MaximumScroll(f);
      break;
    // Other requests move nothing, among them the SB_ENDSCROLL sent when a drag ends.
    default:
      return;
  }
  to = std::clamp(to, 0, MaximumScroll(f));
  // At either end of the text there is nothing to store or redraw.
  if (to == s.scroll) return;
  Update(window, [to](RichState& r) { r.scroll = to; });
  InvalidateRect(window, nullptr, FALSE);
}

void SetSelection(HWND window, LONG start, LONG end) {
  Update(window, [&](RichState& s) {
    LONG length = TextLength(s.document);
    if (start < 0) {
      // No selection: the caret stays where the selection ended.
      s.selection_start = s.selection_end;
      return;
    }
    // A negative end means the end of the text, so 0 and -1 select everything. Ends past the text
    // are cut to its length, and a reversed pair such as 9 and 4 is stored as 4 to 9.
    if (end < 0 || end > length) end = length;
    start = std::min(start, length);
    s.selection_start = std::min(start, end);
    s.selection_end = std::max(start, end);
  });
  InvalidateRect(window, nullptr, FALSE);
}

void SetText(HWND window, const std::u16string& text) {
  Update(window, [&](RichState& s) {
    // The text as given is kept beside the document because EM_SETTEXTMODE asks whether the
    // control is empty, and even an empty text has a paragraph.
    s.raw = text;
    s.document = DocumentOf(text, s.plain_mode);
    s.scroll = 0;
    s.selection_start = s.selection_end = 0;
  });
  InvalidateRect(window, nullptr, FALSE);
}

}  // namespace

LRESULT CALLBACK RichEditProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetText(window, create != nullptr && create->lpszName != nullptr ? create->lpszName : u"");
      return 0;
    }
    case WM_SETTEXT:
      SetText(window, l != 0 ? reinterpret_cast<LPCWSTR>(l) : u"");
      return TRUE;
    case WM_GETTEXT: {
      // The size in w counts the terminating zero, so a buffer of 5 takes "Lice" from "Licence"
      // and 4 is returned. With no room even for the zero, nothing is written.
      if (w == 0) return 0;
      std::u16string text = PlainText(Copy(window).document);
      std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(w) - 1);
      auto* out = reinterpret_cast<LPWSTR>(l);
      std::copy_n(text.data(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(PlainText(Copy(window).document).size());
    case EM_SETTEXTMODE: {
      // Only an empty control changes its mode.
      bool changed = Update(window, [w](RichState& s) {
        if (!s.raw.empty()) return false;
        if ((w & TM_PLAINTEXT) != 0) s.plain_mode = true;
        if ((w & TM_RICHTEXT) != 0) s.plain_mode = false;
        return true;
      });
      return changed ? 0 : 1;
    }
    case EM_GETTEXTMODE:
      return static_cast<LRESULT>(Copy(window).plain_mode ? TM_PLAINTEXT : TM_RICHTEXT);
    case EM_EXSETSEL: {
      const auto* range = reinterpret_cast<const CHARRANGE*>(l);
      if (range == nullptr) return 0;
      SetSelection(window, range->cpMin, range->cpMax);
      // Answers with the end as stored, after SetSelection has cut it to the text.
      return Copy(window).selection_end;
    }
    case EM_EXGETSEL: {
      auto* range = reinterpret_cast<CHARRANGE*>(l);
      if (range == nullptr) return 0;
      RichState s = Copy(window);
      range->cpMin = s.selection_start;
      range->cpMax = s.selection_end;
      return 0;
    }
    case EM_SETSEL:
      // Going through the signed type keeps a start of -1 negative, which SetSelection reads as a
      // request to drop the selection.
      SetSelection(window, static_cast<LONG>(static_cast<INT_PTR>(w)), static_cast<LONG>(l));
      return 0;
    case EM_GETSEL: {
      RichState s = Copy(window);
      if (w != 0) *reinterpret_cast<DWORD*>(w) = static_cast<DWORD>(s.selection_start);
      if (l != 0) *reinterpret_cast<DWORD*>(l) = static_cast<DWORD>(s.selection_end);
      // The pointers receive the full positions; the result has room for just the low 16 bits of
      // each.
      return static_cast<LRESULT>(MAKELPARAM(s.selection_start, s.selection_end));
    }
    case WM_SETFONT:
      Update(window, [w](RichState& s) { s.font = reinterpret_cast<HGDIOBJ>(w); });
      if (LOWORD(static_cast<DWORD_PTR>(l)) != 0) InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(Copy(window).font);
    case WM_VSCROLL:
      ScrollBy(window, LOWORD(w), 1, HIWORD(w));
      return 0;
    case WM_MOUSEWHEEL: {
      int delta = static_cast<short>(HIWORD(w));
      // A notch of 120 moves three lines and 240 moves six. Smaller turns count as a full notch,
      // since 60 / 120 would otherwise give no movement.
      if (delta != 0) ScrollBy(window, delta > 0 ? SB_LINEUP : SB_LINEDOWN, 3 * std::max(1, std::abs(delta) / 120));
      return 0;
    }
    case WM_KEYDOWN:
      switch (w) {
        case VK_UP:
          ScrollBy(window, SB_LINEUP, 1);
          break;
        case VK_DOWN:
          ScrollBy(window, SB_LINEDOWN, 1);
          break;
        case VK_PRIOR:
          ScrollBy(window, SB_PAGEUP, 1);
          break;
        case VK_NEXT:
          ScrollBy(window, SB_PAGEDOWN, 1);
          break;
        case VK_HOME:
          ScrollBy(window, SB_TOP, 1);
          break;
        case VK_END:
          ScrollBy(window, SB_BOTTOM, 1);
          break;
        default:
          break;
      }
      return 0;
    // Typed characters are swallowed, so the text changes only by message.
    case WM_CHAR:
      return 0;
    case WM_GETDLGCODE:
      // Read-only: the dialog keeps Tab, Enter and Escape.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN: {
      SetFocus(window);
      // The scroll bar, drawn inside the view: a page above or below the
      // thumb, or a drag of the thumb.
      const Frame f = MeasureView(window);
      const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
      // Clicks outside the bar have done their work by taking the focus.
      if (f.bar == 0 || x < f.inner.right - f.bar || x >= f.inner.right || y < f.inner.top || y >= f.inner.bottom) return 0;
      const Thumb thumb = ThumbOf(f, Copy(window).scroll);
      if (y < thumb.top) {
        SendMessageW(window, WM_VSCROLL, SB_PAGEUP, 0);
      } else if (y >= thumb.top + thumb.height) {
        SendMessageW(window, WM_VSCROLL, SB_PAGEDOWN, 0);
      } else {
        Update(window, [&](RichState& r) {
          r.dragging = true;
          // Remembers how far down the thumb it was taken, so it does not jump to the pointer.
          // Taken at 46 with its top at 40, the grip is 6, and a pointer at 66 then puts the top
          // at 60.
          r.grip = y - static_cast<int>(thumb.top);
        });
        // Moves and the release must still arrive when the pointer leaves the window.
        SetCapture(window);
        InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
      const RichState s = Copy(window);
      if (!s.dragging) return 0;
      const int to = ScrollForThumbTop(MeasureView(window), GET_Y_LPARAM(l) - s.grip);
      if (message == WM_MOUSEMOVE) {
        SendMessageW(window, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, to), 0);
        return 0;
      }
      // The drag ends before the capture is released, because ReleaseCapture sends
      // WM_CAPTURECHANGED, whose handler would otherwise end it a second time.
      Update(window, [](RichState& r) { r.dragging = false; });
      ReleaseCapture();
      SendMessageW(window, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, to), 0);
      SendMessageW(window, WM_VSCROLL, SB_ENDSCROLL, 0);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Capture taken away in mid-drag ends the drag, and the text stays where it was scrolled to.
      if (Copy(window).dragging) {
        Update(window, [](RichState& r) { r.dragging = false; });
        InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Update(window, [message](RichState& s) { s.focused = message == WM_SETFOCUS; });
      // Both the edge colour and the highlight depend on the focus.
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (HDC dc = BeginPaint(window, &paint)) {
        Paint(window, dc);
        EndPaint(window, &paint);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(window, reinterpret_cast<HDC>(w));
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased, since Paint fills it; erasing first would only add
      // flicker.
      return 1;
    case WM_NCDESTROY:
      Views().Forget(window);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace platform::window_internal
