// The main dialog driven with the input injector through each road of a run
// over the simulated Windows Installer: the pages it shows in order, the
// exit code it ends with, the machine's state afterwards and a PNG of every
// page it showed.
#include "installer/ui/mivo_page_v2_test_support.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "foundation/message_catalogue.h"
#include "installer/engine/installer_log.h"
#include "platform/msi/installed_product.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/file_dialog.h"

namespace NorvaleInstaller::dialog_test {
namespace {

const std::u16string kNewMain = std::u16string(kAgentFolder) + u"main.exe";

TEST_F(MainDialogTest, AFreshInstallEndsOnTheSuccessPageWithZero) {
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  DWORD code = Drive(dialog, {
      {kPageInstallProposal, [this](NotingDialog& d) {
         auto* proposal = static_cast<MivoPageV2PageInstallProposal*>(d.Page(kPageInstallProposal));
         EXPECT_EQ(proposal->Button()->GetId(), 3);
         Click(d, 3);
       }},
      {kPageInstallSuccess, [this](NotingDialog& d) {
         EXPECT_EQ(FindCommand(&d, 15), static_cast<MivoPageV2PageInstallSuccess*>(d.Page(kPageInstallSuccess))->Button());
         Click(d, 1);  // the header's close keeps the run's code
       }},
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageInstallProposal, kPageInstallProgress, kPageInstallSuccess}));
  EXPECT_EQ(FileText(kNewMain), "main program new");
  EXPECT_EQ(copied_, (std::vector<std::u16string>{u"license.rtf", u"qcep.rtf"}));
  EXPECT_EQ(usage_, (std::vector<int>{0}));
  EXPECT_EQ(manager.GetMode(), kModeInstall);
}

// Every page, shown by index, in a dialog of the screen's DPI: 392 x 480 at
// 96, 490 x 600 at 120 and 588 x 720 at 144.
TEST_F(MainDialogTest, EveryPageIsDrawnInADialogOfTheScreensSize) {
  const int dpi = platform::ScreenDpiX();
  const int width = dpi == 96 ? 392 : dpi == 120 ? 490 : 588;
  const int height = dpi == 96 ? 480 : dpi == 120 ? 600 : 720;
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  std::vector<std::string> pngs;
  Drive(dialog, {{kPageInstallProposal, [&](NotingDialog& d) {
                    RECT r{};
                    GetWindowRect(d.DialogWindow(), &r);
                    EXPECT_EQ(r.right - r.left, width);
                    EXPECT_EQ(r.bottom - r.top, height);
                    for (int page = 0; page <= kPageCount; ++page) {
                      d.ShowPage(page);
                      testing::PageTree::Pump();
                      if (page == kPageCount) {
                        // No such page: the last one stays.
                        EXPECT_EQ(d.CurrentPageIndex(), kPageCount - 1);
                        continue;
                      }
                      EXPECT_EQ(d.CurrentPageIndex(), page);
                      for (int other = 0; other < kPageCount; ++other) {
                        EXPECT_EQ(d.Page(other)->IsVisible(), other == page);
                      }
                      pngs.push_back(Shot(d, page));
                    }
                    Click(d, 1);
                  }}});
  ASSERT_EQ(pngs.size(), static_cast<std::size_t>(kPageCount));
  for (const std::string& path : pngs) {
    testing::PngPixels png(path);
    ASSERT_TRUE(png.ok()) << path;
    EXPECT_EQ(png.width(), width);
    EXPECT_EQ(png.height(), height);
    // The dialog's blue in the corner, the page's title in light blue.
    EXPECT_EQ(png.at(1, png.height() - 2), 0xFF00214Du);
  }
  // The heading of each page is drawn: the proposal page's title has text.
  testing::PngPixels proposal(pngs[kPageInstallProposal]);
  PageObject* title = dialog.Page(kPageInstallProposal)->Title();
  int ink = 0;
  for (int y = title->Y(); y < title->Y() + title->AssignedHeight(); ++y) {
    for (int x = title->X(); x < title->X() + title->AssignedWidth(); ++x) ink += proposal.at(x, y) != 0xFF00214Du;
  }
  EXPECT_GT(ink, 20);
}

// Types a name into the save-file chooser and presses a key.
void AnswerChooser(const std::u16string& name, UINT key) {
  platform::SetFileDialogHookForTesting([name, key](HWND) {
    for (char16_t c : name) platform::InjectCharForTesting(c);
    platform::InjectKeyForTesting(key, true);
    platform::InjectKeyForTesting(key, false);
  });
}

// "Save logs" asks for the archive's name with the common save-file dialog
// and writes a zip archive of the installer's logs there; the Windows
// Installer log, missing here, is left out. Read back with unzip. A
// cancelled chooser writes nothing.
TEST_F(MainDialogTest, SavingTheLogsWritesAZipArchiveOfThemWhereTheUserSays) {
  InstallationManager manager;
  std::filesystem::create_directories(HostOf(u"C:\\saved"));
  // No Windows Installer log in this machine's current folder.
  DeleteFileW(manager.GetMsiLogPath().c_str());
  // The log is the process's: made in the first test's machine, it is put
  // in this one's as well.
  LogInfo(u"A line of the installer's own log.");
  const std::u16string ui_log = InstallerLog::Instance().GetPath();
  if (!std::filesystem::exists(HostOf(ui_log))) {
    std::filesystem::create_directories(std::filesystem::path(HostOf(ui_log)).parent_path());
    std::ofstream(HostOf(ui_log)) << "log\n";
  }
  std::ofstream(HostOf(u"C:\\saved\\kept.zip")) << "kept";
  ASSERT_TRUE(SetFileAttributesW(u"C:\\saved\\kept.zip", FILE_ATTRIBUTE_READONLY));
  // The overwrite question is answered Yes, the error box OK.
  platform::SetMessageBoxHookForTesting([](HWND box) {
    PostMessageW(box, WM_COMMAND, GetDlgItem(box, IDYES) != nullptr ? IDYES : IDOK, 0);
  });
  platform::ClearMessageBoxJournalForTesting();
  platform::ClearFileDialogJournalForTesting();
  NotingDialog dialog(false, manager, Services(manager));
  Drive(dialog, {{kPageInstallProposal, [](NotingDialog& d) {
                    // A name without an extension gets the archive's.
                    AnswerChooser(u"C:\\saved\\logs", VK_RETURN);
                    d.OnLinkClicked(u"installer://save_log");
                    AnswerChooser(u"C:\\saved\\other.zip", VK_ESCAPE);
                    d.OnLinkClicked(u"installer://save_log");
                    // A read-only file, replaced when asked, cannot be
                    // written: the error is shown.
                    AnswerChooser(u"C:\\saved\\kept.zip", VK_RETURN);
                    d.OnLinkClicked(u"installer://save_log");
                    d.OnLinkClicked(u"installer://kb_link");
                    PostMessageW(d.DialogWindow(), WM_CLOSE, 0, 0);
                  }}});
  platform::SetFileDialogHookForTesting(nullptr);
  platform::SetMessageBoxHookForTesting(nullptr);
  const auto journal = platform::FileDialogJournalForTesting();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].owner, dialog.DialogWindow());
  EXPECT_EQ(journal[0].flags,
            OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING);
  EXPECT_EQ(journal[0].initial_name, u"installer_logs.zip");
  EXPECT_EQ(journal[0].default_extension, u"zip");
  EXPECT_EQ(journal[0].answer, u"C:\\saved\\logs.zip");
  EXPECT_EQ(journal[1].answer, u"");
  EXPECT_FALSE(std::filesystem::exists(HostOf(u"C:\\saved\\other.zip")));
  EXPECT_EQ(journal[2].answer, u"C:\\saved\\kept.zip");
  EXPECT_EQ(FileText(u"C:\\saved\\kept.zip"), "kept");
  const auto boxes = platform::MessageBoxJournalForTesting();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].answer, IDYES);
  EXPECT_EQ(boxes[1].caption, Common::CatalogueText(Common::TextId::BrenmarkVaultkeep));
  EXPECT_EQ(boxes[1].type, MB_OK | MB_ICONERROR | MB_TOPMOST);
  EXPECT_FALSE(boxes[1].text.empty());
  EXPECT_EQ(boxes[1].owner, GetDesktopWindow());

  const std::string archive = HostOf(u"C:\\saved\\logs.zip");
  ASSERT_TRUE(std::filesystem::exists(archive));
  const std::string listing = root() + "/listing.txt";
  ASSERT_EQ(std::system((std::string(UNZIP_PATH) + " -Z1 '" + archive + "' > '" + listing + "'").c_str()), 0);
  std::ifstream in(listing);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  const std::string log_path = platform::ToUtf8(ui_log);
  const std::string log_name = log_path.substr(log_path.rfind('\\') + 1);
  EXPECT_EQ(names, std::vector<std::string>{log_name});
  EXPECT_EQ(std::system((std::string(UNZIP_PATH) + " -tq '" + archive + "' > /dev/null").c_str()), 0);
}

