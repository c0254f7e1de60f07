// The update flow against a test controller: the proposal after the check,
// the download's progress and errors, the checked hand-off of a downloaded
// program or package, and the release notes.
#include "installer/ui/update_handoff.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "installer/engine/installation_manager.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/modules/win32.h"

namespace NorvaleInstaller {
namespace {

// SHA-256 of "abc" (the standard's first example).
constexpr char16_t kAbcSha256[] = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Every dialog operation the hand-off calls, one line each.
class RecordingHost : public UpdateHandoffHost {
 public:
  // Each call becomes one text, such as "ShowPage:9". Comparing the whole list checks the order of
  // the calls and also that no other call was made.
  void ShowPage(int index) override { calls.push_back("ShowPage:" + std::to_string(index)); }
  void ShowAndActivate() override { calls.push_back("ShowAndActivate"); }
  void SetDownloadProgress(int percent) override { calls.push_back("Progress:" + std::to_string(percent)); }
  void SetDownloadStatus(const std::u16string& text) override { calls.push_back("Status:" + platform::ToUtf8(text)); }
  void ShowQuestion(int kind, const std::u16string& message, const std::u16string& details) override {
    // The details come last, so a question without details ends in a colon.
    calls.push_back("Question:" + std::to_string(kind) + ":" + platform::ToUtf8(message) + ":" +
                    platform::ToUtf8(details));
  }
  void EndDialog(int result) override { calls.push_back("EndDialog:" + std::to_string(result)); }
  void InstallDownloadedPackage() override { calls.push_back("InstallDownloadedPackage"); }

  std::vector<std::string> calls;
};

// A controller made of plain fields: a test sets the answers it wants and calls the hand-off's
// On... methods itself, so everything runs on the test's thread.
class TestController : public UpdatesController {
 public:
  bool IsUpdateAvailable() override { return update_available; }
  bool HasReleaseNotes() override { return has_release_notes; }
  std::u16string GetReleaseNotesUrl() override { return release_notes_url; }
  int RunDownload() override {
    ++downloads;
    // Not 0, so that a test can tell this result from the 0 StartDownload gives without a
    // controller.
    return 1;
  }
  bool IsDownloadFailed() override { return download_failed; }
  std::u16string GetFilePath() override { return file_path; }
  std::u16string GetFileSha256() override { return sha256; }
  void Detach() override { ++detached; }

  bool update_available = false;
  bool has_release_notes = false;
  std::u16string release_notes_url;
  bool download_failed = false;
  std::u16string file_path;
  // Matches the default content that Downloaded writes, so a test passes the check unless it
  // changes one of the two.
  std::u16string sha256 = kAbcSha256;
  int downloads = 0;
  int detached = 0;
};

// Expected messages are read from the catalogue, so the tests do not depend on its wording.
std::u16string Text(Common::TextId id) { return Common::CatalogueText(id); }
std::string Utf8(Common::TextId id) { return platform::ToUtf8(Text(id)); }

class UpdateHandoffTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Uses the default manager, the one GetInstallationManager returns.
    handoff_ = std::make_unique<UpdateHandoff>(host_);
    handoff_->AttachController(controller_);
  }
  void TearDown() override {
    // The hand-off goes first: it detaches the controller and closes a file it may still hold
    // while the platform is set up.
    handoff_.reset();
    // Faults and the version record are set outside the fixture, so they are put back here to keep
    // them from reaching the next test.
    platform::ClearFaultsForTesting();
    platform::SetVersionRecordForTesting(platform::VersionRecord{});
    PlatformTest::TearDown();
  }

  // A downloaded file on drive C: with that content.
  std::u16string Downloaded(const std::u16string& name, const std::string& content = "abc") {
    const std::u16string path = u"C:\\Downloads\\" + name;
    // Written through the host path behind the emulated drive, so the hand-off finds the file
    // under its Windows path.
    WriteHostFile(platform::MapPath(path).host, content);
    // Only the path is set. The digest stays as it was, so other content gives a mismatch.
    controller_->file_path = path;
    return path;
  }

