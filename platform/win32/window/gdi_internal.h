// The parts of GDI that live in more than one file, called under the window
// system's lock (window_internal.h).
#pragma once

// The platform's types come before glib's, whose TRUE and FALSE are macros.
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_text.h"
#include "platform/win32/window/window_surface.h"

#include <pango/pango.h>

namespace platform::window_internal {

// gdi.cpp: a new GDI handle value, distinct from every other GDI object's;
// whether a device context exists.
void* NewGdiHandleLocked();
bool DcExistsLocked(HDC dc);

// gdi_text.cpp: fonts and the text state of device contexts.
bool IsFontLocked(HGDIOBJ object);
// The font selected before; the context must exist.
HGDIOBJ SelectFontLocked(HDC dc, HGDIOBJ font);
// The font a context has selected (the stock SYSTEM_FONT until another).
HGDIOBJ SelectedFontLocked(HDC dc);
bool DeleteFontLocked(HGDIOBJ object);
// GetObjectW of a font: the bytes written (or needed), 0 when it is no font.
int FontObjectLocked(HGDIOBJ object, int size, void* buffer);
void ForgetDcTextLocked(HDC dc);

// How a logical font draws: a pango description (the caller frees it) and
// its cell above and below the baseline in whole pixels.
PangoFontDescription* DescribeFont(const LOGFONTW& font);
struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int height() const { return ascent + descent; }
};
FontMetrics MetricsOf(const LOGFONTW& font);
// The logical font of a handle (a stock font for a null or unknown one).
LOGFONTW LogicalFontLocked(HGDIOBJ font);

// A brush value of a system colour index + 1 (1 to 31): its colour.
bool SystemColorOfBrush(HBRUSH brush, COLORREF* color);

}  // namespace platform::window_internal
