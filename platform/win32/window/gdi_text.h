// GDI text: logical fonts, the stock objects, the text state of device
// contexts, text extents and TextOutW, and the system colours.
//
// Fonts draw with the project's font configuration (font_config.h): every
// face name is drawn with DejaVu Sans, in the weight, slant and underline the
// LOGFONTW asks for. A negative lfHeight is the em height in pixels, a
// positive one the cell height (ascent plus descent), 0 the default of 12
// pixels. A context starts with the stock SYSTEM_FONT, black text on a white
// opaque background; TextOutW draws with the top-left corner of the text's
// cell at the point.
//
//   HFONT font = CreateFontIndirectW(&logfont);
//   HGDIOBJ old = SelectObject(dc, font);
//   SIZE size; GetTextExtentPoint32W(dc, u"Next", 4, &size);
//   SetBkMode(dc, TRANSPARENT); TextOutW(dc, 0, 0, u"Next", 4);
//   SelectObject(dc, old); DeleteObject(font);
#pragma once

#include "platform/win32/kernel/window_types.h"

inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;

// GetStockObject.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

// SetBkMode.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// GetSysColor: the Windows 7 basic theme's colours. A brush value of
// index + 1 stands for the colour wherever a brush is taken (a window
// class's background, FillRect).
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* font);
// Stock objects are never deleted (DeleteObject answers TRUE and keeps them).
HGDIOBJ WINAPI GetStockObject(int index);
// SelectObject, DeleteObject and GetObjectW (a LOGFONTW) take fonts too.

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
COLORREF WINAPI GetTextColor(HDC dc);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
// The previous mode; 0 for a context that does not exist.
int WINAPI SetBkMode(HDC dc, int mode);
int WINAPI GetBkMode(HDC dc);
// The advance width of the text and the cell height of the selected font.
BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, LPSIZE size);
BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);

DWORD WINAPI GetSysColor(int index);
// One brush per colour for the process, never deleted.
HBRUSH WINAPI GetSysColorBrush(int index);