TEST_F(MainDialogTest, AnOlderVersionIsUpdatedAndTheSameVersionOffersRepairOrRemoval) {
  InstallFirst("18.0.5000", "old");
  {
    InstallationManager manager;
    NotingDialog dialog(false, manager, Services(manager));
    DWORD code = Drive(dialog, {
        {kPageInstallProposal, [this](NotingDialog& d) { Click(d, 4); }},  // "Update"
        {kPageInstallSuccess, [this](NotingDialog& d) { Click(d, 1); }},
    });
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(manager.GetMode(), kModeUpdate);
    EXPECT_EQ(dialog.shown, (std::vector<int>{kPageInstallProposal, kPageInstallProgress, kPageInstallSuccess}));
    EXPECT_EQ(usage_, (std::vector<int>{1}));
    EXPECT_FALSE(usage_no_product_);
    EXPECT_EQ(usage_version_, 18);
    EXPECT_EQ(FileText(kNewMain), "main program new");
  }
  // Now the same version is there: the first page offers repair or removal,
  // and closing it does nothing.
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  DWORD code = Drive(dialog, {{kPageRepairUninstall, [this](NotingDialog& d) { Click(d, 1); }}});
  EXPECT_EQ(code, 1604u);
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageRepairUninstall}));
  EXPECT_EQ(FileText(kNewMain), "main program new");
}

