// Test fixture for code that reads Palisor's resource package: a ".dat"
// archive (made with Info-ZIP zip) beside a program path of the test's own,
// holding the package information file and "resource.xml", and the
// installed products the detector asks Windows Installer about.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/utf.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/testing/install_fixture.h"
#include "platform/win32/modules/module.h"
#include "startup/resource_package.h"
#include "startup/resource_xml.h"

namespace NorvaleInstaller::testing {

// The keyed strings the engine reads, as the shipped "resource.xml" has them.
inline constexpr const char* kResourceXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n"
    "  <string name=\"ob_notify_substitute_key\">VaultkeepNotify</string>\n"
    "  <string name=\"norvale_installer_msi_package_name\">QuillonHarborlineOEM.msi</string>\n"
    "  <string name=\"harborline_feature\">HarborlineClient</string>\n"
    "  <string name=\"media_feature\">Vestrun</string>\n"
    "  <string name=\"registry_settings\">Software\\Brenmark\\Vaultkeep\\Settings</string>\n"
    "  <string name=\"main_exe_path\">MainExePath</string>\n"
    "  <string name=\"online_backup_feature\">OnlineBackup</string>\n"
    "  <string name=\"monitor_run_name\">VaultkeepMonitor.exe</string>\n"
    "  <string name=\"corlith_monitor_run_name\">QuillonCorlithMonitor</string>\n"
    "</resource>\n";

class PackagedRulesTest : public platform::testing::AgentPackageTest {
 protected:
  void SetUp() override {
    AgentPackageTest::SetUp();
    app_ = root() + "/drive_c/Palisor";
    std::filesystem::create_directories(app_);
    platform::SetProgramPathForTesting(app_ + "/Palisor.exe");
    Forget();
  }
  void TearDown() override {
    platform::SetProgramPathForTesting("");
    Forget();
    AgentPackageTest::TearDown();
  }

  // Palisor.dat with these members (name, content), "resource.xml" added.
  void PackResources(std::vector<std::pair<std::string, std::string>> members,
                     const std::string& resource_xml = kResourceXml) {
    members.emplace_back("resource.xml", resource_xml);
    const std::string staging = root() + "/staging";
    std::filesystem::remove_all(staging);
    std::filesystem::create_directories(staging);
    std::string names;
    for (const auto& [name, content] : members) {
      WriteHostFile(staging + "/" + name, content);
      names += " '" + name + "'";
    }
    std::filesystem::remove(app_ + "/Palisor.dat");
    ASSERT_EQ(std::system(("cd '" + staging + "' && " ZIP_PATH " -q -X '" + app_ + "/Palisor.dat'" + names).c_str()), 0);
    Forget();
  }

  // Records an installed product of the simulated machine.
  static void Installed(const std::u16string& code, const std::u16string& upgrade_code, const std::u16string& version,
                        const std::u16string& name = u"Brenmark Vaultkeep", bool per_machine = true,
                        std::vector<platform::msi::InstalledFeature> features = {}) {
    platform::msi::InstalledProduct p;
    p.product_code = code;
    p.upgrade_code = upgrade_code;
    p.name = name;
    p.version = version;
    p.local_package = u"C:\\Windows\\Installer\\" + code.substr(1, 8) + u".msi";
    p.per_machine = per_machine;
    p.features = std::move(features);
    ASSERT_EQ(platform::msi::RegisterInstalledProduct(p), 0u);
  }

  std::string app_;

 private:
  static void Forget() {
    ResetResourcePackageForTesting();
    ResourceXml::ResetForTesting();
  }
};

}  // namespace NorvaleInstaller::testing
