// A window that paints through an off-screen bitmap: BufferedPainter answers
// WM_PAINT by asking the window to print itself (WM_PRINT) into a memory
// context and copying that to the screen in one piece, and swallows
// WM_ERASEBKGND, so a system control never flickers while it is redrawn.
//
// BufferedWindowImpl superclasses the system's "BUTTON" class with it: the
// check box of the installer's pages.
//
//   BufferedWindowImpl button;
//   button.Create(dialog, RECT{}, nullptr, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0);
//
// User-interface thread only.
#pragma once

#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

class BufferedPainter {
 public:
  // The flags of the WM_PRINT that draws the window into the bitmap.
  static constexpr LPARAM kPrintFlags = 0x35;  // check visible, client, children, owned

 protected:
  // Paints the window's update rectangle through a memory bitmap.
  static void OnPaint(HWND window);
};

class BufferedWindowImpl : public BufferedPainter {
 public:
  BufferedWindowImpl() = default;
  BufferedWindowImpl(const BufferedWindowImpl&) = delete;
  BufferedWindowImpl& operator=(const BufferedWindowImpl&) = delete;
  // The window goes with its parent; it no longer reaches this object.
  ~BufferedWindowImpl();

  // Creates the button window; null on failure (the object stays without one).
  HWND Create(HWND parent, const RECT& rect, const char16_t* title, DWORD style, DWORD ex_style, int id);
  HWND Window() const { return window_; }

  static constexpr const char16_t* kWindowClass = u"NorvaleInstallerBufferedButton";

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);

  HWND window_ = nullptr;
};

}  // namespace NorvaleInstaller