TEST_F(MainDialogTest, ARepairEndsOnTheSuccessPage) {
  InstallFirst(kBuiltIn, "same");
  std::filesystem::remove(HostOf(std::u16string(kAgentFolder) + u"main.exe"));
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  DWORD code = Drive(dialog, {
      {kPageRepairUninstall, [this](NotingDialog& d) { Click(d, 5); }},
      {kPageInstallSuccess, [this](NotingDialog& d) {
         EXPECT_EQ(FindCommand(&d, 15), static_cast<MivoPageV2PageInstallSuccess*>(d.Page(kPageInstallSuccess))->Button());
         Click(d, 1);
       }},
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(manager.GetMode(), kModeRepair);
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageRepairUninstall, kPageInstallProgress, kPageInstallSuccess}));
  // The repair put the missing file back.
  EXPECT_EQ(FileText(std::u16string(kAgentFolder) + u"main.exe"), "main program same");
  EXPECT_TRUE(usage_.empty());
}

// The failed repair is rolled back, which leaves the product as it was:
// installed, at the package's version. It failed all the same.
TEST_F(MainDialogTest, ARepairThatFailsReportsItsFailure) {
  InstallFirst(kBuiltIn, "same");
  WriteScenario("attempt 2\nfail The repair broke.\n");
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  DWORD code = Drive(dialog, {
      {kPageRepairUninstall, [this](NotingDialog& d) { Click(d, 5); }},
      {kPageInstallResultError, [this](NotingDialog& d) { Click(d, 19); }},
  });
  EXPECT_EQ(code, 1603u);
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageRepairUninstall, kPageInstallProgress, kPageInstallResultError}));
  EXPECT_TRUE(manager.GetDetector().HasInstalledProduct());
  EXPECT_EQ(FileText(std::u16string(kAgentFolder) + u"main.exe"), "main program same");
  EXPECT_EQ(dialog.Page(kPageInstallResultError)->Subtitle()->GetText(),
            Common::CatalogueText(Common::TextId::RepairingFailed));
}

