// The installation manager over the packaged rules and the simulated
// Windows Installer's store: each mode's property set as data, the update
// mode's target folder from the registry, the restriction rules in their
// order, a downloaded package's rules, the paths and the error list, and the
// Windows Installer log switch on a real command line.
#include "installer/engine/installation_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/registry.h"
#include "foundation/system_utilities.h"
#include "installer/engine/packaged_rules_test_support.h"
#include "installer/engine/product_constants.h"
#include "installer/engine/temp_dir.h"
#include "platform/base/utf.h"
#include "platform/msi/installed_product.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_settings.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {
namespace {
namespace manager_test {

using platform::ToUtf8;

// Runs the manager against a simulated machine whose products, registry, Windows version and
// current directory the tests set up themselves. ManagerTest packs Rules() as the packaged
// information file before a test body makes its manager. Property sets are compared as sorted
// "NAME=VALUE" text, and the private target folder is observed through TARGETDIR. Much of the
// simulated state belongs to the process, so tests and TearDown put back what they change. The
// last test starts the probe as a separate process, because the log switch is read from a real
// command line.
constexpr const char16_t* kOwnCode = u"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}";
constexpr const char16_t* kBlocking = u"{BBBBBBBB-0000-4000-8000-000000000001}";
// Product codes, which tell installed products apart. Which rule applies to a product is decided
// by the upgrade code passed as the second argument of Installed.
constexpr const char16_t* kProductA = u"{A0000000-0000-4000-8000-00000000000A}";
constexpr const char16_t* kProductB = u"{B0000000-0000-4000-8000-00000000000B}";
constexpr const char16_t* kProductC = u"{C0000000-0000-4000-8000-00000000000C}";

// The rules: a newer version of the own upgrade code is one from 18.0.6037
// up to 99; versions 11.0.0 to 11.6.0 of the blocking code block.
std::string Rules() {
  // The upgrade codes written out here must stay equal to kOwnCode and kBlocking, because the
  // tests install products under those constants to set off the rules. The feature names must
  // likewise match the names the resource strings give.
  return "<updateInfo><upgradeID>{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}</upgradeID>"
         "<product-content><feature name=\"HarborlineClient\"/><feature name=\"Vestrun\"/></product-content>"
         "<major-upgrades>"
         "<major-upgrade min-version=\"16.0.0\" max-version=\"99.0\" upgrade-code=\"{7B94E2A0-C5D3-4F18-A67E-0D29B3C8F514}\"/>"
         "</major-upgrades><restricted-products>"
         "<restricted-product min-version=\"11.0.0\" max-version=\"11.6.0\" upgrade-code=\"{BBBBBBBB-0000-4000-8000-000000000001}\"/>"
         "</restricted-products></updateInfo>";
}

// "NAME=VALUE" lines in the map's order.
std::string Listed(const MsiProperties& properties) {
  // The map sorts by name, so two sets with the same content give the same text whatever order
  // they were filled in, and a failure prints both sets in full.
  std::string out;
  for (const auto& [name, value] : properties) out += ToUtf8(name) + "=" + ToUtf8(value) + "\n";
  return out;
}

class ManagerTest : public testing::PackagedRulesTest {
 protected:
  void SetUp() override {
    PackagedRulesTest::SetUp();
    PackResources({{"QuillonHarborlineOEM.msi.xml", Rules()}});
  }
  void TearDown() override {
    // The version record is shared by the process, and one test replaces it with an older Windows.
    // A default record here keeps that from reaching the next test.
    platform::SetVersionRecordForTesting(platform::VersionRecord{});
    PackagedRulesTest::TearDown();
  }

