// Palisor's graphical road in this process: its entry without
// /silent_installation shows the installer's dialog, which installs,
// updates, repairs and removes the product's sample package through the
// engine's composite; the entry returns the run's code, and a finished
// install, update or removal starts the report sender from Palisor's folder
// with its usage event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/error_text.h"
#include "installer/engine/installation_manager.h"
#include "installer/palisor/palisor_entry.h"
#include "installer/palisor/sample_package_test_support.h"
#include "installer/ui/mivo_page_v2.h"
#include "platform/base/clock.h"
#include "platform/base/utf.h"
#include "platform/msi/install.h"
#include "platform/msi/installed_product.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_settings.h"
#include "platform/win32/processes/process_table.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/window/window.h"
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
    if (page == kPageInstallProposal) {
      Click(*dialog, 3);  // Install
      Click(*dialog, 4);  // Update, over an older version
    }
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
    // Palisor's folder is C:\\Palisor, with its resource package and the
    // product's package copied from the build; the report sender there is a
    // stand-in that waits a little, so its record can be read while it runs.
    const std::filesystem::path built = std::filesystem::path(PALISOR_PROGRAM).parent_path();
    folder_ = root() + "/drive_c/Palisor";
    std::filesystem::create_directories(folder_);
    for (const char* name : {"Palisor.dat", "QuillonHarborlineOEM.msi"}) {
      std::filesystem::copy_file(built / name, folder_ + "/" + name);
    }
    const std::string stand_in = root() + "/stand-in-sender.sh";
    WriteHostFile(stand_in, "#!/bin/sh\nexec sleep 20\n");
    std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
    WriteHostFile(folder_ + "/Wendlow_static_standard.exe", "");
    ASSERT_EQ(platform::RecordInstalledProgram(kSender, stand_in), 0u);
    platform::SetProgramPathForTesting(folder_ + "/Palisor.exe");
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    previous_folder_.assign(length, u'\0');
    GetCurrentDirectoryW(length, previous_folder_.data());
    previous_folder_.resize(length > 0 ? length - 1 : 0);
    // Palisor runs from its own folder, where the product's package lies.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Palisor"));
    ResetResourcePackageForTesting();
    ResourceXml::ResetForTesting();
    // Each test is a run of Palisor of its own, with the manager a new
    // process starts with.
    ResetInstallationManagerForTesting();
    platform::SetVirtualTimeForTesting(true);
    // The test answers the dialog, which no display shows.
    setenv("PLATFORM_TEST_DESKTOP", "1", 1);
  }
  void TearDown() override {
    unsetenv("PLATFORM_TEST_DESKTOP");
    EndSenders();
    SetCurrentDirectoryW(previous_folder_.c_str());
    platform::SetVirtualTimeForTesting(false);
    platform::SetProgramPathForTesting("");
    ResetInstallationManagerForTesting();
    ResetResourcePackageForTesting();
    ResourceXml::ResetForTesting();
    PlatformTest::TearDown();
  }
  // The arguments of each report sender started since the last call, the
  // program's path first; the senders are ended.
  std::vector<std::vector<std::string>> StartedSenders() {
    std::vector<std::vector<std::string>> senders;
    for (const platform::ProcessRecord& p : platform::ListProcesses()) {
      if (p.image_name != u"Wendlow_static_standard.exe" || !p.command_line) continue;
      std::vector<std::string> arguments{platform::ToUtf8(p.image_path)};
      std::vector<std::u16string> split = platform::SplitCommandLine(*p.command_line);
      for (std::size_t i = 1; i < split.size(); ++i) arguments.push_back(platform::ToUtf8(split[i]));
      senders.push_back(arguments);
      started_.push_back(p.pid);
    }
    EndSenders();
    return senders;
  }
  void EndSenders() {
    for (DWORD pid : started_) {
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(p, 0);
        WaitForSingleObject(p, 5000);
        CloseHandle(p);
      }
    }
    started_.clear();
  }
  // The one sender's usage event: its measure, or what else was seen.
  std::string SentMeasure() {
    std::vector<std::vector<std::string>> senders = StartedSenders();
    if (senders.size() != 1) return std::to_string(senders.size()) + " senders";
    const std::vector<std::string>& arguments = senders[0];
    EXPECT_EQ(arguments[0], "C:\\Palisor\\Wendlow_static_standard.exe");
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "/Source:SourceInstaller"), arguments.end());
    for (const std::string& a : arguments) {
      if (a.rfind("/Measure:", 0) == 0) return a.substr(9);
    }
    return "no measure";
  }

  static constexpr const char16_t* kSender = u"C:\\Palisor\\Wendlow_static_standard.exe";
  std::string folder_;
  std::u16string previous_folder_;
  std::vector<DWORD> started_;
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
  static std::string Version(const std::u16string& code) { return NorvaleInstaller::testing::InstalledVersion(code); }
  static std::vector<std::string> Features(const std::u16string& code) {
    return NorvaleInstaller::testing::InstalledLocalFeatures(code);
  }
  // The sample package of another version, built as the build makes it.
  std::string OlderPackage(const std::string& version, const std::string& code) {
    return NorvaleInstaller::testing::BuildSamplePackage(root() + "/older", version, code);
  }
};

