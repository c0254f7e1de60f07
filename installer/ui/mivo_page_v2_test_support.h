// The main dialog's test fixture: the dialog run modally over the simulated
// Windows Installer and the test package, driven with the input injector by
// steps that act on the pages as they come, with a PNG of each page. The
// runs are the engine's own install and uninstall operations, on the
// engine's worker thread.
#pragma once

#include "installer/ui/mivo_page_v2.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
#include "platform/win32/files/directory.h"
#include "platform/win32/window/window.h"

namespace NorvaleInstaller::dialog_test {

using platform::testing::kAgentFolder;

inline constexpr const char* kBuiltIn = "18.0.6036";
inline constexpr const char16_t* kBlocking = u"{BBBBBBBB-0000-4000-8000-000000000001}";

// The rules of the package this installer carries: its version, the
// product family's upgrade code, the versions it upgrades and a product
// that blocks it.
inline std::string Rules() {
  return std::string("<updateInfo><version>") + kBuiltIn + "</version><upgradeID>" +
         platform::testing::kAgentUpgradeCode +
         "</upgradeID><product-content><feature name=\"HarborlineClient\"/></product-content>"
         "<major-upgrades><major-upgrade min-version=\"16.0.0\" max-version=\"99.0\" upgrade-code=\"" +
         platform::testing::kAgentUpgradeCode +
         "\"/></major-upgrades><restricted-products>"
         "<restricted-product min-version=\"11.0.0\" max-version=\"11.6.0\" "
         "upgrade-code=\"{BBBBBBBB-0000-4000-8000-000000000001}\"/></restricted-products></updateInfo>";
}

// A visible widget of the tree that sends this command when clicked: a
// button, or a link that sends it as soon as it is pressed.
inline PageObject* FindCommand(PageObject* widget, int id) {
  if (!widget->IsVisible()) return nullptr;
  if (widget->GetId() == id && (widget->ClickMode() == 1 || (widget->ClickMode() == 0 && id != 0))) return widget;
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
    if (before_show) before_show(index);
    MivoPageV2::ShowPage(index);
  }
  void SetRemovalOptions(bool remove_cairnfold, bool cairnfold_option, bool remove_storages) override {
    options = {remove_cairnfold, cairnfold_option, remove_storages};
    MivoPageV2::SetRemovalOptions(remove_cairnfold, cairnfold_option, remove_storages);
  }
  std::vector<int> shown;
  std::vector<bool> options;
  // Called as each page is about to be shown, with its index.
  std::function<void(int)> before_show;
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
    // The test answers the dialog, which no display shows.
    setenv("PLATFORM_TEST_DESKTOP", "1", 1);
    shots_ = root() + "/pages";
    std::filesystem::create_directories(shots_);
    package_ = Package("vaultkeep", "{A1000000-0000-4000-8000-000000000001}", kBuiltIn, "new", true);
  }
  void TearDown() override {
    unsetenv("PLATFORM_TEST_DESKTOP");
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
    // MAIN_DIALOG_SHOTS names a folder that keeps the pictures past the test.
    if (const char* keep = std::getenv("MAIN_DIALOG_SHOTS"); keep != nullptr && *keep != 0) {
      const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::filesystem::path folder = std::filesystem::path(keep) / test->name();
      std::filesystem::create_directories(folder);
      std::filesystem::copy_file(path, folder / std::filesystem::path(path).filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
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
    if (!IsWindowVisible(window)) return;
    if (each_tick_) each_tick_(dialog);
    if (seen_ == dialog.shown.size()) return;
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
  // Called at each tick while the dialog is visible, also on the progress page.
  std::function<void(NotingDialog&)> each_tick_;
  static inline MainDialogTest* driver_ = nullptr;
  std::vector<std::u16string> copied_;
  std::vector<int> usage_;
  bool usage_no_product_ = false;
  int usage_version_ = -1;
  int reports_ = 0;
  bool cairnfold_ = false;
  bool protection_ = false;
};


}  // namespace NorvaleInstaller::dialog_test
