// The DPI scaler over the screen's device context.
#include "installer/ui/toolkit/dpi_scaler.h"

#include "platform/win32/modules/screen.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/gdi.h"

namespace NorvaleInstaller {

DpiScaler& DpiScaler::Instance() {
  static DpiScaler scaler;
  return scaler;
}

DpiScaler::DpiScaler() {
  // Found by name, as systems before Vista lack it; once the process is
  // DPI-aware the system no longer stretches the dialog's bitmaps itself.
  if (HMODULE user32 = LoadLibraryW(u"user32.dll")) {
    if (FARPROC declare = GetProcAddress(user32, "SetProcessDPIAware")) {
      platform::ExportAs<BOOL(WINAPI*)()>(declare)();
    }
  }
  if (HDC screen = GetDC(nullptr)) {
    dpi_x_ = GetDeviceCaps(screen, LOGPIXELSX);
    dpi_y_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
}

int DpiScaler::ScaleX(int value) const { return MulDiv(value, dpi_x_, 96); }
int DpiScaler::ScaleY(int value) const { return MulDiv(value, dpi_y_, 96); }

}  // namespace NorvaleInstaller
