// The drawing part's side of the window system: the cairo surfaces of
// top-level windows and of device contexts, and the display's functions the
// core reaches through the table of window_drawing.h.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {

// A top-level window's pixels as a cairo image surface.
inline cairo_surface_t* SurfaceOf(const Image& image) { return static_cast<cairo_surface_t*>(image.surface()); }

// The system's control classes (window_controls.cpp).
std::shared_ptr<WindowClass> ControlClassLocked(std::u16string_view name);

// The X11 presenter (window_presenter.cpp).
void PresentPixelsChanged(HWND top_level);
void PresentWindowGone(HWND top_level);
void PresentRaised(HWND top_level, bool activated);
void PresentWaitUntilOnScreen(const std::vector<HWND>& top_levels);
void PresentSetBeforeWindowLeaves(std::function<void(std::uint32_t)> hook);
bool PresentShowsWindows();

// gdi32's font functions and comdlg32's file dialogs among the system
// modules' exports (gdi_fonts.cpp, file_dialog.cpp).
void AddFontExports();
void AddFileDialogExports();

}  // namespace platform::window_internal

namespace platform {

// Where a device context draws: the image (a reference the caller releases
// with cairo_surface_destroy), the device offset of the context's
// origin (window place plus viewport origin) and the clip in image pixels.
struct DcTarget {
  cairo_surface_t* surface = nullptr;
  double origin_x = 0;
  double origin_y = 0;
  bool clipped = false;
  RECT clip{};
  HWND window = nullptr;  // the window drawn on, for a window's context
  // A bottom-up bitmap: image row 0 is the picture's last row.
  bool flipped = false;
  int height = 0;
};
// A cairo context that draws in the context's logical coordinates, clipped;
// the caller destroys it.
cairo_t* OpenDcTarget(const DcTarget& target);
// The matrix from a context's logical coordinates to its image's pixels.
cairo_matrix_t DcTargetMatrix(const DcTarget& target);
// False for a context that draws nowhere (the screen's) or no context.
bool DcTargetOf(HDC dc, DcTarget* target);
// Tells the window system that a context's pixels were drawn on.
void NoteDcDrawn(HDC dc);

}  // namespace platform
