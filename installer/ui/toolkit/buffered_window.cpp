// The buffered painter and the buffered button.
#include "installer/ui/toolkit/buffered_window.h"

#include "installer/ui/toolkit/window_class.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/gdi.h"

namespace NorvaleInstaller {
namespace {

// The system button's procedure, kept by the superclass.
WNDPROC g_button_procedure = nullptr;

}  // namespace

// The window draws itself in answer to WM_PRINT, so its own procedure decides the picture; this
// method only supplies the bitmap and copies it.
void BufferedPainter::OnPaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc == nullptr) return;
  const RECT& r = paint.rcPaint;
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, r.right - r.left, r.bottom - r.top);
  if (memory != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The bitmap is only as large as the update rectangle. With that rectangle at (40, 10), what
    // the window draws at (40, 10) lands on the bitmap's (0, 0).
    SetViewportOrgEx(memory, -r.left, -r.top, nullptr);
    SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(memory), kPrintFlags);
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, r.left, r.top, SRCCOPY);
    // GDI does not delete a bitmap that is still selected into a context, so the old one goes back
    // first.
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  EndPaint(window, &paint);
}

BufferedWindowImpl::~BufferedWindowImpl() {
  // The window may already have been destroyed along with its parent, hence the IsWindow check.
  if (window_ != nullptr && IsWindow(window_)) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
}

HWND BufferedWindowImpl::Create(HWND parent, const RECT& rect, const char16_t* title, DWORD style, DWORD ex_style, int id) {
  // Needed before the window exists: WindowProc hands the messages sent during creation to this
  // procedure.
  if (g_button_procedure == nullptr) g_button_procedure = SuperclassSystemClass(u"BUTTON", kWindowClass, WindowProc);
  if (g_button_procedure == nullptr) return nullptr;
  HWND window = CreateWindowExW(ex_style, kWindowClass, title != nullptr ? title : u"", style, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, parent,
                                reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  window_ = window;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return window;
}

LRESULT CALLBACK BufferedWindowImpl::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_ERASEBKGND:
      // Nonzero tells Windows that the background is done; the copied bitmap covers it.
      return 1;
    default:
      // The WM_PRINT from OnPaint comes through here too, and the system button draws into the
      // memory context.
      return CallWindowProcW(g_button_procedure, window, message, w, l);
  }
}

}  // namespace NorvaleInstaller
