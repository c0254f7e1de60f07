// The drop shadow around the installer's dialog: a layered, click-through
// popup window drawn from the eight shadow pictures, kept around the dialog
// whenever the dialog moves, shows or hides.
//
//   ShadeWindow shade;
//   shade.Attach(dialog);          // once the dialog's window exists
//   shade.Update(false);           // after every show, move or size
//   shade.Update(true);            // before the dialog drags itself
//
// User-interface thread only.
#pragma once

#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

class ShadeWindow {
 public:
  ShadeWindow() = default;
  ShadeWindow(const ShadeWindow&) = delete;
  ShadeWindow& operator=(const ShadeWindow&) = delete;
  ~ShadeWindow();

  void Attach(HWND dialog) { dialog_ = dialog; }
  // Creates the shade window on first use (again after a failure), then
  // places it around the visible dialog grown by ShadowSize on each side
  // (moved only when its rectangle differs, it was hidden, or when forced)
  // and redraws it; hides it while the dialog is hidden or minimised.
  void Update(bool force);

  HWND Window() const { return shade_; }
  static constexpr const char16_t* kWindowClass = u"NorvaleInstallerHWNDShade";

 private:
  void Draw();

  HWND dialog_ = nullptr;
  HWND shade_ = nullptr;
};

}  // namespace NorvaleInstaller
