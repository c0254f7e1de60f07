// The dialog's drop shadow.
#include "installer/ui/toolkit/shade_window.h"

#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/stored_image_resource.h"
#include "installer/ui/toolkit/window_class.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/gdi.h"

namespace NorvaleInstaller {

// Keeps a layered popup lined up with the dialog and paints the shadow into it. Update makes the
// popup when it is first needed, hides or places it according to the dialog's present state, and
// then calls Draw. Draw reads the rectangle back from the popup itself, so placing has to come
// before drawing. It composes the eight pictures in a memory bitmap and hands that to
// UpdateLayeredWindow. Nothing here watches the dialog: the shadow is only as current as the last
// Update call.
ShadeWindow::~ShadeWindow() {
  if (shade_ != nullptr) DestroyWindow(shade_);
}

void ShadeWindow::Update(bool force) {
  if (dialog_ == nullptr) return;
  if (shade_ == nullptr) {
    // Registered again on every try; that the class exists already is fine.
    RegisterOwnDcWindowClass(kWindowClass, DefWindowProcW);
    // Made hidden and 1 x 1, since WS_VISIBLE is not among the styles; SetWindowPos below gives it
    // its real place. It has no owner window, so destroying the dialog does not destroy it and the
    // destructor has to.
    shade_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, kWindowClass, u"", WS_POPUP,
                             GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1, 1, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (shade_ == nullptr) return;
  }
  // A minimised window still counts as visible for IsWindowVisible, so the style bit is tested as
  // well.
  if (!IsWindowVisible(dialog_) || (GetWindowLongW(dialog_, GWL_STYLE) & WS_MINIMIZE) != 0) {
    ShowWindow(shade_, SW_HIDE);
    return;
  }
  RECT target;
  GetWindowRect(dialog_, &target);
  target.left -= ShadowSize;
  target.top -= ShadowSize;
  target.right += ShadowSize;
  target.bottom += ShadowSize;
  RECT now;
  GetWindowRect(shade_, &now);
  // A shade hidden with its dialog is shown again even where it was. It
  // never takes the activation, and so the keyboard, from its dialog.
  if (force || !IsWindowVisible(shade_) || now.left != target.left || now.top != target.top || now.right != target.right ||
      now.bottom != target.bottom) {
    SetWindowPos(shade_, HWND_TOP, target.left, target.top, target.right - target.left, target.bottom - target.top,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
  }
  Draw();
}

void ShadeWindow::Draw() {
  const int s = ShadowSize;
  HDC window_dc = GetDC(shade_);
  RECT r;
  GetWindowRect(shade_, &r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width != 0 && height != 0) {
    HDC memory = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = CreateCompatibleBitmap(window_dc, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    {
      // The enclosing block ends the Graphics before the bitmap is handed over and deselected, so
      // no GDI+ drawing is still pending on the DC.
      Gdiplus::Graphics graphics(memory);
      Gdiplus::SolidBrush clear(Gdiplus::Color(0, 0, 0, 0));
      graphics.FillRectangle(&clear, 0, 0, width, height);
      struct Piece {
        Gdiplus::Image* image;
        Gdiplus::Rect place;
      };
      // Corners are s x s and the edges stretch between them: with s = 5 and a width of 110, the
      // top edge starts at 5 and is 100 wide. No piece covers the middle, where the dialog lies.
      const Piece pieces[] = {
          {ShadowTopLeftImage(), {0, 0, s, s}},
          {ShadowTopImage(), {s, 0, width - 2 * s, s}},
          {ShadowTopRightImage(), {width - s, 0, s, s}},
          {ShadowLeftImage(), {0, s, s, height - 2 * s}},
          {ShadowRightImage(), {width - s, s, s, height - 2 * s}},
          {ShadowBottomLeftImage(), {0, height - s, s, s}},
          {ShadowBottomImage(), {s, height - s, width - 2 * s, s}},
          {ShadowBottomRightImage(), {width - s, height - s, s, s}},
      };
      for (const Piece& p : pieces) {
        // A picture that failed to load leaves its piece empty.
        if (p.image == nullptr) continue;
        graphics.DrawImage(p.image, p.place, 0, 0, static_cast<INT>(p.image->GetWidth()), static_cast<INT>(p.image->GetHeight()),
                           Gdiplus::UnitPixel);
      }
    }
    HDC screen = GetDC(nullptr);
    POINT position{r.left, r.top};
    SIZE size{width, height};
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(shade_, screen, &position, &size, memory, &source, 0, &blend, ULW_ALPHA);
    ReleaseDC(nullptr, screen);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
  }
  ReleaseDC(shade_, window_dc);
}

}  // namespace NorvaleInstaller
