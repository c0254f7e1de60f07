// The rich-edit control: a read-only rich-text view drawn with pango.
//
// Loading "Msftedit.dll" (LoadLibraryW) brings the class "RICHEDIT50W",
// loading "RICHED20.DLL" the class "RichEdit20W"; both are this control. Its
// window text is an RTF document (rtf_reader.h) or plain text: a text that
// opens with "{\rtf" and reads as RTF is drawn with its paragraphs, weights,
// slants, underlines, sizes and colours, any other text as it stands, in the
// control's font (WM_SETFONT; the system font without one). In plain-text
// mode (EM_SETTEXTMODE with TM_PLAINTEXT, allowed while the control is
// empty) every text is drawn as it stands. The text wraps at the control's
// width and scrolls vertically (WM_VSCROLL, the mouse wheel, the arrow,
// page, home and end keys); a vertical scroll bar is drawn with WS_VSCROLL
// when the text is taller than the view, and a click above or below its
// thumb, or a drag of the thumb, sends the control its WM_VSCROLL (a page,
// SB_THUMBTRACK while dragging, SB_THUMBPOSITION and SB_ENDSCROLL at the
// release). The selection (EM_EXSETSEL, EM_SETSEL) is highlighted while the
// control has the focus. The control draws its own edge: one pixel with
// WS_BORDER, two with WS_EX_CLIENTEDGE, in the highlight colour while it
// has the focus.
// Typing changes nothing: the control is always read-only.
//
//   LoadLibraryW(u"Msftedit.dll");
//   HWND view = CreateWindowExW(WS_EX_CLIENTEDGE, u"RICHEDIT50W", nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL |
//                               ES_MULTILINE | ES_READONLY, 0, 0, 300, 200, dialog, nullptr, nullptr, nullptr);
//   SetWindowTextW(view, u"{\\rtf1 {\\b Licence}\\par Read it.}");
#pragma once

#include "platform/win32/window/window.h"

inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_READONLY = 0x0800;

struct CHARRANGE {
  LONG cpMin;
  LONG cpMax;
};

inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_EXGETSEL = WM_USER + 52;
inline constexpr UINT EM_EXSETSEL = WM_USER + 55;
inline constexpr UINT EM_SETTEXTMODE = WM_USER + 89;
inline constexpr UINT EM_GETTEXTMODE = WM_USER + 90;
inline constexpr WPARAM TM_PLAINTEXT = 1;
inline constexpr WPARAM TM_RICHTEXT = 2;

// WM_VSCROLL requests.
inline constexpr WORD SB_LINEUP = 0;
inline constexpr WORD SB_LINEDOWN = 1;
inline constexpr WORD SB_PAGEUP = 2;
inline constexpr WORD SB_PAGEDOWN = 3;
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_THUMBTRACK = 5;
inline constexpr WORD SB_TOP = 6;
inline constexpr WORD SB_BOTTOM = 7;
inline constexpr WORD SB_ENDSCROLL = 8;

inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_DOWN = 0x28;
