// Menus: the items a program builds into a menu bar or a pop-up menu.
//
//   HMENU menu = CreatePopupMenu();
//   AppendMenuW(menu, MF_STRING, 7, u"&Open");
//   AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
//   ModifyMenuW(menu, 7, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 7, u"&Open...");
//   DestroyMenu(menu);
//
// Menus are objects of the process; nothing draws or tracks them here. A
// handle that is no menu fails with ERROR_INVALID_MENU_HANDLE.
#pragma once

#include "platform/win32/kernel/window_types.h"

inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_BITMAP = 0x0004;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

HMENU WINAPI CreateMenu();
HMENU WINAPI CreatePopupMenu();
// Destroys the menu and the pop-up menus of its items.
BOOL WINAPI DestroyMenu(HMENU menu);
BOOL WINAPI IsMenu(HMENU menu);
// The item is text (MF_STRING), a bitmap handle (MF_BITMAP) or the owner's
// value (MF_OWNERDRAW), kept as given; with MF_POPUP the id is the submenu.
BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item);
BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR item);
// Replaces the item named by its command id (searched in the submenus too)
// or, with MF_BYPOSITION, by its position; ERROR_MENU_ITEM_NOT_FOUND when
// there is none.
BOOL WINAPI ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR item);
BOOL WINAPI ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR item);
// -1 for a handle that is no menu.
int WINAPI GetMenuItemCount(HMENU menu);
// The item's text, cut to size - 1 characters; with no buffer, its length.
// 0 for an item that is not text.
int WINAPI GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
// The item's state flags (MF_GRAYED, MF_CHECKED, MF_BITMAP...); for a pop-up
// item the submenu's item count in the high byte. 0xFFFFFFFF when there is
// no such item.
UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags);