TEST_F(MainDialogTest, TheRemovalTakesItsOptionsAndEndsWithClose) {
  InstallFirst(kBuiltIn, "same");
  cairnfold_ = true;
  protection_ = true;
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  auto* options = static_cast<MivoPageV2PageInstallRemoveOptions*>(dialog.Page(kPageInstallRemoveOptions));
  DWORD code = Drive(dialog, {
      {kPageRepairUninstall, [this](NotingDialog& d) { Click(d, 6); }},
      {kPageInstallRemoveOptions, [this, options](NotingDialog& d) {
         EXPECT_FALSE(options->Box(kCheckCairnfoldOption)->IsVisible());
         ClickBox(d, kCheckRemoveCairnfold);
         testing::PageTree::Pump();
         // Checking the partition's box offers its second option.
         ASSERT_TRUE(options->Box(kCheckCairnfoldOption)->IsVisible());
         ClickBox(d, kCheckCairnfoldOption);
         testing::PageTree::Pump();
         ClickBox(d, kCheckRemoveCairnfold);  // unchecked again: the second option goes
         testing::PageTree::Pump();
         EXPECT_FALSE(options->Box(kCheckCairnfoldOption)->IsVisible());
         ClickBox(d, kCheckRemoveStorages);
         testing::PageTree::Pump();
         Shot(d, kPageInstallRemoveOptions);
         Click(d, 7);
       }},
      {kPageInstallSuccess, [this](NotingDialog& d) {
         auto* success = static_cast<MivoPageV2PageInstallSuccess*>(d.Page(kPageInstallSuccess));
         EXPECT_EQ(success->Button()->GetId(), 21);
         Click(d, 21);
       }},
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(manager.GetMode(), kModeRemove);
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageRepairUninstall, kPageInstallRemoveOptions, kPageInstallProgress,
                                            kPageInstallSuccess}));
  EXPECT_EQ(FileText(std::u16string(kAgentFolder) + u"main.exe"), "<none>");
  EXPECT_EQ(usage_, (std::vector<int>{4}));
  // A hidden box counts as unchecked, whatever it held.
  EXPECT_EQ(dialog.options, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(manager.BuildUninstallProperties()[u"UNINST_DELETE_TDW_STORAGES"], u"1");
}

TEST_F(MainDialogTest, ARestrictedProductShowsTheReasonAndCloses) {
  Installed(u"{B0000000-0000-4000-8000-00000000000B}", kBlocking, u"11.2", u"Old Agent");
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  DWORD code = Drive(dialog, {{kPageInstallRestricted, [this](NotingDialog& d) { Click(d, 17); }}});
  EXPECT_EQ(code, 1604u);
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageInstallRestricted}));
  EXPECT_NE(manager.GetRestrictionReason().find(u"Old Agent"), std::u16string::npos);
  EXPECT_EQ(FileText(kNewMain), "<none>");
}

// Runs that end with a code of their own: the scenario scripts what Windows
// Installer does, the steps what the user answers.
struct ScriptedCase {
  const char* name;
  const char* scenario;
  std::vector<int> commands;  // clicked on the pages after the proposal, in order
  std::vector<int> pages;     // the pages after the proposal
  DWORD code;
  const char* main_exe;
};
void PrintTo(const ScriptedCase& c, std::ostream* out) { *out << c.name; }