constexpr const char16_t* kNewCode = u"{7B000000-0000-4000-8000-000000006036}";
constexpr const char16_t* kOldCode = u"{7B000000-0000-4000-8000-000000005000}";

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
  EXPECT_EQ(Features(kNewCode), (std::vector<std::string>{"HarborlineClient", "Vestrun"}));
  EXPECT_EQ(SentMeasure(), "Install");

  Driver repair;
  repair.road = "repair";
  repair.shots = root() + "/repair";
  EXPECT_EQ(Run(repair), 0);
  EXPECT_EQ(repair.pages, (std::vector<int>{kPageRepairUninstall, kPageInstallProgress, kPageInstallSuccess}));
  EXPECT_EQ(GetInstallationManager().GetMode(), kModeRepair);
  EXPECT_EQ(Products().size(), 1u);
  EXPECT_TRUE(StartedSenders().empty());

  Driver removal;
  removal.road = "removal";
  removal.shots = root() + "/removal";
  removal.choice = 6;
  EXPECT_EQ(Run(removal), 0);
  EXPECT_EQ(removal.pages, (std::vector<int>{kPageRepairUninstall, kPageInstallProgress, kPageInstallSuccess}));
  EXPECT_EQ(GetInstallationManager().GetMode(), kModeRemove);
  EXPECT_TRUE(Products().empty());
  EXPECT_EQ(SentMeasure(), "Uninstall");
}

// Over an older version the proposal offers Update, and the run replaces
// the older product with the package's.
TEST_F(PalisorRoads, TheDialogUpdatesAnOlderVersionOfTheSamplePackage) {
  const std::string older = OlderPackage("18.0.5000", "{7B000000-0000-4000-8000-000000005000}");
  ASSERT_EQ(MsiInstallProductW(platform::HostToWindowsPath(older).c_str(), u"ADDLOCAL=ALL"), 0u);
  ASSERT_EQ(Version(kOldCode), "18.0.5000");

  Driver update;
  update.road = "update";
  update.shots = root() + "/update";
  EXPECT_EQ(Run(update), 0);
  EXPECT_EQ(update.pages, (std::vector<int>{kPageInstallProposal, kPageInstallProgress, kPageInstallSuccess}));
  EXPECT_EQ(GetInstallationManager().GetMode(), kModeUpdate);
  EXPECT_EQ(Version(kOldCode), "<none>");
  EXPECT_EQ(Version(kNewCode), "18.0.6036");
  EXPECT_EQ(Features(kNewCode), (std::vector<std::string>{"HarborlineClient", "Vestrun"}));
  EXPECT_EQ(Products().size(), 1u);
  EXPECT_EQ(SentMeasure(), "Update");  // the same major version was installed
}

// The same version with one feature only: the dialog offers repair or
// removal, and the repair installs the package's features again.
TEST_F(PalisorRoads, RepairOfTheSameVersionWithOneFeatureAddsTheOther) {
  ASSERT_EQ(MsiInstallProductW(u"C:\\Palisor\\QuillonHarborlineOEM.msi", u"ADDLOCAL=HarborlineClient REMOVE=Vestrun"), 0u);
  ASSERT_EQ(Features(kNewCode), (std::vector<std::string>{"HarborlineClient"}));

  Driver repair;
  repair.road = "partial-repair";
  repair.shots = root() + "/partial-repair";
  EXPECT_EQ(Run(repair), 0);
  EXPECT_EQ(repair.pages, (std::vector<int>{kPageRepairUninstall, kPageInstallProgress, kPageInstallSuccess}));
  EXPECT_EQ(GetInstallationManager().GetMode(), kModeRepair);
  EXPECT_EQ(Version(kNewCode), "18.0.6036");
  EXPECT_EQ(Features(kNewCode), (std::vector<std::string>{"HarborlineClient", "Vestrun"}));
  EXPECT_TRUE(StartedSenders().empty());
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
