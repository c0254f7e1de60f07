// The notification area, with this process's own task bar window standing
// for the shell's.
#include "platform/win32/modules/notify_icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/window.h"

namespace {

// Tests Shell_NotifyIcon against a task bar window that the test process creates itself. SetUp
// registers the task bar's class and an owner window for the icons, but no task bar; a test calls
// StartTaskBar when it wants the area to exist. Requests are built with Icon, and the outcome is
// read from return values, GetLastError and platform::NotificationAreaIcons.
class NotifyIconTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"Shell_TrayWnd";
    // The same structure is registered twice with only the name changed, so both classes use
    // DefWindowProcW.
    RegisterClassExW(&c);
    c.lpszClassName = u"NotifyIconTestOwner";
    RegisterClassExW(&c);
    owner_ = CreateWindowExW(0, u"NotifyIconTestOwner", u"Owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
  }
  void TearDown() override {
    // Stays null in a test that never starts the task bar. Both windows go before the base class
    // tears down.
    if (tray_ != nullptr) DestroyWindow(tray_);
    DestroyWindow(owner_);
    PlatformTest::TearDown();
  }
  void StartTaskBar() {
    tray_ = CreateWindowExW(0, u"Shell_TrayWnd", u"", WS_POPUP, 0, 728, 1024, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(tray_, nullptr);
  }
  NOTIFYICONDATAW Icon(UINT id, UINT flags, const char16_t* tip = u"") {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = owner_;
    icon.uID = id;
    icon.uFlags = flags;
    icon.uCallbackMessage = 0x8001;
    // Copies at most 127 characters and adds no terminator; the zeroed structure supplies it.
    std::u16string(tip).copy(icon.szTip, 127);
    return icon;
  }
  HWND owner_ = nullptr;
  HWND tray_ = nullptr;
};

TEST_F(NotifyIconTest, IconsAreAddedChangedAndRemovedInTheTaskBarsArea) {
  NOTIFYICONDATAW icon = Icon(1, NIF_MESSAGE | NIF_TIP, u"Sicherung läuft");
  // Before the shell has started there is no area.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  StartTaskBar();
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &icon));
  // The same owner and id again: an icon is identified by that pair, so a second add is refused.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &icon));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // Only NIF_INFO is set and the tip is empty, yet the first tip is still expected below: a change
  // touches just the flagged members.
  NOTIFYICONDATAW balloon = Icon(1, NIF_INFO);
  std::u16string(u"Fertig").copy(balloon.szInfo, 255);
  std::u16string(u"Vaultkeep").copy(balloon.szInfoTitle, 63);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &balloon));
  NOTIFYICONDATAW version = Icon(1, 0);
  version.uTimeout = NOTIFYICON_VERSION_4;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &version));

  // The ANSI form converts the texts; an old record's tip is 64 characters.
  NOTIFYICONDATAA narrow{};
  narrow.cbSize = NOTIFYICONDATAA_V1_SIZE;
  narrow.hWnd = owner_;
  narrow.uID = 2;
  narrow.uFlags = NIF_TIP;
  // Seven characters and the terminator make 8 bytes. The literal is split so that the f is not
  // read as another digit of the hex escape.
  std::memcpy(narrow.szTip, "Pr\xFC" "fung", 8);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &narrow));

  auto icons = platform::NotificationAreaIcons();
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].id, 1u);
  EXPECT_EQ(icons[0].callback_message, 0x8001u);
  EXPECT_EQ(icons[0].tip, u"Sicherung läuft");
  EXPECT_EQ(icons[0].info, u"Fertig");
  EXPECT_EQ(icons[0].info_title, u"Vaultkeep");
  EXPECT_EQ(icons[0].version, NOTIFYICON_VERSION_4);
  EXPECT_EQ(icons[1].tip, u"Prüfung");

  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &icon));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &icon));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  // Only the icon with id 2 is left.
  ASSERT_EQ(platform::NotificationAreaIcons().size(), 1u);
}

TEST_F(NotifyIconTest, MalformedRequestsAreRefused) {
  StartTaskBar();
  NOTIFYICONDATAW icon = Icon(1, NIF_TIP);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // One byte short matches no known record size.
  icon.cbSize = sizeof icon - 1;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The older size is valid, so the next refusal is due to the request number 5 alone; the add
  // after it succeeds with the same record.
  icon.cbSize = NOTIFYICONDATAW_V2_SIZE;
  EXPECT_FALSE(Shell_NotifyIconW(5, &icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &icon));
  icon.uTimeout = 2;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_SETVERSION, &icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // shell32 exports both forms, so a program binds them by name.
  HMODULE shell32 = GetModuleHandleA("shell32");
  EXPECT_EQ(platform::ExportAs<decltype(&Shell_NotifyIconW)>(GetProcAddress(shell32, "Shell_NotifyIconW")),
            &Shell_NotifyIconW);
  EXPECT_NE(GetProcAddress(shell32, "Shell_NotifyIconA"), nullptr);
}

}  // namespace