  // The key and value name must be the ones that the registry_settings and main_exe_path resource
  // strings hold, or ApplyInstalledTargetFolder would not find the value. A failed ASSERT leaves
  // just this helper, and the calling test goes on.
  static void SetMainExePath(const std::u16string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Brenmark\\Vaultkeep\\Settings", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null, as REG_SZ data should: an empty path
    // is stored as 2 bytes.
    ASSERT_EQ(RegSetValueExW(key, u"MainExePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The manager has no getter for its target folder, so tests see it with the product's short name
  // joined on. That is why expected values end in "\Vaultkeep".
  static std::u16string TargetDir(const InstallationManager& manager) {
    return manager.BuildInstallProperties().at(u"TARGETDIR");
  }
};

// The lines every install property set holds.
constexpr const char* kFixedInstallProperties[] = {
    "ALLUSERS=1",
    "MANUFACTURER=C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Brenmark\\Brenmark Vaultkeep",
    "REBOOT=ReallySuppress",
    "TARGETDIR=C:\\Program Files (x86)\\Brenmark\\Vaultkeep",
    "UNINST_DELETE_QCF=0",
};

// The set of "NAME=VALUE" lines.
MsiProperties Parsed(const std::vector<std::string>& lines) {
  MsiProperties properties;
  for (const std::string& line : lines) {
    // The split is at the first "=", so a value may contain more of them. A line without one would
    // become both name and value, since npos + 1 wraps round to 0.
    const std::size_t equals = line.find('=');
    properties[platform::ToUtf16(line.substr(0, equals))] = platform::ToUtf16(line.substr(equals + 1));
  }
  return properties;
}

TEST_F(ManagerTest, TheInstallPropertySetOfEachChoice) {
  struct Case {
    const char* name;
    std::int32_t cep, install, remove;
    bool repair;
    std::vector<std::string> more;  // beside the fixed lines
  };
  // The numbers are the programme choice, the feature bits to install and the removal selection. A
  // choice of 2 or -1 is neither declined nor agreed, so those rows expect no CEPAGREEPROP line;
  // rows with 0 feature bits expect no ADDLOCAL line.
  const Case cases[] = {
      {"the defaults", 0, 3, 0, false, {"ADDLOCAL=HarborlineClient,Vestrun", "CEPAGREEPROP=0"}},
      {"agreed, main product", 1, 1, 0, false, {"ADDLOCAL=HarborlineClient", "CEPAGREEPROP=1"}},
      {"not asked, boot media", 2, 2, 0, false, {"ADDLOCAL=Vestrun"}},
      {"no features, remove main", 0, 0, 1, false, {"CEPAGREEPROP=0", "REMOVE=HarborlineClient,OnlineBackup"}},
      {"remove boot media", -1, 1, 2, false, {"ADDLOCAL=HarborlineClient", "REMOVE=Vestrun"}},
      {"remove three", 2, 0, 3, false, {"REMOVE=All"}},
      {"remove any other", 2, 0, -5, false, {"REMOVE=All"}},
      {"repair", 0, 3, 0, true,
       {"ADDLOCAL=HarborlineClient,Vestrun", "CEPAGREEPROP=0", "REINSTALL=All", "REINSTALLMODE=vomus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallationManager manager;
    manager.SetCepAgreement(c.cep);
    manager.SetFeaturesToInstall(c.install);
    manager.SetFeaturesToRemove(c.remove);
    MsiProperties properties = manager.BuildInstallProperties();
    // The repair values are added to a finished install set, so the repair row expects the lines
    // of the defaults plus two more.
    if (c.repair) InstallationManager::AddRepairProperties(properties);
    std::vector<std::string> expected(std::begin(kFixedInstallProperties), std::end(kFixedInstallProperties));
    expected.insert(expected.end(), c.more.begin(), c.more.end());
    // Passing the expected lines through Parsed and Listed sorts them like the actual set, so the
    // rows need not be in name order.
    EXPECT_EQ(Listed(properties), Listed(Parsed(expected)));
    EXPECT_EQ(manager.HasPendingFeatureWork(), c.install != 0);
  }
}

TEST_F(ManagerTest, TheUninstallAndRepairProperties) {
  InstallationManager manager;
  EXPECT_EQ(Listed(manager.BuildUninstallProperties()),
            "SKIP_VDD_UNINSTALL=1\nUNINST_DELETE_QCF=0\nUNINST_DELETE_TDW_STORAGES=0\n");
  manager.SetRemoveOption(true);
  // These two choices are set to show that they leave the property set alone: compared with the
  // first listing, just UNINST_DELETE_TDW_STORAGES changes, from 0 to 1.
  manager.SetRemoveCairnfold(true);
  manager.SetCairnfoldOption(true);
  EXPECT_EQ(Listed(manager.BuildUninstallProperties()),
            "SKIP_VDD_UNINSTALL=1\nUNINST_DELETE_QCF=0\nUNINST_DELETE_TDW_STORAGES=1\n");

  // Two names are already present with other values, to show that they are replaced rather than
  // kept, and that an unrelated property survives.
  MsiProperties given = {{u"REINSTALL", u"HarborlineClient"}, {u"REINSTALLMODE", u"a"}, {u"OTHER", u"1"}};
  InstallationManager::AddRepairProperties(given);
  EXPECT_EQ(Listed(given), "OTHER=1\nREINSTALL=All\nREINSTALLMODE=vomus\n");
}

TEST_F(ManagerTest, MissingResourceStringsGiveEmptyFeatureNames) {
  std::string resources = testing::kResourceXml;
  for (const char* key : {"harborline_feature", "media_feature", "online_backup_feature", "registry_settings"}) {
    // Each key must begin a line of the resource text with exactly two spaces before the tag. If
    // one were not found, erase would throw, as its position would be npos.
    const std::size_t at = resources.find(std::string("  <string name=\"") + key);
    // The count runs up to and including the line break, so the whole line goes and the XML around
    // it stays well formed.
    resources.erase(at, resources.find('\n', at) + 1 - at);
  }
  PackResources({{"QuillonHarborlineOEM.msi.xml", Rules()}}, resources);
  InstallationManager manager;
  // A string that was not removed still resolves, so the empty names below come from the missing
  // entries and not from an unreadable resource file.
  EXPECT_EQ(manager.GetPackageName(), u"QuillonHarborlineOEM.msi");
  manager.SetFeaturesToRemove(1);
  MsiProperties properties = manager.BuildInstallProperties();
  // Both feature bits are set by default, so two empty names are joined by one comma. REMOVE for
  // the main product joins two names in the same way.
  EXPECT_EQ(properties.at(u"ADDLOCAL"), u",");
  EXPECT_EQ(properties.at(u"REMOVE"), u",");
  manager.SetFeaturesToInstall(2);
  manager.SetFeaturesToRemove(2);
  properties = manager.BuildInstallProperties();
  // A single empty name has no comma, but the property is still present: at() would throw if it
  // were missing.
  EXPECT_EQ(properties.at(u"ADDLOCAL"), u"");
  EXPECT_EQ(properties.at(u"REMOVE"), u"");
  // Without the settings key's name the installed product's folder is not read.
  SetMainExePath(u"D:\\Apps\\Vaultkeep.exe");
  manager.ApplyInstalledTargetFolder();
  EXPECT_EQ(TargetDir(manager), u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep");
}

TEST_F(ManagerTest, TheUpdateTakesTheFolderAboveTheInstalledProducts) {
  struct Case {
    const char16_t* main_exe;  // null: no value
    const char16_t* target_dir;
  };
  // In the rows without a backslash nothing can be cut off, so the file name itself becomes the
  // target folder and the short name is joined to it. With two leading backslashes the first cut
  // leaves "\" and the second leaves nothing.
  const Case cases[] = {
      {u"C:\\Program Files\\Brenmark\\Vaultkeep\\Vaultkeep.exe", u"C:\\Program Files\\Brenmark\\Vaultkeep"},
      {u"D:\\Apps\\Vaultkeep.exe", u"D:\\Vaultkeep"},
      {u"D:\\Vaultkeep.exe", u"D:\\Vaultkeep"},
      {u"Vaultkeep.exe", u"Vaultkeep.exe\\Vaultkeep"},
      {u"C:/Apps/Vaultkeep.exe", u"C:/Apps/Vaultkeep.exe\\Vaultkeep"},
      // Nothing is left: the folder stays.
      {u"\\\\Vaultkeep.exe", u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep"},
      {u"", u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep"},
      {nullptr, u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main_exe == nullptr ? "no value" : ToUtf8(c.main_exe));
    bool not_found = false;
    // Removes the value written by the previous row. Without this the row with no value would read
    // the empty string of the row before it and prove nothing of its own.
    Windows::Registry(HKEY_LOCAL_MACHINE, 0).DeleteKeyTree(u"Software\\Brenmark", &not_found);
    if (c.main_exe != nullptr) SetMainExePath(c.main_exe);
    // A new manager for each row, because a row that leaves the folder unchanged would otherwise
    // show the folder of an earlier row.
    InstallationManager manager;
    manager.ApplyInstalledTargetFolder();
    EXPECT_EQ(TargetDir(manager), c.target_dir);
  }
}

TEST_F(ManagerTest, TheFirstRestrictionThatHoldsIsTheReason) {
  const std::u16string newer =
      u"Cannot automatically install the following products since their newer versions are already installed. "
      u"Try to manually uninstall them before installing these older versions.";
  const std::u16string tollan = u"Please uninstall Brenmark Tollan, and try again.";
  // The text for the maker's other product begins with the same words, so the prefix comparison
  // cannot tell the two apart. The extra checks for this case below do.
  const std::u16string blocking = u"Please uninstall";  // the detector's text names the products
  platform::VersionRecord xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  xp.csd_version = u"Service Pack 2";
  xp.service_pack_major = 2;
  xp.native_64bit = false;

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::u16string reason_starts;  // empty: not restricted
  };
  // From the second row to the fourth the machine keeps the lower-ranking products and gains one
  // that ranks higher, so a row passes only if the order of the checks is right.
  const Case cases[] = {
      {"nothing installed", [] {}, u""},
      {"the maker's other product", [] { Installed(kProductC, kTollanUpgradeCode, u"1.0"); }, tollan},
      {"a blocking product first", [] {
         Installed(kProductC, kTollanUpgradeCode, u"1.0");
         Installed(kProductB, kBlocking, u"11.2", u"Old Agent");
       }, blocking},
      {"a newer version first", [] {
         Installed(kProductC, kTollanUpgradeCode, u"1.0");
         Installed(kProductB, kBlocking, u"11.2", u"Old Agent");
         Installed(kProductA, kOwnCode, u"18.0.7000");
       }, newer},
      {"an unsupported system first", [&xp] {
         Installed(kProductA, kOwnCode, u"18.0.7000");
         platform::SetVersionRecordForTesting(xp);
       }, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the products are installed, so what it reports later must come from the
    // detection inside IsRestricted and not from the constructor.
    InstallationManager manager;
    c.arrange();
    // A null pointer must not reach the string's constructor, hence the test before the
    // conversion.
    const std::u16string os_reason = GetOsRestrictionReason() != nullptr ? GetOsRestrictionReason() : u"";
    const std::u16string expected = os_reason.empty() ? c.reason_starts : os_reason;
    EXPECT_EQ(manager.GetRestrictionReason(), u"");  // only a check sets it
    EXPECT_EQ(manager.IsRestricted(), !expected.empty());
    // Compares as many characters as are expected, since the detector's text goes on with product
    // names. For an unrestricted row this compares nothing, and the line above does the checking.
    EXPECT_EQ(manager.GetRestrictionReason().substr(0, expected.size()), expected);
    if (expected == blocking) {
      EXPECT_EQ(manager.GetRestrictionReason(), manager.GetDetector().GetConflictingProductsText());
      EXPECT_NE(manager.GetRestrictionReason().find(u"Old Agent"), std::u16string::npos);
    }
    // The reason stays until the next check, which sees the machine as it is.
    for (const char16_t* code : {kProductA, kProductB, kProductC}) platform::msi::UnregisterInstalledProduct(code);
    platform::SetVersionRecordForTesting(platform::VersionRecord{});
    // The products are gone and the default system is back, yet the stored reason has not moved.
    // The check that follows clears it.
    EXPECT_EQ(manager.GetRestrictionReason().empty(), expected.empty());
    manager.CheckRestrictions();
    EXPECT_EQ(manager.GetRestrictionReason(), u"");
  }
}

TEST_F(ManagerTest, ADownloadedPackagesRulesDecideFromThenOn) {
  // Installed under the agent's upgrade code, which the packaged rules do not mention, so the
  // first check finds no restriction.
  Installed(kProductA, platform::ToUtf16(platform::testing::kAgentUpgradeCode), u"19.0");
  InstallationManager manager;
  EXPECT_FALSE(manager.IsRestricted());
  Extras extras;
  // The row names the agent's upgrade code with the versions 1.0.0 and 99.0, and the installed
  // 19.0 lies between them.
  extras.upgrade_rows = {std::string(platform::testing::kAgentUpgradeCode) + "\t1.0.0\t99.0\t\t256\t\tOLDPRODUCTS"};
  // The call checks restrictions itself, so the reason can be read straight away without
  // IsRestricted.
  manager.SetTargetFolder(Package("agent1", "{A1000000-0000-4000-8000-000000000001}", "1.0.0", "v1", false, extras));
  // The package's rule makes the installed 19.0 a newer version.
  EXPECT_EQ(manager.GetRestrictionReason().substr(0, 22), u"Cannot automatically i");
  EXPECT_TRUE(manager.IsRestricted());
  EXPECT_EQ(manager.GetDetector().GetUpgradeCode(), platform::ToUtf16(platform::testing::kAgentUpgradeCode));
}

TEST_F(ManagerTest, TheInstalledStateIsDetectedAgainByTheCallsThatDetect) {
  InstallationManager manager;
  EXPECT_EQ(manager.GetInstalledFeatures(), 0);
  EXPECT_EQ(manager.GetInstalledVersionText(), u"");
  EXPECT_EQ(manager.GetInstalledProductCode(), u"");
  // Installed after the manager was made. One feature is absent and the other is local, so the
  // feature bits must hold the boot-media bit alone.
  Installed(kProductA, kOwnCode, u"18.0.5000", u"Brenmark Vaultkeep", true,
            {{u"HarborlineClient", INSTALLSTATE_ABSENT}, {u"Vestrun", INSTALLSTATE_LOCAL}});
  // This call has to come first: it detects, while the version and product code getters below
  // return what the last detection found.
  EXPECT_EQ(manager.GetInstalledFeatures(), kFeatureBootMedia);
  EXPECT_EQ(manager.GetInstalledVersionText(), u"18.0.5000");
  EXPECT_EQ(manager.GetInstalledProductCode(), kProductA);
  EXPECT_EQ(manager.GetDetector().GetState(), kStateInstalled);
}

TEST_F(ManagerTest, ChoicesPathsAndErrors) {
  // The current directory belongs to the whole process, so it is saved here and put back once the
  // path checks are done.
  const std::u16string previous = platform::CurrentDirectory();
  std::filesystem::create_directories(root() + "/drive_c/Setup");
  std::filesystem::create_directories(root() + "/drive_c/Elsewhere");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Setup"));
  InstallationManager manager;
  EXPECT_EQ(manager.GetCepAgreement(), kCepDeclined);
  EXPECT_EQ(manager.GetMode(), kModeInstall);
  manager.SetMode(9);  // stored as given
  EXPECT_EQ(manager.GetMode(), 9);
  manager.SetCepAgreement(kCepAgreed);
  EXPECT_EQ(manager.GetCepAgreement(), kCepAgreed);

  // The test program has no "/log:" switch: the default, fixed on first use.
  EXPECT_EQ(manager.GetMsiLogPath(), u"C:\\Setup\\QuillonHarborline.msi.txt");
  // Moving to another folder shows that the default log path was stored by the first call and is
  // not worked out again.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Elsewhere"));
  EXPECT_EQ(manager.GetMsiLogPath(), u"C:\\Setup\\QuillonHarborline.msi.txt");
  // The licence texts are the copies the resource copier makes in the
  // temporary folder, whatever the current folder is.
  EXPECT_EQ(manager.GetLicenseAgreementPath(), TempDir::Instance().GetPath() + u"license.rtf");
  EXPECT_EQ(manager.GetCepAgreementPath(), TempDir::Instance().GetPath() + u"qcep.rtf");
  // TempDir is one instance for the process; resetting it keeps the path used here from carrying
  // over into later tests.
  TempDir::ResetForTesting();
  ASSERT_TRUE(SetCurrentDirectoryW(previous.c_str()));

  EXPECT_TRUE(manager.GetErrors().empty());
  Common::Error first(0x1111111100000001, Common::MakeErrorCode(0x62, 2), u"first");
  manager.AddError(first);
  manager.AddError(Common::Error(0x1111111100000002, Common::MakeErrorCode(0x62, 11), u"second"));
  ASSERT_EQ(manager.GetErrors().size(), 2u);
  EXPECT_EQ(manager.GetErrors()[0].Node(), first.Node());  // the same record, shared
  EXPECT_EQ(manager.GetErrors()[1].GetCode(), Common::MakeErrorCode(0x62, 11));
  // GetErrors hands out the manager's own list, so clearing it through the reference empties the
  // manager.
  manager.GetErrors().clear();
  EXPECT_TRUE(manager.GetErrors().empty());
  EXPECT_EQ(&GetInstallationManager(), &GetInstallationManager());
}

TEST_F(ManagerTest, TheLogSwitchOfTheCommandLineNamesTheLog) {
  std::filesystem::create_directories(root() + "/drive_c/Work");
  // The probe as a program of the machine, its catalogue beside it.
  std::filesystem::create_directories(root() + "/drive_c/Tools");
  const std::filesystem::path built = INSTALLATION_MANAGER_PROBE_PATH;
  std::filesystem::create_symlink(built, root() + "/drive_c/Tools/Manager.exe");
  // The probe loads its message catalogue at start-up, so the catalogue is linked into the folder
  // the probe is run from.
  std::filesystem::create_symlink(built.parent_path() / "Palisor.msg", root() + "/drive_c/Tools/Palisor.msg");
  const std::u16string probe = u"C:\\Tools\\Manager.exe";
  struct Case {
    const char16_t* options;
    const char* log;
  };
  // The first row has a blank inside the quotes and a switch after them, so it shows that the
  // value ends at the closing quote and comes without the quotes. The last row has no switch and
  // falls back to the directory the process is started in.
  const Case cases[] = {
      {u" /log:\"C:\\Logs dir\\msi.txt\" /verbose", "C:\\Logs dir\\msi.txt"},
      {u" /log:C:\\msi.txt", "C:\\msi.txt"},
      {u" /verbose", "C:\\Work\\QuillonHarborline.msi.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // Without this a probe that wrote nothing could pass on the file left by the previous row.
    std::filesystem::remove(root() + "/drive_c/log.txt");
    // CreateProcessW may write to its command line buffer, so the line is a string of its own and
    // not a literal.
    std::u16string line = u"\"" + probe + u"\" C:\\log.txt" + c.options;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\Work", &si, &pi));
    // The exit code means something only once the process has ended, so the wait comes before it
    // is read.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed GetExitCodeProcess cannot look like success. The probe itself
    // returns 0 when its output was written, 1 when it was not, and 2 without a file argument.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(platform::testing::ReadHostFile(root() + "/drive_c/log.txt"), c.log);
  }
}

}  // namespace manager_test
}  // namespace
}  // namespace NorvaleInstaller
