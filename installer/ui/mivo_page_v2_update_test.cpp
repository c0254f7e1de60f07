// The main dialog's update road with a test controller attached: the check
// ends on another thread, the download page's commands reach the hand-off,
// the download reports from a thread of its own, and the downloaded file is
// installed, started or refused.
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/message_catalogue.h"
#include "installer/ui/mivo_page_v2_test_support.h"

namespace NorvaleInstaller::dialog_test {
namespace {

std::u16string Sha256Of(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0F];
  }
  return text;
}

// Reports to the dialog from threads of its own, as a real controller may.
class ThreadedController : public UpdatesController {
 public:
  explicit ThreadedController(MivoPageV2* dialog) : dialog_(dialog) {}

  bool IsUpdateAvailable() override { return true; }
  bool HasReleaseNotes() override { return true; }
  std::u16string GetReleaseNotesUrl() override {
    ++release_notes_asked;
    return u"http://release-notes.invalid/";
  }
  int RunDownload() override {
    ++downloads;
    Report([this] {
      dialog_->OnDownloadProgress(37);
      dialog_->OnDownloadStatus(u"Downloading the newer installer");
      dialog_->OnDownloadFinished();
    });
    return 1;
  }
  bool IsDownloadFailed() override { return false; }
  std::u16string GetFilePath() override { return file_path; }
  std::u16string GetFileSha256() override { return sha256; }
  void Detach() override { ++detached; }

  void FinishCheck() {
    Report([this] { dialog_->OnUpdateCheckFinished(); });
  }

  std::u16string file_path;
  std::u16string sha256;
  int downloads = 0;
  int release_notes_asked = 0;
  int detached = 0;

 private:
  void Report(std::function<void()> report) { std::thread(std::move(report)).join(); }
  MivoPageV2* dialog_;
};

struct UpdateCase {
  const char* name;
  const char16_t* file;  // the downloaded file
  bool right_digest;
  std::vector<int> pages;  // after the proposal and the download page
  DWORD code;
};
void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

const UpdateCase kUpdateCases[] = {
    // A package, whatever the case of its ending, is installed by an
    // ordinary run of this dialog.
    {"package", u"C:\\Downloads\\Update.MSI", true,
     {kPageInstallProgress, kPageInstallProgress, kPageInstallSuccess}, 0},
    // A program is started and takes over; the dialog ends with the code it
    // had.
    {"program", u"C:\\Downloads\\Update.exe", true, {kPageInstallProgress}, 1604},
    // A file that is not the one offered is never run: Retry finds no
    // waiting run, Cancel ends the dialog with the code it had.
    {"tampered", u"C:\\Downloads\\Update.msi", false, {kPageInstallProgress, kPageInstallRetryCancel}, 1604},
};

class UpdateRoadTest : public MainDialogTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateRoadTest, TheDownloadedFileIsHandledByItsKindAndDigest) {
  const UpdateCase& c = GetParam();
  std::filesystem::create_directories(HostOf(u"C:\\Downloads"));
  std::filesystem::copy_file(HostOf(package_), HostOf(c.file));
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  auto controller = std::make_shared<ThreadedController>(&dialog);
  controller->file_path = c.file;
  controller->sha256 = c.right_digest ? Sha256Of(HostOf(c.file)) : std::u16string(64, u'0');
  dialog.AttachUpdateController(controller);

  std::vector<Step> steps{
      {kPageInstallProposal, [&](NotingDialog&) { controller->FinishCheck(); }},
      {kPageDownloadProposal, [&](NotingDialog& d) {
         auto* page = static_cast<MivoPageV2PageDownloadProposal*>(d.Page(kPageDownloadProposal));
         EXPECT_TRUE(page->ReleaseNotesRow()->IsVisible());
         Click(d, 13);  // "View Release Notes": stays on the page
         Click(d, 12);  // "Download and install"
       }},
  };
  if (c.code == 0) steps.push_back({kPageInstallSuccess, [this](NotingDialog& d) { Click(d, 1); }});
  if (!c.right_digest) {
    steps.push_back({kPageInstallRetryCancel, [this](NotingDialog& d) {
                       EXPECT_EQ(d.Page(kPageInstallRetryCancel)->Message()->GetText(),
                                 Common::CatalogueText(Common::TextId::DownloadNotVerified));
                       EXPECT_EQ(d.GetErrorsToShow().size(), 1u);
                       Click(d, 8);
                       Click(d, 10);
                     }});
  }
  DWORD code = Drive(dialog, steps);
  EXPECT_EQ(code, c.code);
  std::vector<int> expected{kPageInstallProposal, kPageDownloadProposal};
  expected.insert(expected.end(), c.pages.begin(), c.pages.end());
  EXPECT_EQ(dialog.shown, expected);
  EXPECT_EQ(controller->release_notes_asked, 1);
  EXPECT_EQ(controller->downloads, 1);
  auto* progress = static_cast<MivoPageV2PageInstallProgress*>(dialog.Page(kPageInstallProgress));
  if (c.code != 0) {
    // The download's own percentage and status, on the progress page.
    EXPECT_EQ(progress->Bar()->GetText(), u"Downloading the newer installer");
    EXPECT_TRUE(progress->Bar()->GetState().direct);
    EXPECT_EQ(progress->Bar()->GetState().shown, 370);
  }
  EXPECT_EQ(FileText(std::u16string(kAgentFolder) + u"main.exe"), c.code == 0 ? "main program new" : "<none>");
}

INSTANTIATE_TEST_SUITE_P(Downloads, UpdateRoadTest, ::testing::ValuesIn(kUpdateCases),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// Without notes to read the page offers only the current version's link;
// without a controller nothing of the update road acts.
TEST_F(MainDialogTest, TheDownloadPageOffersReleaseNotesOnlyWhenThereAreSome) {
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  Drive(dialog, {{kPageInstallProposal, [this](NotingDialog& d) {
                    d.ShowPage(kPageDownloadProposal);
                    auto* page = static_cast<MivoPageV2PageDownloadProposal*>(d.Page(kPageDownloadProposal));
                    EXPECT_FALSE(page->ReleaseNotesRow()->IsVisible());
                    EXPECT_EQ(FindCommand(&d, 13), nullptr);
                    d.HandleCommand(13, 0);
                    d.OnUpdateCheckFinished();
                    EXPECT_EQ(d.CurrentPageIndex(), kPageDownloadProposal);
                  }},
                 {kPageDownloadProposal, [this](NotingDialog& d) { Click(d, 14); }},  // "Install current version"
                 {kPageInstallSuccess, [this](NotingDialog& d) { Click(d, 1); }}});
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageInstallProposal, kPageDownloadProposal, kPageInstallProgress,
                                            kPageInstallSuccess}));
}

}  // namespace
}  // namespace NorvaleInstaller::dialog_test
