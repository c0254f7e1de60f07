// System parameters: the non-client metrics and the work area.
#include "platform/win32/modules/system_parameters.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/ansi.h"
#include "platform/win32/modules/screen.h"

namespace platform {
namespace {

// Answers queries for the non-client metrics and the work area, computing the values from the
// screen on each call and storing none. The wide function does the work; the ANSI one passes other
// actions straight to it, and for the metrics calls it and converts the result, since that
// structure embeds fonts with text names. In both, the caller's cbSize decides how many bytes of
// metrics are written.
LOGFONTW InterfaceFont() {
  LOGFONTW font{};
  font.lfHeight = -MulDiv(9, ScreenDpiY(), 72);
  font.lfWeight = 400;
  font.lfCharSet = 1;  // DEFAULT_CHARSET
  const char16_t face[] = u"Segoe UI";
  std::memcpy(font.lfFaceName, face, sizeof face);
  return font;
}

// Sizes are given for 96 DPI and scaled by the horizontal DPI, heights included: a caption width
// of 36 becomes 54 at 144 DPI. The border stays 1 at any DPI.
NONCLIENTMETRICSW Metrics() {
  auto scaled = [](int value) { return MulDiv(value, ScreenDpiX(), 96); };
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  m.iBorderWidth = 1;
  m.iScrollWidth = scaled(17);
  m.iScrollHeight = scaled(17);
  m.iCaptionWidth = scaled(36);
  m.iCaptionHeight = scaled(21);
  m.lfCaptionFont = InterfaceFont();
  m.iSmCaptionWidth = scaled(17);
  m.iSmCaptionHeight = scaled(21);
  m.lfSmCaptionFont = InterfaceFont();
  m.iMenuWidth = scaled(19);
  m.iMenuHeight = scaled(19);
  m.lfMenuFont = InterfaceFont();
  m.lfStatusFont = InterfaceFont();
  m.lfMessageFont = InterfaceFont();
  m.iPaddedBorderWidth = scaled(4);
  return m;
}

}  // namespace
}  // namespace platform

BOOL WINAPI SystemParametersInfoW(UINT action, UINT, PVOID data, UINT) {
  using namespace platform;
  if (auto fault = CheckFault("SystemParametersInfoW")) return Fail(*fault);
  switch (action) {
    case SPI_GETNONCLIENTMETRICS: {
      auto* out = static_cast<NONCLIENTMETRICSW*>(data);
      if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      const UINT size = out->cbSize;
      // Two sizes are accepted: the full structure, and the older form that ends before
      // iPaddedBorderWidth, its last member.
      if (size != sizeof(NONCLIENTMETRICSW) && size != offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth)) {
        return Fail(ERROR_INVALID_PARAMETER);
      }
      NONCLIENTMETRICSW m = Metrics();
      // Metrics() set the full size; the caller gets its own back, and the copy stops there so a
      // short buffer is not overrun.
      m.cbSize = size;
      std::memcpy(out, &m, size);
      return TRUE;
    }
    case SPI_GETWORKAREA: {
      if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      MONITORINFO info{sizeof info, {}, {}, 0};
      // On failure the caller's rectangle stays untouched, and the last error is the one
      // GetMonitorInfoA left.
      if (!GetMonitorInfoA(reinterpret_cast<HMONITOR>(std::uintptr_t{1}), &info)) return FALSE;
      *static_cast<RECT*>(data) = info.rcWork;
      return TRUE;
    }
    default:
      return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  }
}

BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID data, UINT win_ini) {
  using namespace platform;
  if (action != SPI_GETNONCLIENTMETRICS) return SystemParametersInfoW(action, param, data, win_ini);
  auto* out = static_cast<NONCLIENTMETRICSA*>(data);
  if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const UINT size = out->cbSize;
  // Checked against the ANSI layout, which is smaller because its face names take one byte per
  // character.
  if (size != sizeof(NONCLIENTMETRICSA) && size != offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  NONCLIENTMETRICSW wide{};
  // Asks for the full form even when the caller uses the short one; the final copy drops the extra
  // member.
  wide.cbSize = sizeof wide;
  if (!SystemParametersInfoW(action, sizeof wide, &wide, win_ini)) return FALSE;
  NONCLIENTMETRICSA narrow{};
  narrow.cbSize = size;
  narrow.iBorderWidth = wide.iBorderWidth;
  narrow.iScrollWidth = wide.iScrollWidth;
  narrow.iScrollHeight = wide.iScrollHeight;
  narrow.iCaptionWidth = wide.iCaptionWidth;
  narrow.iCaptionHeight = wide.iCaptionHeight;
  // The two layouts differ, so members are carried over one by one, with each font's face name
  // converted.
  NarrowFont(wide.lfCaptionFont, &narrow.lfCaptionFont);
  narrow.iSmCaptionWidth = wide.iSmCaptionWidth;
  narrow.iSmCaptionHeight = wide.iSmCaptionHeight;
  NarrowFont(wide.lfSmCaptionFont, &narrow.lfSmCaptionFont);
  narrow.iMenuWidth = wide.iMenuWidth;
  narrow.iMenuHeight = wide.iMenuHeight;
  NarrowFont(wide.lfMenuFont, &narrow.lfMenuFont);
  NarrowFont(wide.lfStatusFont, &narrow.lfStatusFont);
  NarrowFont(wide.lfMessageFont, &narrow.lfMessageFont);
  narrow.iPaddedBorderWidth = wide.iPaddedBorderWidth;
  std::memcpy(out, &narrow, size);
  return TRUE;
}
