// The main dialog driven with the input injector through each road of a run
// over the simulated Windows Installer: the pages it shows in order, the
// exit code it ends with, the machine's state afterwards and a PNG of every
// page it showed. The runs are the engine's own install and uninstall
// operations over the test package, on the engine's worker thread.
#include "installer/ui/mivo_page_v2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/engine/operation_composite.h"
#include "installer/engine/operation_install.h"
#include "installer/engine/operation_uninstall.h"
#include "installer/engine/packaged_rules_test_support.h"
#include "installer/ui/toolkit/layout_constants.h"
#include "installer/ui/toolkit/page_tree_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/utf.h"
#include "platform/win32/window.h"

namespace NorvaleInstaller {
namespace {

using platform::testing::kAgentFolder;

constexpr const char* kBuiltIn = "18.0.6036";
constexpr const char16_t* kBlocking = u"{BBBBBBBB-0000-4000-8000-000000000001}";

// The rules of the package this installer carries: its version, the
// product family's upgrade code, the versions it upgrades and a product
// that blocks it.
std::string Rules() {
  return std::string("<updateInfo><version>") + kBuiltIn + "</version><upgradeID>" +
         platform::testing::kAgentUpgradeCode +
         "</upgradeID><product-content><feature name=\"HarborlineClient\"/></product-content>"
         "<major-upgrades><major-upgrade min-version=\"16.0.0\" max-version=\"99.0\" upgrade-code=\"" +
         platform::testing::kAgentUpgradeCode +
         "\"/></major-upgrades><restricted-products>"
         "<restricted-product min-version=\"11.0.0\" max-version=\"11.6.0\" "
         "upgrade-code=\"{BBBBBBBB-0000-4000-8000-000000000001}\"/></restricted-products></updateInfo>";
}

// A visible widget of the tree that sends this command when clicked.
PageObject* FindCommand(PageObject* widget, int id) {
  if (!widget->IsVisible()) return nullptr;
  if (widget->GetId() == id && widget->ClickMode() == 1) return widget;
  for (PageObject* child : widget->Children()) {
    if (PageObject* found = FindCommand(child, id)) return found;
  }
  return nullptr;
}

// The dialog, with the pages it shows noted in order.
class NotingDialog : public MivoPageV2 {
 public:
  using MivoPageV2::MivoPageV2;
  void ShowPage(int index) override {
    shown.push_back(index);
    MivoPageV2::ShowPage(index);
  }
  void SetRemovalOptions(bool remove_cairnfold, bool cairnfold_option, bool remove_storages) override {
    options = {remove_cairnfold, cairnfold_option, remove_storages};
    MivoPageV2::SetRemovalOptions(remove_cairnfold, cairnfold_option, remove_storages);
  }
  std::vector<int> shown;
  std::vector<bool> options;
};

// What the test does on a page once the dialog shows it.
struct Step {
  int page;
  std::function<void(NotingDialog&)> act;
};

class MainDialogTest : public testing::PackagedRulesTest {
 protected:
  void SetUp() override {
    PackagedRulesTest::SetUp();
    PackResources({{"QuillonHarborlineOEM.msi.xml", Rules()}});
    platform::SetVirtualTimeForTesting(true);
    shots_ = root() + "/pages";
    std::filesystem::create_directories(shots_);
    package_ = Package("vaultkeep", "{A1000000-0000-4000-8000-000000000001}", kBuiltIn, "new", true);
  }
  void TearDown() override {
    platform::SetVirtualTimeForTesting(false);
    PackagedRulesTest::TearDown();
  }

  // An older or the same version installed for real, with its own files.
  void InstallFirst(const std::string& version, const std::string& tag) {
    installed_package_ = Package("installed", "{A0000000-0000-4000-8000-000000000002}", version, tag);
    ASSERT_EQ(MsiInstallProductW(installed_package_.c_str(), u""), 0u);
  }

  // The engine's install (modes 0 to 2), repair (3) or uninstall (4) of the
  // package (the installed one for the last two), reporting to the
  // controller's listeners.
  CompositeBuilder Builder(InstallationManager& manager) {
    std::u16string package = package_;
    std::u16string installed = installed_package_;
    std::u16string log = platform::ToUtf16(root()) + u"/msi.log";
    return [&manager, package, installed, log](OperationEventsListenerPtr listener,
                                    std::shared_ptr<CompositeProgressCalculator> calculator) -> OperationPtr {
      const std::int32_t mode = manager.GetMode();
      if (mode > kModeRemove) return nullptr;
      auto composite = std::make_shared<OperationComposite>(listener, true);
      OperationObserverPtr observer = calculator->CreateMemberListener(1.0);
      calculator->NormalizeWeights();
      auto path = std::make_shared<std::u16string>(mode >= kModeRepair ? installed : package);
      OperationPtr run;
      if (mode == kModeRemove) {
        run = std::make_shared<OperationUninstall>(observer, path, MsiProperties{}, u"", u"");
      } else {
        MsiProperties properties;
        if (mode == kModeRepair) InstallationManager::AddRepairProperties(properties);
        run = std::make_shared<OperationInstall>(observer, path, properties, u"", nullptr, mode);
      }
      composite->Add(Detail::MakeRequireSuccess(run));
      return composite;
    };
  }

