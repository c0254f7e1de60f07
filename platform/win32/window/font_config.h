// The project's font configuration, shared by GDI's and GDI+'s text.
//
// Only the project's own font files are seen: "Segoe UI", "Microsoft Sans
// Serif", "System" and the generic sans-serif family all map to DejaVu Sans
// (Debian's fonts-dejavu-core), so text measures the same on every machine.
// Text is laid out without hinting, in device pixels.
//
//   PangoLayout* layout = pango_layout_new(platform::fonts::MeasuringContext());
#pragma once

// The platform's types come before glib's, whose TRUE and FALSE are macros.
#include "platform/win32/kernel/types.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string_view>

namespace platform::fonts {

// The family of the font files that draws every mapped name.
inline constexpr const char* kSansFamily = "DejaVu Sans";

// True for a family name the configuration holds (any case).
bool IsMappedFamily(std::u16string_view name);

PangoFontMap* FontMap();
const cairo_font_options_t* FontOptions();
// A context for measuring without a target; user-interface thread only.
PangoContext* MeasuringContext();
// A new context that draws on `cr` with the project's options; the caller
// releases it with g_object_unref.
PangoContext* NewDrawingContext(cairo_t* cr);

// The sans family's metrics in design units, as its font file gives them
// (GDI+ reports a family's metrics this way).
struct DesignMetrics {
  int em_height = 2048;
  int cell_ascent = 0;
  int cell_descent = 0;
  int line_spacing = 0;
};
DesignMetrics SansDesignMetrics(bool bold);

}  // namespace platform::fonts
