// Helpers shared by the system's controls and dialogs: sizes scaled to the
// screen's DPI, cairo drawing on a device context in its logical
// coordinates, and the template of a small modal dialog.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_text.h"
#include "platform/win32/window/window_surface.h"

namespace platform::window_internal {

// A size given at 96 DPI, at the screen's DPI.
inline int Scaled(int value) { return MulDiv(value, platform::ScreenDpiX(), 96); }

inline void SetSource(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// Draws through cairo on a device context, in its logical coordinates.
template <typename F>
void DrawOn(HDC dc, F f) {
  platform::DcTarget target;
  if (!platform::DcTargetOf(dc, &target)) return;
  cairo_t* cr = platform::OpenDcTarget(target);
  f(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(target.surface);
  platform::NoteDcDrawn(dc);
}

inline void FillRectangle(cairo_t* cr, double x, double y, double w, double h, COLORREF c) {
  SetSource(cr, c);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// A dialog template of no controls for a small modal dialog (a message box,
// the save-file chooser): a modal-frame popup with the caption; the dialog
// makes its controls itself.
inline std::vector<WORD> ModalDialogTemplate(const std::u16string& caption, DWORD ex_style) {
  const DWORD style = WS_POPUP | DS_MODALFRAME;
  std::vector<WORD> t = {static_cast<WORD>(style & 0xFFFF), static_cast<WORD>(style >> 16),
                         static_cast<WORD>(ex_style & 0xFFFF), static_cast<WORD>(ex_style >> 16), 0, 0, 0, 0, 0, 0, 0};
  t.insert(t.end(), caption.begin(), caption.end());
  t.push_back(0);
  return t;
}

// The face of the system's small dialogs (message boxes, the save-file
// chooser): a grey frame, the caption band, the window-coloured body and
// the button band at the bottom.
inline void DrawDialogFace(cairo_t* cr, int width, int height, int caption, int band) {
  FillRectangle(cr, 0, 0, width, height, RGB(100, 100, 100));
  FillRectangle(cr, 1, 1, width - 2, caption - 1, RGB(219, 228, 238));
  FillRectangle(cr, 1, caption, width - 2, height - caption - band, GetSysColor(COLOR_WINDOW));
  FillRectangle(cr, 1, height - band, width - 2, band - 1, GetSysColor(COLOR_BTNFACE));
}

// A window's whole text.
inline std::u16string TextOfWindow(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::u16string text(static_cast<std::size_t>(std::max(length, 0)) + 1, u'\0');
  text.resize(static_cast<std::size_t>(std::max(GetWindowTextW(window, text.data(), length + 1), 0)));
  return text;
}

}  // namespace platform::window_internal
