// The screen's size and DPI, kept for the process.
#include "platform/win32/screen.h"

#include <atomic>
#include <cstdint>

#include "platform/win32/window_types.h"

namespace platform {
namespace {
// Keeps the screen's size, its DPI and the awareness flag in process-wide atomics and answers
// metric queries from them. The setters replace the values and GetSystemMetrics reads them afresh
// on each call, scaling icon sizes through MulDiv. Width and height are separate atomics, as are
// the two DPI values, so a reader on another thread may see one new and one old.
std::atomic<int> g_dpi_x{96};
std::atomic<int> g_dpi_y{96};
std::atomic<int> g_screen_width{1280};
std::atomic<int> g_screen_height{1024};
std::atomic<bool> g_dpi_aware{false};
}  // namespace

void SetScreenDpiForTesting(int dpi_x, int dpi_y) {
  g_dpi_x = dpi_x;
  g_dpi_y = dpi_y;
}
int ScreenDpiX() { return g_dpi_x; }
int ScreenDpiY() { return g_dpi_y; }
void SetScreenSizeForTesting(int width, int height) {
  g_screen_width = width;
  g_screen_height = height;
}
int ScreenWidth() { return g_screen_width; }
int ScreenHeight() { return g_screen_height; }

}  // namespace platform

int WINAPI GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return platform::ScreenWidth();
    case SM_CYSCREEN:
      return platform::ScreenHeight();
    case SM_CXICON:
    case SM_CYICON:
      // 32 pixels at 96 DPI; at 120 DPI this gives 32 * 120 / 96 = 40.
      return MulDiv(32, platform::ScreenDpiX(), 96);
    case SM_CXSMICON:
    case SM_CYSMICON:
      return MulDiv(16, platform::ScreenDpiX(), 96);
    default:
      return 0;
  }
}

BOOL WINAPI SetProcessDPIAware() {
  platform::g_dpi_aware = true;
  return TRUE;
}

BOOL WINAPI IsProcessDPIAware() { return platform::g_dpi_aware ? TRUE : FALSE; }

int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // Two 32-bit factors give at most 2^62 in magnitude, so neither the product nor its negation
  // overflows.
  std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  std::uint64_t magnitude = static_cast<std::uint64_t>(product < 0 ? -product : product);
  std::uint64_t divisor = static_cast<std::uint64_t>(denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator);
  // Half the divisor is added to the magnitude, not the signed value: -5 * 1 / 2 gives (5 + 1) / 2
  // = 3, then -3.
  std::uint64_t rounded = (magnitude + divisor / 2) / divisor;
  // The negative range reaches one further than the positive. A true result of -1 looks the same
  // as failure.
  if (rounded > (negative ? 2147483648ULL : 2147483647ULL)) return -1;
  return negative ? static_cast<int>(-static_cast<std::int64_t>(rounded)) : static_cast<int>(rounded);
}
