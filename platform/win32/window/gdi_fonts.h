// GDI's font information: CreateFontIndirectA, GetTextMetricsW/A and
// EnumFontFamiliesExW/A, over the fonts the drawing library has (the
// families of the font configuration, font_config.h, all drawn with
// DejaVu Sans in a regular and a bold style).
//
//   LOGFONTW query{};
//   query.lfCharSet = DEFAULT_CHARSET;
//   EnumFontFamiliesExW(dc, &query, callback, 0, 0);   // one call per family
#pragma once

#include "platform/win32/window/gdi_text.h"

inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;
inline constexpr BYTE TMPF_FIXED_PITCH = 0x01;  // set for a variable pitch, as Windows has it
inline constexpr BYTE TMPF_VECTOR = 0x02;
inline constexpr BYTE TMPF_TRUETYPE = 0x04;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE VARIABLE_PITCH = 0x02;
inline constexpr int LF_FULLFACESIZE = 64;

struct ENUMLOGFONTEXW {
  LOGFONTW elfLogFont;
  WCHAR elfFullName[LF_FULLFACESIZE];
  WCHAR elfStyle[32];
  WCHAR elfScript[32];
};
struct ENUMLOGFONTEXA {
  LOGFONTA elfLogFont;
  BYTE elfFullName[LF_FULLFACESIZE];
  BYTE elfStyle[32];
  BYTE elfScript[32];
};
struct NEWTEXTMETRICW {
  TEXTMETRICW tm;  // the members of a TEXTMETRICW, in its order
  DWORD ntmFlags;
  UINT ntmSizeEM;
  UINT ntmCellHeight;
  UINT ntmAvgWidth;
};
struct NEWTEXTMETRICA {
  TEXTMETRICA tm;
  DWORD ntmFlags;
  UINT ntmSizeEM;
  UINT ntmCellHeight;
  UINT ntmAvgWidth;
};
struct FONTSIGNATURE {
  DWORD fsUsb[4];
  DWORD fsCsb[2];
};
struct NEWTEXTMETRICEXW {
  NEWTEXTMETRICW ntmTm;
  FONTSIGNATURE ntmFontSig;
};
struct NEWTEXTMETRICEXA {
  NEWTEXTMETRICA ntmTm;
  FONTSIGNATURE ntmFontSig;
};

// As CreateFontIndirectW, with the face name in the ANSI code page.
HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font);
// The selected font's metrics in the context's pixels: height, ascent and
// descent of its cell, the internal leading above the em, the average and
// widest character, the weight and styles the font asks for, a variable
// pitch TrueType Swiss family, and the ANSI character set.
// ERROR_INVALID_HANDLE for a context that does not exist.
BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
// The same with the character range as bytes.
BOOL WINAPI GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);
// Calls `procedure` with an ENUMLOGFONTEXW and a NEWTEXTMETRICEXW (passed as
// the LOGFONTW and TEXTMETRICW they begin with) and TRUETYPE_FONTTYPE: once
// per family for an empty face name, once per style (Regular, Bold) of the
// named family otherwise; the ANSI character set only (a query for another
// set finds nothing). Stops when the procedure answers 0. Returns the last
// answer, or 1 when nothing matched. `flags` must be 0
// (ERROR_INVALID_PARAMETER otherwise, as for a null query or procedure or a
// context that does not exist).
int WINAPI EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW procedure, LPARAM param, DWORD flags);
// The same with ANSI records and texts, through an adapter that converts
// each font for the caller's procedure.
int WINAPI EnumFontFamiliesExA(HDC dc, LPLOGFONTA font, FONTENUMPROCA procedure, LPARAM param, DWORD flags);
