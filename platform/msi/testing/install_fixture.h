// Test fixture for code over the simulated install: the agent's package,
// built with msibuild and gcab, its files on the simulated drive and the
// scenario file.
//
//   class UiTest : public platform::testing::AgentPackageTest {};
//   TEST_F(UiTest, Installs) {
//     std::u16string package = Package("agent1", "{A1000000-...}", "1.0.0", "v1");
//     WriteScenario("warning Disk is nearly full.\n");
//     EXPECT_EQ(MsiInstallProductW(package.c_str(), u""), ERROR_SUCCESS);
//     EXPECT_EQ(FileText(std::u16string(kAgentFolder) + u"main.exe"), "main program v1");
//   }
#pragma once

#include <string>
#include <vector>

#include "platform/msi/testing/msi_fixture.h"

namespace platform::testing {

inline constexpr const char* kAgentUpgradeCode = "{5D1C3B2A-0F9E-4D8C-B7A6-958473625140}";
// Where the agent's files go.
inline constexpr const char16_t* kAgentFolder = u"C:\\Program Files (x86)\\Agent\\";

class AgentPackageTest : public MsiTest {
 protected:
  // What a test changes of the agent's package.
  struct Extras {
    std::string main_exe;      // main.exe's bytes; empty: a text with the content tag
    std::string main_version;  // main.exe's Version column
    std::vector<std::string> upgrade_rows;  // more Upgrade rows, .idt text
    std::vector<std::string> actions;       // more InstallExecuteSequence rows
    // Feature and Component rows (.idt text) in place of the three of each
    // described below, which they may rearrange (parents, levels,
    // conditions, attributes); FeatureComponents and File stay.
    std::vector<std::string> feature_rows;
    std::vector<std::string> component_rows;
  };

  // An .idt text: column names, types and keys, then the rows.
  static std::string Idt(const std::string& columns, const std::string& types, const std::string& keys,
                         const std::vector<std::string>& rows);

  // C:\pkg\<name>.msi, a package of the agent: features Main, Docs (both
  // installed by default) and Extras (level 3), each with one file, and
  // Main and Docs with a registry value; `upgrade` adds an Upgrade row
  // removing versions from 1.0 up to (not including) its own.
  std::u16string Package(const std::string& name, const std::string& code, const std::string& version,
                         const std::string& content_tag, bool upgrade = false, const Extras& extras = {});

  // The host path of a C: path, and the file's content ("<none>" when missing).
  std::string HostOf(const std::u16string& windows) const;
  std::string FileText(const std::u16string& windows) const;
  // A string or DWORD ("#n") value of HKLM in the 32-bit view, or "<none>".
  static std::string RegText(const std::u16string& key, const char16_t* name);
  // The machine's scenario file.
  void WriteScenario(const std::string& text) const;
};

}  // namespace platform::testing
