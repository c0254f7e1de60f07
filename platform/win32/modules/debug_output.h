// Text for a debugger, and help files: OutputDebugStringW/A and WinHelpW/A.
//
// No debugger watches these processes: the text goes to the layer's log
// (PLATFORM_LOG), one line per call, as "OutputDebugString: <text>".
//
//   OutputDebugStringW(u"backup started\n");
#pragma once

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

// The text without its trailing line ends; null is ignored.
void WINAPI OutputDebugStringW(LPCWSTR text);
// The same with the text in the ANSI code page.
void WINAPI OutputDebugStringA(LPCSTR text);

inline constexpr UINT HELP_CONTEXT = 0x0001;
inline constexpr UINT HELP_QUIT = 0x0002;
inline constexpr UINT HELP_INDEX = 0x0003;
inline constexpr UINT HELP_CONTENTS = 0x0003;
inline constexpr UINT HELP_HELPONHELP = 0x0004;
inline constexpr UINT HELP_KEY = 0x0101;
inline constexpr UINT HELP_FINDER = 0x000B;

// Windows 7 carries no Windows Help program: a request starts the stand-in
// for it, which tells the user that the help format is not supported (here
// a line of the layer's log, "WinHelp: <file>: this version of Windows
// does not include Windows Help"), and answers TRUE, as Windows 7 does.
// HELP_QUIT has no help to close and answers TRUE at once.
BOOL WINAPI WinHelpW(HWND window, LPCWSTR help_file, UINT command, ULONG_PTR data);
BOOL WINAPI WinHelpA(HWND window, LPCSTR help_file, UINT command, ULONG_PTR data);
