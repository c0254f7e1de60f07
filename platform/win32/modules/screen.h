// The screen: its size and DPI, the process's DPI awareness, and MulDiv.
#pragma once

#include <vector>

#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/window_types.h"

int WINAPI GetSystemMetrics(int index);
// Declares the process DPI-aware; the screen's DPI is reported either way.
BOOL WINAPI SetProcessDPIAware();
BOOL WINAPI IsProcessDPIAware();
// number * numerator / denominator with a 64-bit intermediate, rounded to the
// nearest integer, halves away from zero; -1 when the denominator is 0 or
// the result does not fit.
int WINAPI MulDiv(int number, int numerator, int denominator);

// The display monitors: one screen-sized monitor unless a test sets others.
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
inline constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;
using MONITORENUMPROC = BOOL(CALLBACK*)(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);
// Calls `callback` for each monitor, in order, until it answers FALSE. Only
// the whole desktop (no device context, no clip rectangle) is served;
// anything else fails with ERROR_CALL_NOT_IMPLEMENTED.
BOOL WINAPI EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);
// cbSize must be sizeof(MONITORINFO); an unknown monitor handle fails with
// ERROR_INVALID_MONITOR_HANDLE.
BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info);

namespace platform {

// The screen's DPI (96 on both axes unless a test sets another, such as 120
// or 144, or the process starts with PLATFORM_SCREEN_DPI set to one value
// or to "horizontal,vertical") and its size in pixels (1280 x 1024 unless a
// test sets another).
void SetScreenDpiForTesting(int dpi_x, int dpi_y);
int ScreenDpiX();
int ScreenDpiY();
void SetScreenSizeForTesting(int width, int height);
int ScreenWidth();
int ScreenHeight();
// Monitors as rectangles on the desktop, the first one primary; empty goes
// back to the one screen-sized monitor.
void SetMonitorsForTesting(const std::vector<RECT>& monitors);

}  // namespace platform
