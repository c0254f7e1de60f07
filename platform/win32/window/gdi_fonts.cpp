// Font metrics and the enumeration of the configured families.
#include "platform/win32/window/gdi_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/ansi.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/gdi_internal.h"
#include "platform/win32/window/window_surface.h"

namespace platform::window_internal {
namespace {

// The families the drawing library has, as GDI names them.
constexpr const char16_t* kFamilies[] = {u"Segoe UI", u"Microsoft Sans Serif", u"System", u"DejaVu Sans"};

// Cuts the text to what the array holds and always terminates it. A 32-unit face array takes at
// most 31 units and the closing zero.
template <std::size_t N>
void CopyFace(std::u16string_view text, WCHAR (&out)[N]) {
  std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

// Converts to the ANSI code page before measuring, because the limit applies to the narrow length
// and not to the number of wide units. The copy takes size() + 1 bytes so that the terminator goes
// along, which is why the text is first cut to N - 1.
template <std::size_t N>
void NarrowInto(const WCHAR* text, CHAR (&out)[N]) {
  std::string narrow = WideToAnsi(text);
  if (narrow.size() >= N) narrow.resize(N - 1);
  std::memcpy(out, narrow.c_str(), narrow.size() + 1);
}

// The ANSI enumeration record declares its texts as BYTE arrays. The cast gives the array the type
// of the CHAR overload, so the call goes there and does not recurse.
template <std::size_t N>
void NarrowInto(const WCHAR* text, BYTE (&out)[N]) {
  NarrowInto(text, reinterpret_cast<CHAR(&)[N]>(out));
}

// Needs a terminated text. The size starts at zero, so a failed measurement counts as width 0,
// which MetricsFor raises to 1 for the average width.
int Width(HDC dc, const char16_t* text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &size);
  return size.cx;
}

// The metrics of a logical font, measured on a context that has it selected.
TEXTMETRICW MetricsFor(HDC dc, const LOGFONTW& font) {
  // The cell comes from the logical font alone; only the two character widths below are measured
  // through the context.
  FontMetrics cell = MetricsOf(font);
  TEXTMETRICW tm{};
  tm.tmHeight = cell.height();
  tm.tmAscent = cell.ascent;
  tm.tmDescent = cell.descent;
  // A negative lfHeight asks for an em size and a positive one for a cell height, so only the
  // negative form gives an em to subtract. With lfHeight -12 and a cell of 14 the internal leading
  // is 2; with lfHeight 16 it is reported as 0.
  const LONG em = font.lfHeight < 0 ? -font.lfHeight : 0;
  tm.tmInternalLeading = em > 0 && em < tm.tmHeight ? tm.tmHeight - em : 0;
  tm.tmExternalLeading = 0;
  // At least 1, so that a caller dividing by the average width never divides by zero. The widest
  // character is then kept no narrower than the average.
  tm.tmAveCharWidth = std::max(1, Width(dc, u"x"));
  tm.tmMaxCharWidth = std::max(tm.tmAveCharWidth, static_cast<LONG>(Width(dc, u"W")));
  // Weight 0 means "don't care" in a logical font and is reported as the normal weight, 400.
  tm.tmWeight = font.lfWeight == 0 ? FW_NORMAL : font.lfWeight;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = font.lfItalic != 0 ? 0xFF : 0;
  tm.tmUnderlined = font.lfUnderline != 0 ? 0xFF : 0;
  tm.tmStruckOut = font.lfStrikeOut != 0 ? 0xFF : 0;
  // EnumFontFamiliesExW fills in the same family bits and character range by hand, so a change
  // here belongs there too.
  tm.tmPitchAndFamily = TMPF_FIXED_PITCH | TMPF_VECTOR | TMPF_TRUETYPE | FF_SWISS;
  tm.tmCharSet = ANSI_CHARSET;
  return tm;
}

// Everything before tmFirstChar has the same layout in both records and is copied as one block.
// From there on the wide record has two-byte characters, so the remaining members are at other
// offsets and go over one by one.
void NarrowMetrics(const TEXTMETRICW& w, TEXTMETRICA* a) {
  std::memcpy(a, &w, offsetof(TEXTMETRICW, tmFirstChar));
  // Clamps instead of dropping the high byte: 0xFFFC becomes 0xFF, where a plain cast would give
  // 0xFC.
  auto byte = [](WCHAR c) { return static_cast<BYTE>(std::min<WCHAR>(c, 0xFF)); };
  a->tmFirstChar = byte(w.tmFirstChar);
  a->tmLastChar = byte(w.tmLastChar);
  a->tmDefaultChar = byte(w.tmDefaultChar);
  a->tmBreakChar = byte(w.tmBreakChar);
  a->tmItalic = w.tmItalic;
  a->tmUnderlined = w.tmUnderlined;
  a->tmStruckOut = w.tmStruckOut;
  a->tmPitchAndFamily = w.tmPitchAndFamily;
  a->tmCharSet = w.tmCharSet;
}

// The members before the face name are identical in both forms; only the name needs converting.
LOGFONTW WidenFont(const LOGFONTA& a) {
  LOGFONTW w{};
  std::memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
  // One byte longer than the field and zero-filled, so a name that uses the whole field without a
  // terminator still ends before AnsiToWide reads it.
  char face[sizeof a.lfFaceName + 1] = {};
  std::memcpy(face, a.lfFaceName, sizeof a.lfFaceName);
  CopyFace(AnsiToWide(face), w.lfFaceName);
  return w;
}

// Carries the caller's procedure and parameter through the single LPARAM of the wide enumeration.
// It lives on the stack of EnumFontFamiliesExA, which is enough because every callback runs before
// that call returns.
struct AnsiAdapter {
  FONTENUMPROCA procedure;
  LPARAM param;
};

// The casts to the larger records hold because EnumFontFamiliesExW passes pointers to their first
// members. The narrow records are locals, so the caller's procedure may use them only until it
// returns. Its answer is passed on unchanged, so a 0 stops the wide loop as well.
int CALLBACK ToAnsi(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD type, LPARAM param) {
  const auto* adapter = reinterpret_cast<const AnsiAdapter*>(param);
  const auto* wide_font = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  const auto* wide_metrics = reinterpret_cast<const NEWTEXTMETRICEXW*>(metrics);
  ENUMLOGFONTEXA narrow_font{};
  NarrowFont(wide_font->elfLogFont, &narrow_font.elfLogFont);
  NarrowInto(wide_font->elfFullName, narrow_font.elfFullName);
  NarrowInto(wide_font->elfStyle, narrow_font.elfStyle);
  NarrowInto(wide_font->elfScript, narrow_font.elfScript);
  NEWTEXTMETRICEXA narrow_metrics{};
  NarrowMetrics(wide_metrics->ntmTm.tm, &narrow_metrics.ntmTm.tm);
  narrow_metrics.ntmTm.ntmFlags = wide_metrics->ntmTm.ntmFlags;
  narrow_metrics.ntmTm.ntmSizeEM = wide_metrics->ntmTm.ntmSizeEM;
  narrow_metrics.ntmTm.ntmCellHeight = wide_metrics->ntmTm.ntmCellHeight;
  narrow_metrics.ntmTm.ntmAvgWidth = wide_metrics->ntmTm.ntmAvgWidth;
  narrow_metrics.ntmFontSig = wide_metrics->ntmFontSig;
  return adapter->procedure(&narrow_font.elfLogFont, &narrow_metrics.ntmTm.tm, type, adapter->param);
}

}  // namespace
}  // namespace platform::window_internal

