// Palisor's graphical road in this process: its entry without
// /silent_installation shows the installer's dialog, which installs the
// product's sample package from Palisor's resource package through the
// engine's composite, and the entry returns the run's code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/error_text.h"
#include "installer/engine/installation_manager.h"
#include "installer/palisor/palisor_entry.h"
#include "platform/base/utf.h"
#include "installer/ui/mivo_page_v2.h"
#include "platform/base/clock.h"
#include "platform/msi/installed_product.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/module.h"
#include "platform/win32/paths.h"
#include "platform/win32/process_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/window.h"
#include "startup/resource_package.h"
#include "startup/resource_xml.h"

namespace NorvaleInstaller {
namespace {

struct Driver {
  std::vector<int> pages;  // the pages seen, once each in a row
  int ticks = 0;
  std::string shots;       // where each page's PNG goes
  std::string road;        // the name of the road, for the kept pictures
  int choice = 5;          // on the repair-or-removal page: Repair (5) or Uninstall (6)
};
Driver* g_driver = nullptr;

PageObject* FindCommand(PageObject* widget, int id) {
  if (!widget->IsVisible()) return nullptr;
  if (widget->GetId() == id && widget->ClickMode() == 1) return widget;
  for (PageObject* child : widget->Children()) {
    if (PageObject* found = FindCommand(child, id)) return found;
  }
  return nullptr;
}

void Click(MivoPageV2& dialog, int id) {
  PageObject* widget = FindCommand(&dialog, id);
  if (widget == nullptr) return;
  RECT r{};
  GetWindowRect(dialog.DialogWindow(), &r);
  platform::InjectClickForTesting(r.left + widget->X() + widget->AssignedWidth() / 2,
                                  r.top + widget->Y() + widget->AssignedHeight() / 2);
}

// On the dialog's thread: Install on the proposal, close on a result page.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  Driver& d = *g_driver;
  MivoPageV2* dialog = MainDialogInstance();
  if (dialog == nullptr || dialog->DialogWindow() == nullptr || !IsWindowVisible(dialog->DialogWindow())) return;
  if (++d.ticks > 200000) {
    ADD_FAILURE() << "the dialog never ended";
    EndDialog(dialog->DialogWindow(), 0);
    return;
  }
  const int page = dialog->CurrentPageIndex();
  if (d.pages.empty() || d.pages.back() != page) {
    d.pages.push_back(page);
    // Each page's picture; MAIN_DIALOG_SHOTS names a folder that keeps them.
    std::vector<std::string> folders{d.shots};
    if (const char* keep = std::getenv("MAIN_DIALOG_SHOTS"); keep != nullptr && *keep != 0) {
      folders.push_back(std::string(keep) + "/Palisor-" + d.road);
    }
    for (const std::string& folder : folders) {
      std::filesystem::create_directories(folder);
      EXPECT_TRUE(platform::SaveWindowPngForTesting(
          dialog->DialogWindow(), folder + "/" + std::to_string(d.pages.size() - 1) + "-page" + std::to_string(page) + ".png"));
    }
    if (page == kPageInstallProposal) Click(*dialog, 3);
    if (page == kPageRepairUninstall) Click(*dialog, d.choice);
    if (page == kPageInstallSuccess || page == kPageInstallResultError || page == kPageInstallResultCancelled) {
      Click(*dialog, 1);
    }
  }
}

class PalisorDialogTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetProgramPathForTesting(PALISOR_PROGRAM);
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    previous_folder_.assign(length, u'\0');
    GetCurrentDirectoryW(length, previous_folder_.data());
    previous_folder_.resize(length > 0 ? length - 1 : 0);
    // Palisor runs from its own folder, where the product's package lies.
    const std::string folder = std::filesystem::path(PALISOR_PROGRAM).parent_path().string();
    ASSERT_TRUE(SetCurrentDirectoryW(platform::HostToWindowsPath(folder).c_str()));
    ResetResourcePackageForTesting();
    ResourceXml::ResetForTesting();
    platform::SetVirtualTimeForTesting(true);
  }
  void TearDown() override {
    SetCurrentDirectoryW(previous_folder_.c_str());
    platform::SetVirtualTimeForTesting(false);
    platform::SetProgramPathForTesting("");
    ResetResourcePackageForTesting();
    ResourceXml::ResetForTesting();
    PlatformTest::TearDown();
  }
  std::u16string previous_folder_;
};

// The road from the entry to the dialog and back: the proposal, the engine's
// run on the progress page, the success page, and the entry's code is the
// run's.
// Palisor's entry once per road on one machine: it runs the dialog, and
// the dialog the engine's composite; the entry returns the run's code.
class PalisorRoads : public PalisorDialogTest {
 protected:
  int Run(Driver& driver) {
    g_driver = &driver;
    UINT_PTR timer = SetTimer(nullptr, 0, 20, &Tick);
    EXPECT_NE(timer, 0u);
    const int code = PalisorEntry(nullptr, nullptr, u"", SW_SHOW);
    KillTimer(nullptr, timer);
    g_driver = nullptr;
    for (const Common::Error& error : GetInstallationManager().GetErrors()) {
      ADD_FAILURE() << platform::ToUtf8(Common::DumpErrorChain(error));
    }
    return code;
  }
  static std::vector<platform::msi::InstalledProductCode> Products() {
    std::vector<platform::msi::InstalledProductCode> products;
    EXPECT_EQ(platform::msi::ListInstalledProducts(&products), 0u);
    return products;
  }
};

TEST_F(PalisorRoads, WithoutSilentInstallationTheDialogInstallsRepairsAndRemovesTheSamplePackage) {
  Driver install;
  install.road = "install";
  install.shots = root() + "/install";
  EXPECT_EQ(Run(install), 0);
  EXPECT_EQ(install.pages, (std::vector<int>{kPageInstallProposal, kPageInstallProgress, kPageInstallSuccess}));
  EXPECT_TRUE(std::filesystem::exists(install.shots + "/2-page8.png"));
  std::vector<platform::msi::InstalledProductCode> products = Products();
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products[0].upgrade_code, u"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}");

  Driver repair;
  repair.road = "repair";
  repair.shots = root() + "/repair";
  EXPECT_EQ(Run(repair), 0);
  EXPECT_EQ(repair.pages, (std::vector<int>{kPageRepairUninstall, kPageInstallProgress, kPageInstallSuccess}));
  EXPECT_EQ(GetInstallationManager().GetMode(), kModeRepair);
  EXPECT_EQ(Products().size(), 1u);

  Driver removal;
  removal.road = "removal";
  removal.shots = root() + "/removal";
  removal.choice = 6;
  EXPECT_EQ(Run(removal), 0);
  EXPECT_EQ(removal.pages, (std::vector<int>{kPageRepairUninstall, kPageInstallProgress, kPageInstallSuccess}));
  EXPECT_EQ(GetInstallationManager().GetMode(), kModeRemove);
  EXPECT_TRUE(Products().empty());
}

TEST(PalisorDialogCodeTest, TheEntryKeepsTheRunsCodesAndReportsAnyOtherAs1603) {
  for (auto [dialog, program] : {std::pair{0u, 0}, {1602u, 1602}, {3010u, 3010}, {1603u, 1603}, {1604u, 1603},
                                 {1605u, 1603}}) {
    EXPECT_EQ(MapDialogExitCode(dialog), program) << dialog;
  }
}

}  // namespace
}  // namespace NorvaleInstaller

// Text drawing keeps fontconfig's font patterns to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
