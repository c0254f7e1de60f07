// Tests of the clipboard copy that ends the public-link command: both text
// formats, and what each failing step leaves behind.
#include "cmdexec/public_link_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmdexec/cmdexec_test_support.h"
#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/clipboard.h"
#include "platform/win32/window/window.h"

namespace ZevraShell {
namespace {

// Each test starts with "old" as the clipboard's only stored format and with no fault armed, so
// whatever it finds afterwards is the work of the copy alone.
class CopyTextToClipboardTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Must come before `PutOld`, which makes the same clipboard calls that the faults target.
    platform::ClearFaultsForTesting();
    PutOld();
  }
  // "old" as CF_TEXT, what the copy replaces.
  static void PutOld() {
    ASSERT_TRUE(OpenClipboard(GetDesktopWindow()));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(block), "old", 4);
    GlobalUnlock(block);
    // A successful call hands the block over to the system, so it is not freed here.
    ASSERT_NE(SetClipboardData(CF_TEXT, block), nullptr);
    ASSERT_TRUE(CloseClipboard());
  }
  void TearDown() override {
    platform::ClearFaultsForTesting();
    PlatformTest::TearDown();
  }
};

TEST_F(CopyTextToClipboardTest, PutsTheTextUpToItsFirstZeroInBothFormats) {
  // The length is given because the text holds a zero: 5 units of "link ", two more letters, the
  // zero and "tail" make 12.
  ASSERT_TRUE(CopyTextToClipboard(std::u16string(u"link \u20AC\u0142\0tail", 12)));
  // Seven units and the terminator, low byte first: U+20AC gives AC 20 and U+0142 gives 42 01, 16
  // bytes in all.
  EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_UNICODETEXT), std::string("l\0i\0n\0k\0 \0\xAC\x20\x42\x01\0\0", 16));
  // The euro sign is 0x80 in code page 1252, while U+0142 has no place there and becomes "?".
  EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_TEXT), std::string("link \x80?\0", 8));
}

TEST_F(CopyTextToClipboardTest, AFailingStepLeavesTheClipboardClosedAndNeverHalfFilled) {
  struct Case {
    const char* what;
    const char* function;
    std::uint64_t nth;
    bool emptied;  // the old contents are gone
  } cases[] = {
      {"the clipboard cannot be opened", "OpenClipboard", 1, false},
      {"it cannot be emptied", "EmptyClipboard", 1, false},
      {"no memory for the first block", "GlobalAlloc", 1, true},
      {"no memory for the second block", "GlobalAlloc", 2, true},
      {"the block cannot be locked", "GlobalLock", 1, true},
      {"the first format is refused", "SetClipboardData", 1, true},
      {"the second format is refused", "SetClipboardData", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs outside the fault's scope, so its own calls neither fail nor count towards `nth`; it
    // also restores what the case before emptied.
    PutOld();
    {
      platform::ScopedFault fault(c.function, ERROR_NOT_ENOUGH_MEMORY, {.nth = c.nth});
      EXPECT_FALSE(CopyTextToClipboard(u"link"));
    }
    EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_UNICODETEXT), c.emptied ? "<none>" : std::string("o\0l\0d\0\0\0", 8));
    EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_TEXT), c.emptied ? "<none>" : std::string("old\0", 4));
  }
}

// A clipboard another window holds is tried again for about a second (in
// virtual time here); any other failure to open it is final.
TEST_F(CopyTextToClipboardTest, AHeldClipboardIsTriedAgainForAboutASecond) {
  platform::SetVirtualTimeForTesting(true);
  struct Case {
    const char* what;
    DWORD error;
    bool persistent;
    bool copied;
    // One failed try costs 100; 900 fits ten tries with nine such waits between them and none
    // after the last.
    DWORD waited;  // milliseconds of the clock
  } cases[] = {
      {"held for a moment", ERROR_ACCESS_DENIED, false, true, 100},
      {"held throughout", ERROR_ACCESS_DENIED, true, false, 900},
      {"no memory", ERROR_NOT_ENOUGH_MEMORY, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutOld();
    const DWORD start = GetTickCount();
    {
      platform::ScopedFault fault("OpenClipboard", c.error, {.persistent = c.persistent});
      EXPECT_EQ(CopyTextToClipboard(u"link"), c.copied);
    }
    EXPECT_EQ(GetTickCount() - start, c.waited);
    EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_TEXT), c.copied ? std::string("link\0", 5) : std::string("old\0", 4));
  }
  platform::SetVirtualTimeForTesting(false);
}

}  // namespace
}  // namespace ZevraShell
