// The notification area: Shell_NotifyIconW and Shell_NotifyIconA.
//
// The area belongs to the shell's task bar ("Shell_TrayWnd", the shell
// stand-in's window): while no such window exists in the caller's session
// the calls fail, as they do on Windows before the shell has started. The
// icons are kept for the session under the system root
// ("shell/notification_area"), so that the shell and the tests see what
// every program has put there.
//
//   NOTIFYICONDATAW icon{sizeof icon};
//   icon.hWnd = window; icon.uID = 1; icon.uFlags = NIF_TIP | NIF_MESSAGE;
//   icon.uCallbackMessage = WM_APP; std::u16string(u"Backup").copy(icon.szTip, 127);
//   Shell_NotifyIconW(NIM_ADD, &icon);
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD NIM_ADD = 0x00000000;
inline constexpr DWORD NIM_MODIFY = 0x00000001;
inline constexpr DWORD NIM_DELETE = 0x00000002;
inline constexpr DWORD NIM_SETFOCUS = 0x00000003;
inline constexpr DWORD NIM_SETVERSION = 0x00000004;
inline constexpr UINT NIF_MESSAGE = 0x00000001;
inline constexpr UINT NIF_ICON = 0x00000002;
inline constexpr UINT NIF_TIP = 0x00000004;
inline constexpr UINT NIF_STATE = 0x00000008;
inline constexpr UINT NIF_INFO = 0x00000010;
inline constexpr UINT NIF_GUID = 0x00000020;
inline constexpr UINT NOTIFYICON_VERSION = 3;
inline constexpr UINT NOTIFYICON_VERSION_4 = 4;
// The record's sizes of the earlier shells, all accepted.
inline constexpr DWORD NOTIFYICONDATAW_V1_SIZE = offsetof(NOTIFYICONDATAW, szTip) + 64 * sizeof(WCHAR);
inline constexpr DWORD NOTIFYICONDATAW_V2_SIZE = offsetof(NOTIFYICONDATAW, guidItem);
inline constexpr DWORD NOTIFYICONDATAW_V3_SIZE = offsetof(NOTIFYICONDATAW, hBalloonIcon);
inline constexpr DWORD NOTIFYICONDATAA_V1_SIZE = offsetof(NOTIFYICONDATAA, szTip) + 64;
inline constexpr DWORD NOTIFYICONDATAA_V2_SIZE = offsetof(NOTIFYICONDATAA, guidItem);
inline constexpr DWORD NOTIFYICONDATAA_V3_SIZE = offsetof(NOTIFYICONDATAA, hBalloonIcon);

// An icon is named by its window and id. NIM_ADD fails for one that is
// there, NIM_MODIFY, NIM_DELETE, NIM_SETFOCUS and NIM_SETVERSION for one
// that is not (FALSE, last error ERROR_NOT_FOUND or ERROR_ALREADY_EXISTS).
// The members the flags name are taken (a V1 record's tip is 64
// characters); NIM_SETVERSION takes the version (0, 3 or 4) from uVersion.
// Errors: ERROR_INVALID_PARAMETER for a null record, a size that is none of
// the four or an unknown message or version; ERROR_INVALID_WINDOW_HANDLE
// while there is no task bar.
BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
// The same with the texts in the ANSI code page.
BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

namespace platform {

struct NotificationIcon {
  std::uint64_t window = 0;
  UINT id = 0;
  UINT callback_message = 0;
  std::uint64_t icon = 0;
  DWORD state = 0;
  UINT version = 0;
  std::u16string tip;
  std::u16string info;
  std::u16string info_title;
  DWORD info_flags = 0;
};
// The icons of the caller's session, in the order they were added.
std::vector<NotificationIcon> NotificationAreaIcons();

}  // namespace platform
