// Menus as objects of the process, in one table guarded by one lock.
#include "platform/win32/window/menu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/ansi.h"

namespace {

// Keeps menus as records in a map from handle value to item list, and implements the menu calls as
// lookups and edits on it. A submenu is linked only by its handle, stored as the id of an MF_POPUP
// item, so searches and destruction go back through the map at each level. The wide and ANSI calls
// turn their text into UTF-16 first and then share Append and Modify. g_mutex is taken once per
// operation and is not recursive: Find, FindItem and DestroyLocked expect it to be held and must
// not lock it.
constexpr UINT kTypeFlags = MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR;

// The flags decide which field counts: plain text fills text, a bitmap or owner-drawn item fills
// data, a separator neither. With MF_POPUP, id holds the submenu's handle instead of a command.
struct Item {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::u16string text;      // MF_STRING
  const void* data = nullptr;  // MF_BITMAP, MF_OWNERDRAW
};

struct Menu {
  bool popup = false;
  std::vector<Item> items;
};

std::mutex g_mutex;
// Handles go up by 4 and are not handed out again, so the handle of a destroyed menu doesn't come
// to name a newer one.
std::uintptr_t g_next = 0x30000;
std::map<std::uintptr_t, Menu>& Menus() {
  static std::map<std::uintptr_t, Menu> menus;
  return menus;
}

// The pointer stays valid while other menus are added or erased, as std::map doesn't move its
// nodes, but only until this menu itself is erased.
Menu* Find(HMENU handle) {
  auto it = Menus().find(reinterpret_cast<std::uintptr_t>(handle));
  return it == Menus().end() ? nullptr : &it->second;
}

HMENU Create(bool popup) {
  std::lock_guard lock(g_mutex);
  std::uintptr_t handle = g_next;
  g_next += 4;
  Menus()[handle].popup = popup;
  return reinterpret_cast<HMENU>(handle);
}

// The item named by position, or by command id in the menu and its submenus.
Item* FindItem(Menu* menu, UINT position, UINT flags) {
  // A position counts only in this menu; submenus are not entered.
  if (flags & MF_BYPOSITION) return position < menu->items.size() ? &menu->items[position] : nullptr;
  for (Item& item : menu->items) {
    // A pop-up item's id is a handle, so it is not compared with the command. The search goes down
    // into the submenu before the next sibling, and the first match in that order wins.
    if (item.flags & MF_POPUP) {
      if (Menu* sub = Find(reinterpret_cast<HMENU>(item.id))) {
        if (Item* found = FindItem(sub, position, flags)) return found;
      }
    } else if (item.id == position) {
      return &item;
    }
  }
  return nullptr;
}

Item MakeItem(UINT flags, UINT_PTR id, const void* item, std::u16string text) {
  Item made;
  // MF_BYPOSITION tells how to find an item and is no property of it, so it isn't stored.
  made.flags = flags & ~MF_BYPOSITION;
  made.id = id;
  if ((flags & kTypeFlags) == 0) made.text = std::move(text);
  else if ((flags & MF_SEPARATOR) == 0) made.data = item;
  return made;
}

// MF_STRING is 0 and can't be tested as a bit; an item is text when none of the other type bits is
// set.
bool IsText(UINT flags) { return (flags & kTypeFlags) == 0; }

// For a bitmap or owner-drawn item the pointer is really a handle or a value, so it must not be
// read as a string. Null text becomes an empty string.
std::u16string WidenItem(UINT flags, LPCSTR item) {
  return IsText(flags) && item != nullptr ? platform::AnsiToWide(item) : std::u16string();
}

BOOL Append(HMENU menu, UINT flags, UINT_PTR id, const void* item, std::u16string text) {
  std::lock_guard lock(g_mutex);
  Menu* m = Find(menu);
  if (m == nullptr) return platform::Fail(ERROR_INVALID_MENU_HANDLE);
  // The submenu must exist before it is linked. The check comes before the push, so a failed call
  // leaves the menu as it was.
  if ((flags & MF_POPUP) && Find(reinterpret_cast<HMENU>(id)) == nullptr) {
    return platform::Fail(ERROR_INVALID_MENU_HANDLE);
  }
  m->items.push_back(MakeItem(flags, id, item, std::move(text)));
  return TRUE;
}

// Replaces the whole item, flags and id included, so afterwards a command search finds it under
// the new id only. By command, the item may sit in a submenu of the given menu.
BOOL Modify(HMENU menu, UINT position, UINT flags, UINT_PTR id, const void* item, std::u16string text) {
  std::lock_guard lock(g_mutex);
  Menu* m = Find(menu);
  if (m == nullptr) return platform::Fail(ERROR_INVALID_MENU_HANDLE);
  Item* found = FindItem(m, position, flags);
  if (found == nullptr) return platform::Fail(ERROR_MENU_ITEM_NOT_FOUND);
  *found = MakeItem(flags, id, item, std::move(text));
  return TRUE;
}

void DestroyLocked(std::uintptr_t handle) {
  auto it = Menus().find(handle);
  if (it == Menus().end()) return;
  // The items are moved out and the entry erased before the recursion, so no iterator is held
  // while deeper calls change the map, and a menu reached a second time is simply not found.
  std::vector<Item> items = std::move(it->second.items);
  Menus().erase(it);
  for (const Item& item : items) {
    if (item.flags & MF_POPUP) DestroyLocked(item.id);
  }
}

}  // namespace

