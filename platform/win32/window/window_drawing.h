// How the window system's core reaches drawing: a table of functions the
// drawing part (GDI, the controls, the X11 presenter) sets once at start-up.
// A program that links the core alone has no table; its windows then have
// no pixels, the system's control classes are not there and nothing is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32/window/window.h"

namespace platform::window_internal {

struct WindowClass;

struct WindowDrawing {
  // A top-level window's pixels, transparent black; null when they cannot be
  // had. The copy keeps what fits of `from` at the top left of `to`.
  void* (*new_surface)(int width, int height);
  void (*copy_surface)(void* from, void* to);
  void (*release_surface)(void* surface);
  // Under the window system's lock: the system's window class of that name.
  std::shared_ptr<WindowClass> (*system_class_locked)(std::u16string_view name);
  // The display (see NotePixelsChanged and the others in window_internal.h).
  void (*pixels_changed)(HWND top_level);
  void (*window_gone)(HWND top_level);
  void (*raised)(HWND top_level, bool activated);
  void (*wait_until_on_screen)(const std::vector<HWND>& top_levels);
  void (*set_before_window_leaves)(std::function<void(std::uint32_t)> hook);
  bool (*display_shows_windows)();
  // DefWindowProcW's WM_PAINT and WM_ERASEBKGND.
  void (*default_paint)(HWND window);
  void (*erase_background)(HWND window, HDC dc, HBRUSH brush);
  // GetDC, ReleaseDC, and whether a device context exists (GetDeviceCaps).
  HDC (*get_dc)(HWND window);
  int (*release_dc)(HDC dc);
  bool (*dc_exists)(HDC dc);
};

// Set before main by the drawing part's start-up object; never changed after.
void SetWindowDrawing(const WindowDrawing* drawing);
// The table, or null in a program without the drawing part.
const WindowDrawing* TheWindowDrawing();

// GetDeviceCaps of a context of the screen or of a window.
int ScreenDeviceCaps(int index);

// The table of the drawing part (window_drawing_hooks.cpp sets it).
const WindowDrawing& DrawingPart();

}  // namespace platform::window_internal
