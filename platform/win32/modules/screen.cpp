// The screen's size and DPI, kept for the process.
#include "platform/win32/modules/screen.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

#include "platform/win32/kernel/window_types.h"

namespace platform {
namespace {

// The screen's DPI, from PLATFORM_SCREEN_DPI when the process starts (read on
// first use, which may come during static initialisation).
struct Dpi {
  // At 96 the sizes in GetSystemMetrics come out unscaled. Both defaults stay when the setting is
  // absent or refused.
  std::atomic<int> x{96};
  std::atomic<int> y{96};
  Dpi() {
    const char* setting = std::getenv("PLATFORM_SCREEN_DPI");
    if (setting == nullptr) return;
    char* end = nullptr;
    long horizontal = std::strtol(setting, &end, 10);
    // One number serves both axes: "120" gives 120 and 120, while "120,144" sets them separately.
    long vertical = *end == ',' ? std::strtol(end + 1, &end, 10) : horizontal;
    // The setting is taken whole or not at all. "120," fails because its second number reads as 0,
    // and "120x" because text is left over.
    if (horizontal >= 48 && horizontal <= 480 && vertical >= 48 && vertical <= 480 && *end == 0) {
      x = static_cast<int>(horizontal);
      y = static_cast<int>(vertical);
    }
  }
};

// Built on the first call, so it also works for callers that run before this file's other globals
// are initialised.
Dpi& TheDpi() {
  static Dpi dpi;
  return dpi;
}
std::atomic<int> g_screen_width{1280};
std::atomic<int> g_screen_height{1024};
std::atomic<bool> g_dpi_aware{false};
std::mutex g_monitors_lock;
std::vector<RECT> g_monitors;  // empty: one monitor of the screen's size

// Returns a copy, so callers can walk the list, and run callbacks, without holding the lock.
std::vector<RECT> Monitors() {
  std::lock_guard<std::mutex> guard(g_monitors_lock);
  if (!g_monitors.empty()) return g_monitors;
  return {RECT{0, 0, g_screen_width, g_screen_height}};
}

// Monitor handles are their index plus one.
HMONITOR MonitorHandle(std::size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }
}  // namespace

// An empty list brings back the single monitor that follows the screen size.
void SetMonitorsForTesting(const std::vector<RECT>& monitors) {
  std::lock_guard<std::mutex> guard(g_monitors_lock);
  g_monitors = monitors;
}

void SetScreenDpiForTesting(int dpi_x, int dpi_y) {
  // TheDpi reads the environment before this assignment, so the setting cannot overwrite the
  // test's values later.
  TheDpi().x = dpi_x;
  TheDpi().y = dpi_y;
}
int ScreenDpiX() { return TheDpi().x; }
int ScreenDpiY() { return TheDpi().y; }
void SetScreenSizeForTesting(int width, int height) {
  g_screen_width = width;
  g_screen_height = height;
}
int ScreenWidth() { return g_screen_width; }
int ScreenHeight() { return g_screen_height; }

}  // namespace platform

// Screen sizes are returned as stored, while icon and scroll bar sizes are scaled from their
// values at 96 DPI. At 144 DPI the 32 becomes 48, and the 17 becomes 25.5, rounded to 26. An index
// not listed gives 0.
int WINAPI GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return platform::ScreenWidth();
    case SM_CYSCREEN:
      return platform::ScreenHeight();
    case SM_CXICON:
    case SM_CYICON:
      return MulDiv(32, platform::ScreenDpiX(), 96);
    case SM_CXSMICON:
    case SM_CYSMICON:
      return MulDiv(16, platform::ScreenDpiX(), 96);
    case SM_CXVSCROLL:
      return MulDiv(17, platform::ScreenDpiX(), 96);
    default:
      return 0;
  }
}

BOOL WINAPI SetProcessDPIAware() {
  // Only recorded for IsProcessDPIAware; the metrics above do not depend on it.
  platform::g_dpi_aware = true;
  return TRUE;
}

BOOL WINAPI IsProcessDPIAware() { return platform::g_dpi_aware ? TRUE : FALSE; }

// Multiplies in 64 bits and rounds halves away from zero: -5 * 1 / 2 gives -3. The result -1 also
// stands for a zero denominator or an overflow, so it is ambiguous.
int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  std::uint64_t magnitude = static_cast<std::uint64_t>(product < 0 ? -product : product);
  // Widened before the sign is changed, because the lowest int has no positive counterpart in 32
  // bits.
  std::uint64_t divisor = static_cast<std::uint64_t>(denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator);
  std::uint64_t rounded = (magnitude + divisor / 2) / divisor;
  // The negative limit is one larger, as the range of int is.
  if (rounded > (negative ? 2147483648ULL : 2147483647ULL)) return -1;
  return negative ? static_cast<int>(-static_cast<std::int64_t>(rounded)) : static_cast<int>(rounded);
}

BOOL WINAPI EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data) {
  using namespace platform;
  if (auto fault = CheckFault("EnumDisplayMonitors")) return Fail(*fault);
  if (dc != nullptr || clip != nullptr) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (callback == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<RECT> monitors = Monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT rect = monitors[i];
    // The callback gets its own copy of the rectangle. Returning false ends the walk early, yet
    // the call still reports TRUE.
    if (!callback(MonitorHandle(i), nullptr, &rect, data)) break;
  }
  return TRUE;
}

BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  using namespace platform;
  if (auto fault = CheckFault("GetMonitorInfoA")) return Fail(*fault);
  // The caller has to fill in cbSize beforehand.
  if (info == nullptr || info->cbSize != sizeof(MONITORINFO)) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<RECT> monitors = Monitors();
  auto index = reinterpret_cast<std::uintptr_t>(monitor);
  // Handles start at 1, so null is refused. The check uses the current list, so a handle can
  // become invalid when the list shrinks.
  if (index == 0 || index > monitors.size()) return Fail(ERROR_INVALID_MONITOR_HANDLE);
  info->rcMonitor = monitors[index - 1];
  // The work area equals the whole monitor; no space is set aside.
  info->rcWork = monitors[index - 1];
  info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}
