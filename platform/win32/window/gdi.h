// GDI: device contexts over 32-bit images, memory contexts and bitmaps,
// BitBlt, solid fills, and layered windows with per-pixel alpha.
//
// A window's device context draws into its top-level window's image at the
// window's place, clipped to the window (and, in BeginPaint, to the update
// rectangle). Pixels are premultiplied 32-bit BGRA, as in a 32-bit DIB
// section. The screen's context (GetDC of null) reports the screen's DPI and
// size and draws nowhere.
#pragma once

#include "platform/win32/kernel/window_types.h"

HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
int WINAPI GetDeviceCaps(HDC dc, int index);

HDC WINAPI CreateCompatibleDC(HDC dc);
BOOL WINAPI DeleteDC(HDC dc);
HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
// 32 bits per pixel only (ERROR_INVALID_PARAMETER otherwise); a negative
// height is a top-down image, a positive one bottom-up, as on Windows.
HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
BOOL WINAPI DeleteObject(HGDIOBJ object);
int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin);
// SRCCOPY only (ERROR_INVALID_PARAMETER for other operations).
BOOL WINAPI BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                   DWORD operation);

// Moves and sizes a WS_EX_LAYERED window and replaces its pixels by the
// source context's, per-pixel alpha included (ULW_ALPHA with AC_SRC_ALPHA;
// SourceConstantAlpha scales them). ERROR_INVALID_PARAMETER for a window
// without WS_EX_LAYERED.
BOOL WINAPI UpdateLayeredWindow(HWND window, HDC screen_dc, POINT* position, SIZE* size, HDC source,
                                POINT* source_position, COLORREF key, BLENDFUNCTION* blend, DWORD flags);