HMENU WINAPI CreateMenu() { return Create(false); }

HMENU WINAPI CreatePopupMenu() { return Create(true); }

BOOL WINAPI DestroyMenu(HMENU menu) {
  std::lock_guard lock(g_mutex);
  // DestroyLocked ignores unknown handles, which suits submenus that are already gone, so the
  // error for the caller's own handle has to be raised here.
  if (Find(menu) == nullptr) return platform::Fail(ERROR_INVALID_MENU_HANDLE);
  DestroyLocked(reinterpret_cast<std::uintptr_t>(menu));
  return TRUE;
}

BOOL WINAPI IsMenu(HMENU menu) {
  std::lock_guard lock(g_mutex);
  return Find(menu) != nullptr;
}

BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item) {
  // An injected fault returns before the table is touched.
  if (auto fault = platform::CheckFault("AppendMenuW")) return platform::Fail(*fault);
  return Append(menu, flags, id, item, IsText(flags) && item != nullptr ? std::u16string(item) : std::u16string());
}

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR item) {
  if (auto fault = platform::CheckFault("AppendMenuA")) return platform::Fail(*fault);
  return Append(menu, flags, id, item, WidenItem(flags, item));
}

BOOL WINAPI ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR item) {
  if (auto fault = platform::CheckFault("ModifyMenuW")) return platform::Fail(*fault);
  return Modify(menu, position, flags, id, item,
                IsText(flags) && item != nullptr ? std::u16string(item) : std::u16string());
}

BOOL WINAPI ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR item) {
  if (auto fault = platform::CheckFault("ModifyMenuA")) return platform::Fail(*fault);
  return Modify(menu, position, flags, id, item, WidenItem(flags, item));
}

int WINAPI GetMenuItemCount(HMENU menu) {
  std::lock_guard lock(g_mutex);
  Menu* m = Find(menu);
  // The comma records the error and then answers -1, because 0 is the valid count of an empty
  // menu.
  if (m == nullptr) return platform::Fail(ERROR_INVALID_MENU_HANDLE), -1;
  return static_cast<int>(m->items.size());
}

int WINAPI GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags) {
  std::lock_guard lock(g_mutex);
  Menu* m = Find(menu);
  if (m == nullptr) return static_cast<int>(platform::Fail(ERROR_INVALID_MENU_HANDLE));
  Item* found = FindItem(m, item, flags);
  if (found == nullptr) return static_cast<int>(platform::Fail(ERROR_MENU_ITEM_NOT_FOUND));
  if (buffer == nullptr) return static_cast<int>(found->text.size());
  // This must come before the cast below: a size of 0 minus 1 would wrap to a huge length, and
  // there is no room for the terminator.
  if (size <= 0) return 0;
  // One place is kept for the terminator: with size 4, "Hello" is copied as "Hel", buffer[3]
  // becomes 0 and 3 is returned.
  std::size_t n = std::min(found->text.size(), static_cast<std::size_t>(size) - 1);
  std::copy_n(found->text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard lock(g_mutex);
  Menu* m = Find(menu);
  if (m == nullptr) return platform::Fail(ERROR_INVALID_MENU_HANDLE), 0xFFFFFFFFu;
  Item* found = FindItem(m, item, flags);
  if (found == nullptr) return 0xFFFFFFFFu;
  UINT state = found->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | kTypeFlags | MF_POPUP);
  if (found->flags & MF_POPUP) {
    // The count sits above the low byte, so a pop-up with 3 items and no other flags gives 0x0300
    // | 0x0010 = 0x0310.
    if (Menu* sub = Find(reinterpret_cast<HMENU>(found->id))) state |= static_cast<UINT>(sub->items.size()) << 8;
  }
  return state;
}