using namespace platform::window_internal;

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font) {
  if (font == nullptr) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTW wide = WidenFont(*font);
  return CreateFontIndirectW(&wide);
}

BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  if (metrics == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  LOGFONTW font;
  {
    // Held only to check the context and copy its font. MetricsFor measures through
    // GetTextExtentPoint32W, which takes this mutex itself, so the measuring stays outside the
    // block.
    std::lock_guard lock(TheState().mutex);
    if (!DcExistsLocked(dc)) return platform::Fail(ERROR_INVALID_HANDLE);
    font = LogicalFontLocked(SelectedFontLocked(dc));
  }
  *metrics = MetricsFor(dc, font);
  return TRUE;
}

BOOL WINAPI GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) {
  if (metrics == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  TEXTMETRICW wide{};
  // The wide call has already set the error, and the caller's record stays untouched on failure.
  if (!GetTextMetricsW(dc, &wide)) return FALSE;
  NarrowMetrics(wide, metrics);
  return TRUE;
}

int WINAPI EnumFontFamiliesExW(HDC dc, LPLOGFONTW query, FONTENUMPROCW procedure, LPARAM param, DWORD flags) {
  if (query == nullptr || procedure == nullptr || flags != 0) return platform::Fail(ERROR_INVALID_PARAMETER);
  {
    // The lock is released before the first callback, so the procedure can itself call GDI
    // functions that take it. The context is only checked for existence; the fonts listed do not
    // depend on it.
    std::lock_guard lock(TheState().mutex);
    if (!DcExistsLocked(dc)) return platform::Fail(ERROR_INVALID_PARAMETER);
  }
  if (query->lfCharSet != DEFAULT_CHARSET && query->lfCharSet != ANSI_CHARSET) return 1;
  // The search stops at 32 units, so a name that fills the field without a terminator is not read
  // past its end.
  const std::u16string face(query->lfFaceName, std::find(query->lfFaceName, query->lfFaceName + 32, u'\0'));
  int answer = 1;
  for (const char16_t* family : kFamilies) {
    if (!face.empty() && !platform::EqualsNoCase(face, family)) continue;
    const bool styles = !face.empty();
    for (LONG weight : {FW_NORMAL, FW_BOLD}) {
      // Without a face name each family is reported once, in its regular style, so the bold pass
      // is skipped.
      if (weight == FW_BOLD && !styles) break;
      ENUMLOGFONTEXW font{};
      LOGFONTW& lf = font.elfLogFont;
      lf.lfWeight = weight;
      lf.lfCharSet = ANSI_CHARSET;
      lf.lfOutPrecision = 3;   // OUT_STROKE_PRECIS
      lf.lfClipPrecision = 2;  // CLIP_STROKE_PRECIS
      lf.lfQuality = 1;        // DRAFT_QUALITY
      lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
      CopyFace(family, lf.lfFaceName);
      const std::u16string style = weight == FW_BOLD ? u"Bold" : u"Regular";
      CopyFace(weight == FW_BOLD ? std::u16string(family) + u" Bold" : std::u16string(family), font.elfFullName);
      CopyFace(style, font.elfStyle);
      CopyFace(u"Western", font.elfScript);
      LOGFONTW measured = lf;
      // Measures at an em of 2048 pixels, the value also reported as ntmSizeEM, so rounding to
      // whole pixels hardly matters. With ratios of 0.93 and 0.24 the ascent is 1905, the descent
      // 492, the cell 2397 and the internal leading 349.
      measured.lfHeight = -2048;
      NEWTEXTMETRICEXW metrics{};
      FontMetrics cell = MetricsOf(measured);
      TEXTMETRICW& tm = metrics.ntmTm.tm;
      tm.tmHeight = cell.height();
      tm.tmAscent = cell.ascent;
      tm.tmDescent = cell.descent;
      tm.tmInternalLeading = cell.height() > 2048 ? cell.height() - 2048 : 0;
      tm.tmWeight = weight;
      tm.tmDigitizedAspectX = 96;
      tm.tmDigitizedAspectY = 96;
      tm.tmFirstChar = 0x20;
      tm.tmLastChar = 0xFFFC;
      tm.tmDefaultChar = 0x1F;
      tm.tmBreakChar = 0x20;
      tm.tmPitchAndFamily = TMPF_FIXED_PITCH | TMPF_VECTOR | TMPF_TRUETYPE | FF_SWISS;
      tm.tmCharSet = ANSI_CHARSET;
      // Set after measuring, because the record reports the positive cell height while the
      // measured copy asked for an em.
      lf.lfHeight = tm.tmHeight;
      metrics.ntmTm.ntmFlags = weight == FW_BOLD ? 0x20 : 0x40;  // NTM_BOLD, NTM_REGULAR
      metrics.ntmTm.ntmSizeEM = 2048;
      metrics.ntmTm.ntmCellHeight = static_cast<UINT>(cell.height());
      metrics.ntmFontSig.fsCsb[0] = 1;  // the Latin 1 code page
      answer = procedure(&font.elfLogFont, &metrics.ntmTm.tm, TRUETYPE_FONTTYPE, param);
      if (answer == 0) return 0;
    }
  }
  return answer;
}

int WINAPI EnumFontFamiliesExA(HDC dc, LPLOGFONTA query, FONTENUMPROCA procedure, LPARAM param, DWORD flags) {
  // The procedure has to be checked here: the wide function receives ToAnsi, which is never null,
  // and could not notice. The query is checked before WidenFont reads it. Flags and context are
  // left to the wide function.
  if (query == nullptr || procedure == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  LOGFONTW wide = WidenFont(*query);
  AnsiAdapter adapter{procedure, param};
  return EnumFontFamiliesExW(dc, &wide, &ToAnsi, reinterpret_cast<LPARAM>(&adapter), flags);
}

// Makes the functions available by name through GetProcAddress on gdi32. The cast to FARPROC drops
// the signature, so a caller has to cast back to the exact type before calling.
void platform::window_internal::AddFontExports() {
  auto entry = [](auto* f) { return reinterpret_cast<FARPROC>(f); };
  platform::AddSystemModuleExports("gdi32", {{"CreateFontIndirectA", entry(&CreateFontIndirectA)},
                                             {"CreateFontIndirectW", entry(&CreateFontIndirectW)},
                                             {"EnumFontFamiliesExA", entry(&EnumFontFamiliesExA)},
                                             {"EnumFontFamiliesExW", entry(&EnumFontFamiliesExW)},
                                             {"GetTextMetricsA", entry(&GetTextMetricsA)},
                                             {"GetTextMetricsW", entry(&GetTextMetricsW)}});
}
