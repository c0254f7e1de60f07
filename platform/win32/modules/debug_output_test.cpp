/*
 * Checks the exact log text produced by debugger output and help requests, with the log directed
 * to a file under the test's root. Six calls must give four lines, since null text and HELP_QUIT
 * add none, and accented letters must arrive as UTF-8 from both the wide and the ANSI forms.
 */
#include "platform/win32/modules/debug_output.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_test.h"
#include "platform/testing/scoped_layer_log.h"

namespace {

class DebugOutputTest : public platform::testing::PlatformTest {};

TEST_F(DebugOutputTest, DebuggerTextAndHelpRequestsReachTheLayersLog) {
  platform::testing::ScopedLayerLog log(root() + "/layer.log");
  OutputDebugStringW(u"Sicherung gestartet: Zürich\r\n");
  OutputDebugStringA("ANSI \xE9t\xE9\n");
  OutputDebugStringW(nullptr);
  EXPECT_TRUE(WinHelpW(nullptr, u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep\\Vaultkeep.hlp", HELP_CONTEXT, 12));
  EXPECT_TRUE(WinHelpW(nullptr, u"C:\\Vaultkeep.hlp", HELP_QUIT, 0));
  // The literal is split because "be" after \xDC would be read as more hex digits.
  EXPECT_TRUE(WinHelpA(nullptr, "C:\\\xDC" "bersicht.hlp", HELP_FINDER, 0));
  EXPECT_EQ(log.Text(),
            "OutputDebugString: Sicherung gestartet: Zürich\n"
            "OutputDebugString: ANSI été\n"
            "WinHelp: C:\\Program Files (x86)\\Brenmark\\Vaultkeep\\Vaultkeep.hlp: this version of Windows does not "
            "include Windows Help\n"
            "WinHelp: C:\\Übersicht.hlp: this version of Windows does not include Windows Help\n");
}

}  // namespace