  // Runs the dialog modally; the steps act, in order, on the pages as they
  // come (the progress page excepted), each after a PNG of its page.
  DWORD Drive(NotingDialog& dialog, std::vector<Step> steps) {
    steps_ = std::move(steps);
    next_ = 0;
    seen_ = 0;
    ticks_ = 0;
    dialog_ = &dialog;
    driver_ = this;
    dialog.RunModal(nullptr);
    driver_ = nullptr;
    EXPECT_EQ(next_, steps_.size()) << "steps left undone";
    return dialog.GetExitCode();
  }

  // The centre of a visible widget with this command, in screen pixels.
  void Click(NotingDialog& dialog, int id) {
    PageObject* widget = FindCommand(&dialog, id);
    ASSERT_NE(widget, nullptr) << "no widget sends command " << id;
    RECT r{};
    GetWindowRect(dialog.DialogWindow(), &r);
    platform::InjectClickForTesting(r.left + widget->X() + widget->AssignedWidth() / 2,
                                    r.top + widget->Y() + widget->AssignedHeight() / 2);
  }
  void ClickBox(NotingDialog& dialog, int id) {
    auto* page = static_cast<MivoPageV2PageInstallRemoveOptions*>(dialog.Page(kPageInstallRemoveOptions));
    PageObjectCheckBox* box = page->Box(id);
    ASSERT_TRUE(box->IsVisible());
    RECT r{};
    GetWindowRect(dialog.DialogWindow(), &r);
    platform::InjectClickForTesting(r.left + box->X() + DpiScaler::Instance().ScaleX(5),
                                    r.top + box->Y() + box->AssignedHeight() / 2);
  }

  std::string Shot(NotingDialog& dialog, int page) {
    std::string path = shots_ + "/" + std::to_string(shot_count_++) + "-page" + std::to_string(page) + ".png";
    EXPECT_TRUE(platform::SaveWindowPngForTesting(dialog.DialogWindow(), path));
    shot_paths_.push_back(path);
    return path;
  }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { driver_->OnTick(); }

  void OnTick() {
    NotingDialog& dialog = *dialog_;
    HWND window = dialog.DialogWindow();
    if (++ticks_ > 200000) {
      ADD_FAILURE() << "the dialog never got to step " << next_;
      EndDialog(window, 0);
      return;
    }
    if (!IsWindowVisible(window) || seen_ == dialog.shown.size()) return;
    seen_ = dialog.shown.size();
    const int page = dialog.CurrentPageIndex();
    Shot(dialog, page);
    if (page == kPageInstallProgress) return;
    if (next_ >= steps_.size()) {
      ADD_FAILURE() << "no step for page " << page;
      EndDialog(window, 0);
      return;
    }
    const Step& step = steps_[next_++];
    EXPECT_EQ(step.page, page) << "step " << next_ - 1;
    step.act(dialog);
  }

  // Starts the driver once the dialog's window exists.
  MivoPageV2Services Services(InstallationManager& manager) {
    MivoPageV2Services services;
    services.build_composite = Builder(manager);
    services.copy_files = [this](const std::vector<std::u16string>& files) {
      copied_ = files;
      SetTimer(MainDialogInstance()->DialogWindow(), 77, 20, &Tick);
    };
    services.send_usage_measure = [this](UsageMeasureKind kind, bool no_product, int version) {
      usage_.push_back(static_cast<int>(kind));
      usage_no_product_ = no_product;
      usage_version_ = version;
    };
    services.send_install_report = [this](const std::u16string&) { ++reports_; };
    services.is_cairnfold_present = [this] { return cairnfold_; };
    services.is_continuous_protection_available = [this] { return protection_; };
    return services;
  }

  std::u16string package_;
  std::u16string installed_package_;
  std::string shots_;
  int shot_count_ = 0;
  std::vector<std::string> shot_paths_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::size_t seen_ = 0;
  int ticks_ = 0;
  NotingDialog* dialog_ = nullptr;
  static MainDialogTest* driver_;
  std::vector<std::u16string> copied_;
  std::vector<int> usage_;
  bool usage_no_product_ = false;
  int usage_version_ = -1;
  int reports_ = 0;
  bool cairnfold_ = false;
  bool protection_ = false;
};

MainDialogTest* MainDialogTest::driver_ = nullptr;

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
TEST_F(MainDialogTest, ScriptedRunsEndWithTheirOwnCodes) {
  struct Case {
    const char* name;
    const char* scenario;
    std::vector<int> commands;  // clicked on the pages after the proposal, in order
    std::vector<int> pages;     // the pages after the proposal
    DWORD code;
    const char* main_exe;
  };
  const Case cases[] = {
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
      {"files in use, ignored", "filesinuse {B8D41F6A-2C90-4E73-9D15-A6C3E0F7825D}|Close these programs.|"
       "Editor (PID 4242)|Editor (PID 4242)|Viewer|Viewer\n", {9, 1},
       {kPageInstallProgress, kPageInstallRetryIgnoreCancel, kPageInstallProgress, kPageInstallSuccess}, 0,
       "main program new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::msi::UnregisterInstalledProduct(u"{A1000000-0000-4000-8000-000000000001}");
    std::filesystem::remove_all(HostOf(kAgentFolder));
    std::filesystem::remove(root() + "/msi/attempts");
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
}  // namespace NorvaleInstaller
