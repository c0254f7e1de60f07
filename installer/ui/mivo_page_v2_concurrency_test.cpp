// The main dialog while a run's worker thread reports progress, asks
// questions and ends: the worker hands every change of the page tree to the
// dialog's thread, so painting, input and the run's changes never overlap.
#include "installer/ui/mivo_page_v2_test_support.h"

namespace NorvaleInstaller::dialog_test {
namespace {

TEST_F(MainDialogTest, ARunWithQuestionsTouchesThePagesOnlyOnTheDialogsThread) {
  WriteScenario("warning The disk is nearly full.\n"
                "filesinuse {B8D41F6A-2C90-4E73-9D15-A6C3E0F7825D}|Close these programs.|Editor|Editor\n"
                "result 3010\n");
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  DWORD code = Drive(dialog, {
      {kPageInstallProposal, [this](NotingDialog& d) { Click(d, 3); }},
      {kPageInstallRetryCancel, [this](NotingDialog& d) { Click(d, 8); }},
      {kPageInstallRetryIgnoreCancel, [this](NotingDialog& d) { Click(d, 9); }},
      {kPageInstallSuccess, [this](NotingDialog& d) { Click(d, 1); }},
  });
  EXPECT_EQ(code, 3010u);
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageInstallProposal, kPageInstallProgress, kPageInstallRetryCancel,
                                            kPageInstallProgress, kPageInstallRetryIgnoreCancel, kPageInstallProgress,
                                            kPageInstallSuccess}));
  EXPECT_EQ(FileText(std::u16string(platform::testing::kAgentFolder) + u"main.exe"), "main program new");
}

// The failure reaches the launcher after the run has ended: the errors the
// error page reads are not changed under it.
TEST_F(MainDialogTest, AFailedRunsErrorsAreReadOnlyAfterTheWorkerHasReportedThem) {
  WriteScenario("fail The disk broke.\n");
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  DWORD code = Drive(dialog, {
      {kPageInstallProposal, [this](NotingDialog& d) { Click(d, 3); }},
      {kPageInstallResultError, [this](NotingDialog& d) { Click(d, 19); }},
  });
  EXPECT_EQ(code, 1603u);
  // Windows Installer's message and the run's failure, each once.
  EXPECT_EQ(manager.GetErrors().size(), 2u);
}

}  // namespace
}  // namespace NorvaleInstaller::dialog_test

// Pango loads fontconfig's configuration on a thread of its own and hands it
// over through GLib's futex-based locks, which ThreadSanitizer cannot see in
// uninstrumented libraries (the layer's text drawing has the same note); at
// exit Pango frees what that thread made.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libpangoft2-1.0.so\nrace:libglib-2.0.so\n";
}