  // One line for each journal entry: verb|file|parameters|show. A document opened normally without
  // parameters reads "open|address||1", as SW_SHOWNORMAL is 1.
  static std::vector<std::string> Journal() {
    std::vector<std::string> lines;
    for (const platform::ShellJournalEntry& entry : platform::ShellJournalForTesting()) {
      lines.push_back(platform::ToUtf8(entry.verb) + "|" + platform::ToUtf8(entry.file) + "|" +
                      platform::ToUtf8(entry.parameters) + "|" + std::to_string(entry.show));
    }
    return lines;
  }

  RecordingHost host_;
  // Declared before handoff_, like the host, so both outlive the hand-off that uses them.
  std::shared_ptr<TestController> controller_ = std::make_shared<TestController>();
  std::unique_ptr<UpdateHandoff> handoff_;
};

using Calls = std::vector<std::string>;

TEST_F(UpdateHandoffTest, TheCheckShowsTheDownloadPageOnlyWhenAnUpdateIsAvailable) {
  controller_->update_available = true;
  handoff_->OnUpdateCheckFinished();
  // The same hand-off takes a second result, which shows that the page follows the controller's
  // present answer.
  controller_->update_available = false;
  handoff_->OnUpdateCheckFinished();
  EXPECT_EQ(host_.calls, (Calls{"ShowPage:9", "ShowAndActivate", "ShowPage:0", "ShowAndActivate"}));
}

TEST_F(UpdateHandoffTest, WithoutAControllerNothingOfTheFlowRuns) {
  RecordingHost host;
  {
    // The inner block makes the destructor run before the expectations, so they cover destruction
    // without a controller as well.
    UpdateHandoff handoff(host);
    EXPECT_FALSE(handoff.HasController());
    EXPECT_FALSE(handoff.HasReleaseNotes());
    handoff.OnUpdateCheckFinished();
    handoff.OnDownloadFinished();
    handoff.ViewReleaseNotes();
    EXPECT_EQ(handoff.StartDownload(), 0);
  }
  // The page comes from StartDownload, which shows it before looking for a controller; the other
  // calls leave no trace.
  EXPECT_EQ(host.calls, (Calls{"ShowPage:2"}));
  EXPECT_TRUE(Journal().empty());
}

TEST_F(UpdateHandoffTest, ARetryForgetsTheEarlierErrorsAndDownloadsOnTheProgressPage) {
  handoff_->OnDownloadError(Common::Error(1, 0x620001, u"The server went away."));
  // An empty error counts as well: it is kept in the list, and its question carries the success
  // text.
  handoff_->OnDownloadError(Common::Error());
  ASSERT_EQ(handoff_->GetDownloadErrors().size(), 2u);
  EXPECT_EQ(host_.calls, (Calls{"Question:0:The server went away.:", "Question:0:" + Utf8(Common::TextId::Success) + ":"}));

  // Drops the two questions, so that the list below holds what the retry did and nothing else.
  host_.calls.clear();
  handoff_->RetryDownload();
  EXPECT_TRUE(handoff_->GetDownloadErrors().empty());
  EXPECT_EQ(controller_->downloads, 1);
  EXPECT_EQ(host_.calls, (Calls{"ShowPage:2"}));
  // StartDownload hands the controller's own result back.
  EXPECT_EQ(handoff_->StartDownload(), 1);
}

TEST_F(UpdateHandoffTest, ProgressAndStatusGoToTheProgressPage) {
  handoff_->OnDownloadProgress(42);
  handoff_->OnDownloadStatus(u"2 MB of 5 MB");
  EXPECT_EQ(host_.calls, (Calls{"Progress:42", "Status:2 MB of 5 MB"}));
}

