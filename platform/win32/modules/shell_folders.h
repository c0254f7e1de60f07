// The shell's well-known folders by CSIDL.
//
//   WCHAR path[MAX_PATH];
//   SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path);
//   // u"C:\\ProgramData", made when it was missing
//
// Served: the user's documents, desktop directory, application data and
// local application data, the common application-data folder, the system
// folder, the Program Files folder (the 32-bit programs' one, as this
// process is one) and the all-users start-menu programs folder. Other folder
// ids the layer knows nothing of answer E_NOTIMPL; the path buffer holds
// MAX_PATH characters, as on Windows.
#pragma once

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// S_OK with the path (no trailing backslash); E_INVALIDARG for a null buffer
// or a flags value other than SHGFP_TYPE_CURRENT and 1; E_NOTIMPL for a
// folder id not served; with CSIDL_FLAG_CREATE a missing folder is made, and
// a failure to make it is the HRESULT of its Win32 error.
HRESULT WINAPI SHGetFolderPathW(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path);
