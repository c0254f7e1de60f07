// The installer's message box: the style its flags make, its caption and
// default text, and the answer codes of the system's results.
#include "installer/ui/toolkit/message_box.h"

#include <gtest/gtest.h>

#include "foundation/message_catalogue.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/window/controls.h"

namespace NorvaleInstaller::testing {
namespace {

// Runs real message boxes and checks two things: what ShowMessageBox asks the system for, and what
// it returns. A hook gets each box's window and ends it at once, so no user is needed, while a
// journal records the type, caption, text and owner of each box. Hook and journal outlive a single
// test, so the fixture empties one before a test and removes the other after it.
class MessageBoxTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::ClearMessageBoxJournalForTesting();
  }
  void TearDown() override {
    // The hook of the second test refers to its loop variable, which is gone by now, so it must
    // not stay installed.
    platform::SetMessageBoxHookForTesting(nullptr);
    PlatformTest::TearDown();
  }
};

TEST_F(MessageBoxTest, TheFlagsMakeTheStyleAndTheTextDefaultsToTheGeneralError) {
  struct Case {
    int flags;
    UINT style;
  };
  const Case cases[] = {
      {0x40001, MB_TOPMOST | MB_ICONERROR},  // the log-saving command's: an error and OK
      {0x2, MB_TOPMOST | MB_OKCANCEL},
      {0x4 | 0x20000, MB_TOPMOST | MB_ABORTRETRYIGNORE | MB_ICONWARNING},
      {0x6, MB_TOPMOST | MB_YESNOCANCEL},
      {0x8 | 0x10000, MB_TOPMOST | MB_YESNOCANCEL | MB_ICONINFORMATION},
      {0x10, MB_TOPMOST | MB_YESNO},
      {0x20, MB_TOPMOST | MB_RETRYCANCEL},
  };
  // Each box is ended as soon as it is up.
  platform::SetMessageBoxHookForTesting([](HWND box) { EndDialog(box, IDOK); });
  for (const Case& c : cases) ShowMessageBox(nullptr, u"The log could not be saved.", c.flags);
  // An empty text asks for the default one; this ninth-from-none entry is the last in the journal.
  ShowMessageBox(nullptr, u"", 0x40001);
  auto journal = platform::MessageBoxJournalForTesting();
  // Seven cases and the empty text make eight entries; the loop and back() below rely on that
  // count.
  ASSERT_EQ(journal.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].flags);
    EXPECT_EQ(journal[i].type, cases[i].style);
    EXPECT_EQ(journal[i].caption, u"Brenmark Vaultkeep");
    EXPECT_EQ(journal[i].text, u"The log could not be saved.");
    // The boxes were given a null owner, and the desktop window is expected in its place.
    EXPECT_EQ(journal[i].owner, GetDesktopWindow());
  }
  EXPECT_EQ(journal.back().text, Common::CatalogueText(Common::TextId::ErrorHasOccurred));
  EXPECT_EQ(journal.back().text, u"An error has occurred.");
}

TEST_F(MessageBoxTest, TheSystemsResultsBecomeTheDialogsAnswers) {
  struct Case {
    int result;
    int answer;
  };
  const Case cases[] = {{IDOK, 0},    {IDCANCEL, 1}, {IDABORT, 3},    {IDRETRY, 4},   {IDIGNORE, 5},
                        {IDYES, 6},   {IDNO, 7},     {IDCONTINUE, 2}, {IDTRYAGAIN, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // EndDialog's value becomes the box's result, so even IDYES can come out of a retry and cancel
    // box.
    platform::SetMessageBoxHookForTesting([&](HWND box) { EndDialog(box, c.result); });
    EXPECT_EQ(ShowMessageBox(nullptr, u"Retry?", 0x20), c.answer);
  }
}

}  // namespace
}  // namespace NorvaleInstaller::testing
