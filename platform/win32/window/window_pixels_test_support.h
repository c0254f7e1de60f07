// Reading a window's drawn image in tests of the system's controls.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/win32/window/window.h"

namespace platform::testing {

// How many pixels of the rectangle of a top-level window's image lie within
// `tolerance` of `colour` in each channel.
inline int CountPixelsNear(HWND top, RECT r, COLORREF colour, int tolerance) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      std::uint32_t p = platform::WindowPixelForTesting(top, x, y);
      int dr = static_cast<int>(p >> 16 & 0xFF) - static_cast<int>(colour & 0xFF);
      int dg = static_cast<int>(p >> 8 & 0xFF) - static_cast<int>(colour >> 8 & 0xFF);
      int db = static_cast<int>(p & 0xFF) - static_cast<int>(colour >> 16 & 0xFF);
      if (std::abs(dr) <= tolerance && std::abs(dg) <= tolerance && std::abs(db) <= tolerance) ++n;
    }
  }
  return n;
}

}  // namespace platform::testing
