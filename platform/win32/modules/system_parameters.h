// System-wide parameters: SystemParametersInfoW and SystemParametersInfoA.
//
//   NONCLIENTMETRICSW metrics{sizeof metrics};
//   SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
//   // metrics.lfMessageFont: "Segoe UI", 9 points
#pragma once

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;
inline constexpr UINT SPI_GETWORKAREA = 0x0030;

// SPI_GETNONCLIENTMETRICS: Windows 7's metrics at the screen's DPI, all five
// fonts "Segoe UI" of 9 points (the caption font too, as Aero has it); cbSize
// must be the record's size or the size before iPaddedBorderWidth (which is
// then not written), else ERROR_INVALID_PARAMETER. SPI_GETWORKAREA: the
// primary monitor's rectangle. Other actions are not served here
// (ERROR_CALL_NOT_IMPLEMENTED); the profile flags are ignored (nothing is
// set).
BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT win_ini);
// The same with the fonts' face names in the ANSI code page.
BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID data, UINT win_ini);