const ScriptedCase kScriptedCases[] = {
    {"a failed install", "fail The disk broke.\n", {1},
     {kPageInstallProgress, kPageInstallResultError}, 1603, "<none>"},
    {"a restart asked for", "result 3010\n", {1},
     {kPageInstallProgress, kPageInstallSuccess}, 3010, "main program new"},
    {"a warning answered Cancel", "warning The disk is nearly full.\n", {10},
     {kPageInstallProgress, kPageInstallRetryCancel, kPageInstallProgress, kPageInstallResultCancelled}, 1602, "<none>"},
    {"a warning answered with the header's close", "warning The disk is nearly full.\n", {1},
     {kPageInstallProgress, kPageInstallRetryCancel, kPageInstallProgress, kPageInstallResultCancelled}, 1602, "<none>"},
    {"a warning answered Retry", "attempt 1\nwarning The disk is nearly full.\n", {8, 1},
     {kPageInstallProgress, kPageInstallRetryCancel, kPageInstallProgress, kPageInstallSuccess}, 0, "main program new"},
    {"files in use, cancelled", "filesinuse {B8D41F6A-2C90-4E73-9D15-A6C3E0F7825D}|Close these programs.|"
     "Editor (PID 4242)|Editor (PID 4242)|Viewer|Viewer\n", {10},
     {kPageInstallProgress, kPageInstallRetryIgnoreCancel, kPageInstallProgress, kPageInstallResultCancelled}, 1602,
     "<none>"},
    {"files in use, ignored", "filesinuse {B8D41F6A-2C90-4E73-9D15-A6C3E0F7825D}|Close these programs.|"
     "Editor (PID 4242)|Editor (PID 4242)|Viewer|Viewer\n", {9, 1},
     {kPageInstallProgress, kPageInstallRetryIgnoreCancel, kPageInstallProgress, kPageInstallSuccess}, 0,
     "main program new"},
};
class ScriptedRunTest : public MainDialogTest, public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(ScriptedRunTest, EndsWithItsOwnCode) {
  const ScriptedCase& c = GetParam();
  WriteScenario(c.scenario);
  usage_.clear();
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  std::vector<Step> steps{{kPageInstallProposal, [this](NotingDialog& d) { Click(d, 3); }}};
  std::size_t command = 0;
  for (int page : c.pages) {
    // A run the user cancelled ends the dialog by itself.
    if (page == kPageInstallProgress || command == c.commands.size()) continue;
    const int id = c.commands[command++];
    steps.push_back({page, [this, id, page](NotingDialog& d) {
                       if (page == kPageInstallRetryIgnoreCancel) {
                         auto* files = static_cast<MivoPageV2PageInstallRetryIgnoreCancel*>(d.Page(page));
                         EXPECT_EQ(files->Message()->GetText(), u"Close these programs.");
                         EXPECT_TRUE(files->Details()->IsVisible());
                         EXPECT_EQ(files->Details()->GetText(), u"    Editor (PID 4242)\n    Viewer\n");
                       }
                       Click(d, id);
                     }});
  }
  std::vector<int> expected{kPageInstallProposal};
  expected.insert(expected.end(), c.pages.begin(), c.pages.end());
  DWORD code = Drive(dialog, steps);
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(dialog.shown, expected);
  EXPECT_EQ(FileText(kNewMain), c.main_exe);
  if (c.code == 1603) {
    auto* error = static_cast<MivoPageV2PageInstallResultError*>(dialog.Page(kPageInstallResultError));
    EXPECT_NE(error->ShownText().find(u"The disk broke."), std::u16string::npos) << platform::ToUtf8(error->ShownText());
    EXPECT_TRUE(usage_.empty());
  } else {
    EXPECT_EQ(usage_, (std::vector<int>{0}));
  }
  if (c.code == 3010) {
    EXPECT_EQ(static_cast<MivoPageV2PageInstallSuccess*>(dialog.Page(kPageInstallSuccess))->Button()->GetId(), 16);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ScriptedRunTest, ::testing::ValuesIn(kScriptedCases),
                         [](const ::testing::TestParamInfo<ScriptedCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != 0; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// The package's product gone again after a road that installed it.
void RemoveThePackage() {
  constexpr const char16_t* kCode = u"{A1000000-0000-4000-8000-000000000001}";
  platform::msi::InstalledProductRecord record;
  if (platform::msi::ReadInstalledProduct(kCode, &record) != ERROR_SUCCESS) return;
  EXPECT_EQ(MsiConfigureProductExW(kCode, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, u""), 0u);
}

// The header's close on the progress page while Windows Installer is held:
// it cancels what the installer can still cancel; once the files are in
// place the install stands. Either way the dialog stays and shows how the
// run ended.
TEST_F(MainDialogTest, TheHeadersCloseDuringARunCancelsOnlyWhatWindowsInstallerCanStillCancel) {
  struct Case {
    const char* moment;
    const char* scenario;
    int page;
    DWORD code;
    const char* main_exe;
  };
  const Case cases[] = {
      {"while the files are chosen", "at InstallFiles\nhold close\n", kPageInstallResultCancelled, 1602, "<none>"},
      {"once the files are in place", "at commit\nhold close\n", kPageInstallSuccess, 0, "main program new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    RemoveThePackage();
    WriteScenario(c.scenario);
    const std::string held = root() + "/msi/close.held";
    enum { kWaiting, kClosed, kReleased } state = kWaiting;
    each_tick_ = [&](NotingDialog& d) {
      if (state == kWaiting && std::filesystem::exists(held)) {
        Click(d, 1);
        state = kClosed;
      } else if (state == kClosed) {
        // The click has been taken: the run goes on.
        EXPECT_TRUE(d.Controller().IsRunning());
        std::filesystem::remove(held);
        state = kReleased;
      }
    };
    InstallationManager manager;
    NotingDialog dialog(false, manager, Services(manager));
    DWORD code = Drive(dialog, {
        {kPageInstallProposal, [this](NotingDialog& d) { Click(d, 3); }},
        {c.page, [this](NotingDialog& d) { Click(d, 1); }},
    });
    each_tick_ = nullptr;
    EXPECT_EQ(state, kReleased);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(dialog.shown, (std::vector<int>{kPageInstallProposal, kPageInstallProgress, c.page}));
    EXPECT_EQ(FileText(kNewMain), c.main_exe);
  }
}

// The page current at each paint of the dialog's window, seen through a
// subclass of the window.
std::vector<int> g_painted;
WNDPROC g_dialog_procedure = nullptr;
LRESULT CALLBACK RecordPaints(HWND window, UINT message, WPARAM w, LPARAM l) {
  LRESULT result = CallWindowProcW(g_dialog_procedure, window, message, w, l);
  if (message == WM_PAINT) g_painted.push_back(MainDialogInstance()->CurrentPageIndex());
  return result;
}

// A close that comes as the run ends, once the result page is chosen but
// before it has been painted, finds the screen still showing the run going:
// the header's close leaves the dialog on its result page, WM_CLOSE ends it
// once that page has been painted. Either way with the run's code.
TEST_F(MainDialogTest, ACloseAsTheRunEndsLetsItsResultPageBeShownFirst) {
  for (const bool header : {true, false}) {
    SCOPED_TRACE(header ? "the header's close" : "WM_CLOSE");
    RemoveThePackage();
    g_painted.clear();
    InstallationManager manager;
    NotingDialog dialog(false, manager, Services(manager));
    dialog.before_show = [&](int index) {
      if (index != kPageInstallSuccess) return;
      if (header) {
        Click(dialog, 1);
      } else {
        PostMessageW(dialog.DialogWindow(), WM_CLOSE, 0, 0);
      }
    };
    std::vector<Step> steps{{kPageInstallProposal, [this](NotingDialog& d) {
                               g_dialog_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
                                   d.DialogWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordPaints)));
                               Click(d, 3);
                             }}};
    // The header's close leaves the result page up for the user to close.
    if (header) steps.push_back({kPageInstallSuccess, [this](NotingDialog& d) { Click(d, 1); }});
    EXPECT_EQ(Drive(dialog, steps), 0u);
    ASSERT_FALSE(g_painted.empty());
    EXPECT_EQ(g_painted.back(), kPageInstallSuccess);
    EXPECT_EQ(FileText(kNewMain), "main program new");
  }
}

TEST_F(MainDialogTest, ClosingTheWindowDuringARunCancelsItAndEndsWhenTheRunHasEnded) {
  WriteScenario("warning The disk is nearly full.\n");
  InstallationManager manager;
  NotingDialog dialog(false, manager, Services(manager));
  DWORD code = Drive(dialog, {
      {kPageInstallProposal, [this](NotingDialog& d) { Click(d, 3); }},
      {kPageInstallRetryCancel, [](NotingDialog& d) { PostMessageW(d.DialogWindow(), WM_CLOSE, 0, 0); }},
  });
  EXPECT_EQ(code, 1602u);
  EXPECT_EQ(dialog.shown, (std::vector<int>{kPageInstallProposal, kPageInstallProgress, kPageInstallRetryCancel,
                                            kPageInstallProgress, kPageInstallResultCancelled}));
  EXPECT_FALSE(dialog.Controller().IsRunning());
  EXPECT_EQ(FileText(kNewMain), "<none>");
}

}  // namespace
}  // namespace NorvaleInstaller::dialog_test
