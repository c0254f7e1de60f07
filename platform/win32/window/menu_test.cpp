// Tests of menus.
#include "platform/win32/window/menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

// Builds small menus through the public calls and reads them back by command and by position. The
// first test keeps changing one bar and its submenu, so its later checks depend on the earlier
// edits; the second runs failing calls and checks the error each one leaves.
class MenuTest : public platform::testing::PlatformTest {};

// The buffer starts zeroed, so a failed lookup yields an empty string. Texts longer than 31
// characters would be cut.
std::u16string Text(HMENU menu, UINT item, UINT flags) {
  WCHAR text[32] = {};
  GetMenuStringW(menu, item, text, 32, flags);
  return text;
}

TEST_F(MenuTest, ItemsAreFoundByCommandInSubmenusOrByPosition) {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(file, MF_STRING, 10, u"&\u00d6ffnen"));
  ASSERT_TRUE(AppendMenuW(file, MF_SEPARATOR, 0, nullptr));
  // The byte 0xFC is the ANSI form of the letter and must come back as U+00FC, which shows the
  // conversion to UTF-16.
  ASSERT_TRUE(AppendMenuA(file, MF_STRING | MF_CHECKED, 11, "&Sch\xFCtzen"));
  ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&Datei"));
  EXPECT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(GetMenuItemCount(file), 3);
  // Command 11 lives in file, so finding it from bar proves the search enters submenus.
  EXPECT_EQ(Text(bar, 11, MF_BYCOMMAND), u"&Sch\u00fctzen");
  EXPECT_EQ(Text(bar, 0, MF_BYPOSITION), u"&Datei");
  EXPECT_EQ(GetMenuState(bar, 11, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION), MF_SEPARATOR);
  // The count of 3 includes the separator.
  EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), MF_POPUP | (3u << 8));

  // A bitmap item keeps its handle as it is; it has no text.
  const auto bitmap = reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(0x1234));
  // The value is no readable address, so the call must store it without treating it as text, even
  // in the ANSI form.
  ASSERT_TRUE(ModifyMenuA(bar, 10, MF_BYCOMMAND | MF_BITMAP, 10, bitmap));
  EXPECT_EQ(GetMenuState(file, 0, MF_BYPOSITION), MF_BITMAP);
  EXPECT_EQ(GetMenuStringW(file, 0, nullptr, 0, MF_BYPOSITION), 0);
  // Position 2 held command 11; its id becomes 12, which is why 11 is no longer found below.
  ASSERT_TRUE(ModifyMenuW(file, 2, MF_BYPOSITION | MF_STRING | MF_GRAYED, 12, u"Neu"));
  EXPECT_EQ(Text(bar, 12, MF_BYCOMMAND), u"Neu");
  EXPECT_EQ(GetMenuState(bar, 11, MF_BYCOMMAND), 0xFFFFFFFFu);

  // Destroying the bar destroys its submenus.
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(bar));
  EXPECT_FALSE(IsMenu(file));
}

TEST_F(MenuTest, AMissingMenuOrItemFails) {
  HMENU menu = CreatePopupMenu();
  const HMENU gone = CreatePopupMenu();
  DestroyMenu(gone);
  // The last error is cleared before each call, so the value compared must come from that call.
  auto run = [](const char* what, auto call, DWORD error) {
    SCOPED_TRACE(what);
    SetLastError(0);
    EXPECT_FALSE(call());
    EXPECT_EQ(GetLastError(), error);
  };
  run("append to a destroyed menu", [&] { return AppendMenuW(gone, MF_STRING, 1, u"x"); }, ERROR_INVALID_MENU_HANDLE);
  run("a pop-up that is no menu", [&] { return AppendMenuW(menu, MF_POPUP, 0x99, u"x"); }, ERROR_INVALID_MENU_HANDLE);
  run("modify a missing command", [&] { return ModifyMenuW(menu, 5, MF_STRING, 5, u"x"); }, ERROR_MENU_ITEM_NOT_FOUND);
  // The menu has no items, so position 0 is already past the end.
  run("modify past the end", [&] { return ModifyMenuA(menu, 0, MF_BYPOSITION, 5, "x"); }, ERROR_MENU_ITEM_NOT_FOUND);
  run("destroy twice", [&] { return DestroyMenu(gone); }, ERROR_INVALID_MENU_HANDLE);
  // The failure value here is -1, which counts as true, so run can't check it.
  EXPECT_EQ(GetMenuItemCount(gone), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  DestroyMenu(menu);
}

}  // namespace
