// The project's font configuration over fontconfig and pango.
#include "platform/win32/window/font_config.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangofc-fontmap.h>

#include "platform/base/utf.h"

namespace platform::fonts {
namespace {

// Sets up one private font configuration on first use and hands out pointers into it. TheFonts()
// builds and owns the pango font map, the measuring context and the cairo font options, and the
// accessors return what it holds without giving up ownership. New drawing contexts come from the
// same map with the same options, so that drawn text matches text measured on the shared context.
// The design metrics take a separate path: FreeType reads them straight from the font files.
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};
constexpr const char16_t* kMappedFamilies[] = {u"Segoe UI", u"DejaVu Sans", u"Microsoft Sans Serif", u"System"};

// Only the project's font files, and the Windows families the programs ask
// for as aliases of the sans family.
constexpr const char kFontConfig[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>Segoe UI</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>Microsoft Sans Serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>System</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";

// Released at exit, so that the process leaves nothing of the font
// machinery behind.
struct Fonts {
  PangoFontMap* map = nullptr;
  PangoContext* context = nullptr;
  cairo_font_options_t* options = nullptr;
  Fonts() = default;
  // Clearing the source keeps its destructor from releasing the same objects again when the
  // builder's local value is moved into the static one.
  Fonts(Fonts&& other) noexcept : map(other.map), context(other.context), options(other.options) {
    other.map = nullptr;
    other.context = nullptr;
    other.options = nullptr;
  }
  ~Fonts() {
    if (context != nullptr) g_object_unref(context);
    if (map != nullptr) {
      pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(map));
      g_object_unref(map);
    }
    if (options != nullptr) cairo_font_options_destroy(options);
  }
};

Fonts& TheFonts() {
  static Fonts fonts = [] {
    Fonts f;
    // A configuration made this way starts empty, without the system's settings, so only what is
    // added below can be matched.
    FcConfig* config = FcConfigCreate();
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontConfig), FcTrue);
    for (const char* file : kFontFiles) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file));
    FcConfigBuildFonts(config);
    f.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(f.map), config);
    // The font map keeps its own reference to the configuration, so the local one can go.
    FcConfigDestroy(config);
    f.options = cairo_font_options_create();
    cairo_font_options_set_antialias(f.options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(f.options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(f.options, CAIRO_HINT_METRICS_OFF);
    f.context = pango_font_map_create_context(f.map);
    pango_cairo_context_set_font_options(f.context, f.options);
    return f;
  }();
  return fonts;
}

}  // namespace

bool IsMappedFamily(std::u16string_view name) {
  for (const char16_t* mapped : kMappedFamilies) {
    if (platform::EqualsNoCase(name, mapped)) return true;
  }
  return false;
}

PangoFontMap* FontMap() { return TheFonts().map; }
const cairo_font_options_t* FontOptions() { return TheFonts().options; }
PangoContext* MeasuringContext() { return TheFonts().context; }

// The context takes the transformation and target of `cr` as they are now; after a later change to
// them pango_cairo_update_context must run again.
PangoContext* NewDrawingContext(cairo_t* cr) {
  Fonts& fonts = TheFonts();
  PangoContext* context = pango_font_map_create_context(fonts.map);
  pango_cairo_context_set_font_options(context, fonts.options);
  pango_cairo_update_context(cr, context);
  return context;
}

// If FreeType or the font file cannot be opened, the result keeps its defaults: an em height of
// 2048 and zeros elsewhere.
DesignMetrics SansDesignMetrics(bool bold) {
  static const auto read = [](const char* file) {
    DesignMetrics m;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return m;
    FT_Face face = nullptr;
    if (FT_New_Face(library, file, 0, &face) == 0) {
      m.em_height = face->units_per_EM;
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
      if (os2 != nullptr) {
        m.cell_ascent = os2->usWinAscent;
        m.cell_descent = os2->usWinDescent;
      }
      // The descender in this table is negative below the baseline, so subtracting it adds: 1900 -
      // (-480) + 0 gives 2380.
      if (hhea != nullptr) m.line_spacing = hhea->Ascender - hhea->Descender + hhea->Line_Gap;
      FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return m;
  };
  static const DesignMetrics regular = read(kFontFiles[0]);
  static const DesignMetrics heavy = read(kFontFiles[1]);
  return bold ? heavy : regular;
}

}  // namespace platform::fonts