TEST_F(UpdateHandoffTest, AVerifiedProgramIsStartedToTakeOverAndTheDialogEnds) {
  const std::u16string path = Downloaded(u"Palisor_new.exe.bin");
  // The same digest in capitals, which must still match the lower-case text computed from the
  // file.
  controller_->sha256 = u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  handoff_->OnDownloadFinished();
  // The line begins with a bar because the program is started without a verb.
  EXPECT_EQ(Journal(), (Calls{"|" + platform::ToUtf8(path) + "|/wait_instance /start_installation|1"}));
  EXPECT_EQ(host_.calls, (Calls{"EndDialog:1603"}));
  EXPECT_TRUE(handoff_->GetDownloadErrors().empty());
}

TEST_F(UpdateHandoffTest, AFailedDownloadHandsNothingOver) {
  Downloaded(u"Palisor_new.bin");
  // The file itself would pass the check, so the flag alone is what stops the hand-over.
  controller_->download_failed = true;
  handoff_->OnDownloadFinished();
  EXPECT_TRUE(Journal().empty());
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(UpdateHandoffTest, AFileThatIsNotTheOneOfferedIsNeverRunAndShowsAsADownloadError) {
  struct Case {
    const char* what;
    const char16_t* name;
    std::string content;
    std::u16string sha256;
  };
  // The first two rows differ only in the ending, showing that the check comes before the choice
  // between program and package. The digest rows use the right content, so only the digest can be
  // the cause; 63 digits fail the length test although each digit is correct.
  const Case cases[] = {
      {"another program", u"new.bin", "abd", kAbcSha256},
      {"another package", u"new.msi", "abd", kAbcSha256},
      {"no digest given", u"new.bin", "abc", u""},
      {"a digest cut short", u"new.bin", "abc", std::u16string(kAbcSha256).substr(0, 63)},
      {"no file", nullptr, "", kAbcSha256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.calls.clear();
    // Clears the error of the previous row; without it the count of one below would hold for the
    // first row only.
    handoff_->RetryDownload();
    if (c.name != nullptr) {
      Downloaded(c.name, c.content);
    } else {
      // Nothing is written under this path, so opening the file is the step that fails.
      controller_->file_path = u"C:\\Downloads\\gone.bin";
    }
    controller_->sha256 = c.sha256;
    // Removes the progress page the retry has shown.
    host_.calls.clear();
    handoff_->OnDownloadFinished();
    EXPECT_TRUE(Journal().empty());
    // The user sees the same message for each cause.
    EXPECT_EQ(host_.calls, (Calls{"Question:0:" + Utf8(Common::TextId::DownloadNotVerified) + ":"}));
    ASSERT_EQ(handoff_->GetDownloadErrors().size(), 1u);
    EXPECT_EQ(handoff_->GetDownloadErrors()[0].GetCode(), kErrorDownloadNotVerified);
  }
}

TEST_F(UpdateHandoffTest, TheCheckedFileCannotBeRewrittenBeforeItIsUsed) {
  const std::u16string path = Downloaded(u"new.msi");
  handoff_->OnDownloadFinished();
  ASSERT_EQ(host_.calls, (Calls{"InstallDownloadedPackage"}));
  // The writer itself shares reading and writing, so the refusal can only come from the hand-off's
  // handle, which does not share writing.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Destroying the hand-off closes its handle.
  handoff_.reset();
  // Sharing nothing, this open succeeds only when no other handle to the file is left.
  writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

TEST_F(UpdateHandoffTest, APackageIsToldByItsEndingInAnyCase) {
  struct Case {
    const char16_t* path;
    bool package;
  };
  // ".msi" alone is the shortest path that passes, and "msi" and the empty text are below that
  // length. For "new.msix" the last four characters are "msix" and for "newmsi" they are "wmsi",
  // so neither matches.
  const Case cases[] = {
      {u"C:\\d\\new.msi", true}, {u"C:\\d\\NEW.MSI", true}, {u"C:\\d\\new.Msi", true}, {u".msi", true},
      {u"msi", false},          {u"", false},               {u"C:\\d\\new.msix", false}, {u"C:\\d\\newmsi", false},
      {u"C:\\d\\new.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.path));
    EXPECT_EQ(UpdateHandoff::IsPackagePath(c.path), c.package);
  }
}

TEST_F(UpdateHandoffTest, AVerifiedPackageIsInstalledByTheDialogUnlessItIsRestricted) {
  // The name in capitals takes the package path here too, not only in IsPackagePath.
  Downloaded(u"NEW.MSI");
  handoff_->OnDownloadFinished();
  EXPECT_EQ(host_.calls, (Calls{"InstallDownloadedPackage"}));
  EXPECT_TRUE(Journal().empty());

  // An unsupported system restricts every package.
  platform::VersionRecord xp;
  // Version 5.1 is Windows XP.
  xp.major = 5;
  xp.minor = 1;
  platform::SetVersionRecordForTesting(xp);
  host_.calls.clear();
  // The same file is checked again: the handle from the first pass is closed and the file is
  // opened anew.
  handoff_->OnDownloadFinished();
  // The restricted page replaces the installation, so InstallDownloadedPackage is missing from the
  // list.
  EXPECT_EQ(host_.calls, (Calls{"ShowPage:1"}));
}

TEST_F(UpdateHandoffTest, ReleaseNotesOpenOnlyAtAnHttpsAddress) {
  // The journal line for the catalogue's address, expected whenever the controller's own is not
  // used.
  const std::string fixed = "open|" + Utf8(Common::TextId::ReleaseNotesAddress) + "||1";
  struct Case {
    const char* what;
    std::u16string url;
    std::string opened;
  };
  // The first two rows open as given, with the capitals kept. In the others the address is empty
  // or refused, and the fallback opens instead.
  const Case cases[] = {
      {"the controller's address", u"https://updates.example.com/notes", "open|https://updates.example.com/notes||1"},
      {"the scheme in capitals", u"HTTPS://updates.example.com/notes", "open|HTTPS://updates.example.com/notes||1"},
      {"no address", u"", fixed},
      {"a plain http address", u"http://updates.example.com/notes", fixed},
      {"a program", u"C:\\Windows\\System32\\calc.exe", fixed},
      {"another scheme", u"file:///C:/notes.html", fixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The journal keeps growing through the loop, so each row is measured against its length
    // before the call.
    const std::size_t before = Journal().size();
    controller_->release_notes_url = c.url;
    handoff_->ViewReleaseNotes();
    const std::vector<std::string> journal = Journal();
    // Exactly one new entry: a refused address never reaches the shell.
    ASSERT_EQ(journal.size(), before + 1);
    EXPECT_EQ(journal.back(), c.opened);
  }
}

TEST_F(UpdateHandoffTest, ABrowserThatFailsOnTheControllersAddressGetsTheFixedOne) {
  controller_->release_notes_url = u"https://updates.example.com/notes";
  // Fails a single call, the one for the controller's address, so the second attempt succeeds.
  platform::InjectFaultForTesting("ShellExecuteW", ERROR_FILE_NOT_FOUND);
  handoff_->ViewReleaseNotes();
  // The failed attempt leaves no entry in the journal.
  EXPECT_EQ(Journal(), (Calls{"open|" + Utf8(Common::TextId::ReleaseNotesAddress) + "||1"}));
  // When the fixed one fails too, the error is only logged.
  platform::InjectFaultForTesting("ShellExecuteW", ERROR_FILE_NOT_FOUND, {.persistent = true});
  handoff_->ViewReleaseNotes();
  // Both attempts fail this time, so the one entry is still that of the first call.
  EXPECT_EQ(Journal().size(), 1u);
}

TEST_F(UpdateHandoffTest, TheControllerIsDetachedWhenTheHandoffGoes) {
  handoff_.reset();
  // The fixture keeps its own share of the controller, so the count can be read after the hand-off
  // is gone.
  EXPECT_EQ(controller_->detached, 1);
}

}  // namespace
}  // namespace NorvaleInstaller
