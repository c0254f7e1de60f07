// The screen: its size and DPI, the process's DPI awareness, and MulDiv.
#pragma once

#include "platform/win32/types.h"

int WINAPI GetSystemMetrics(int index);
// Declares the process DPI-aware; the screen's DPI is reported either way.
BOOL WINAPI SetProcessDPIAware();
BOOL WINAPI IsProcessDPIAware();
// number * numerator / denominator with a 64-bit intermediate, rounded to the
// nearest integer, halves away from zero; -1 when the denominator is 0 or
// the result does not fit.
int WINAPI MulDiv(int number, int numerator, int denominator);

namespace platform {

// The screen's DPI (96 on both axes unless a test sets another, such as 120
// or 144) and its size in pixels (1280 x 1024 unless a test sets another).
void SetScreenDpiForTesting(int dpi_x, int dpi_y);
int ScreenDpiX();
int ScreenDpiY();
void SetScreenSizeForTesting(int width, int height);
int ScreenWidth();
int ScreenHeight();

}  // namespace platform
