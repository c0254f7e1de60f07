// Packages for the tests of merging merge modules, built with msibuild and
// gcab: a product (its own files in an embedded cabinet, one feature "Main"
// over INSTALLDIR, standard actions) and a module with its signature,
// component, directory, files in MergeModule.CABinet, a property, a custom
// action and actions placed by number and by base action. The test target
// defines GCAB_PATH and MSIBUILD_FOR_TESTS.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/msi/testing/msi_fixture.h"

namespace platform::testing {

using Rows = std::vector<std::vector<std::string>>;

inline std::string Idt(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    for (char c : line) text += c == '|' ? '\t' : c;
    text += '\n';
  }
  return text;
}

inline Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

inline const char kModuleId[] = "Widget_Mod.1A2B3C4D_0000_1111_2222_333344445555";
inline std::string Id(const std::string& name) { return name + "." + kModuleId; }

// C:\pkg\product.msi and C:\pkg\module.msi.
class MergePackagesTest : public MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    BuildPackage("product");
    ImportTables("product", {
        Idt({"Directory|Directory_Parent|DefaultDir", "s72|S72|l255", "Directory|Directory", "TARGETDIR||SourceDir",
             "ProgramFilesFolder|TARGETDIR|.", "INSTALLDIR|ProgramFilesFolder|Widget"}),
        Idt({"Feature|Feature_Parent|Title|Description|Display|Level|Directory_|Attributes",
             "s38|S38|L64|L255|I2|i2|S72|i2", "Feature|Feature", "Main||Main||1|1|INSTALLDIR|0"}),
        Idt({"Component|ComponentId|Directory_|Attributes|Condition|KeyPath", "s72|S38|s72|i2|S255|S72",
             "Component|Component", "Core|{10000000-0000-0000-0000-000000000001}|INSTALLDIR|0||core.txt"}),
        Idt({"Feature_|Component_", "s38|s72", "FeatureComponents|Feature_|Component_", "Main|Core"}),
        Idt({"File|Component_|FileName|FileSize|Version|Language|Attributes|Sequence", "s72|s72|l255|i4|S72|S20|I2|i2",
             "File|File", "core.txt|Core|core.txt|5|||512|1", "more.txt|Core|more.txt|5|||512|2"}),
        Idt({"DiskId|LastSequence|DiskPrompt|Cabinet|VolumeLabel|Source", "i2|i2|L64|S255|S32|S72", "Media|DiskId",
             "1|2||#data.cab||"}),
        Idt({"Property|Value", "s72|l0", "Property|Property", "ProductName|Widget", "ProductLanguage|1033",
             "ProductCode|{20000000-0000-0000-0000-000000000002}"}),
        Idt({"Action|Condition|Sequence", "s72|S255|I2", "InstallExecuteSequence|Action", "CostInitialize||800",
             "InstallFiles||4000", "InstallFinalize||6600"}),
    });
    AddCabinet("product", "data.cab", {{"core.txt", "core\n"}, {"more.txt", "more\n"}});

    BuildPackage("module");
    ImportTables("module", {
        Idt({"ModuleID|Language|Version", "s72|i2|s32", "ModuleSignature|ModuleID|Language",
             std::string(kModuleId) + "|1033|1.0.0"}),
        Idt({"Component|ModuleID|Language", "s72|s72|i2", "ModuleComponents|Component|ModuleID|Language",
             Id("ModComp") + "|" + kModuleId + "|1033"}),
        Idt({"Directory|Directory_Parent|DefaultDir", "s72|S72|l255", "Directory|Directory", "TARGETDIR||SourceDir",
             Id("ModDir") + "|TARGETDIR|Shared"}),
        Idt({"Component|ComponentId|Directory_|Attributes|Condition|KeyPath", "s72|S38|s72|i2|S255|S72",
             "Component|Component",
             Id("ModComp") + "|{30000000-0000-0000-0000-000000000003}|" + Id("ModDir") + "|0||" + Id("lib.txt")}),
        Idt({"File|Component_|FileName|FileSize|Version|Language|Attributes|Sequence", "s72|s72|l255|i4|S72|S20|I2|i2",
             "File|File", Id("lib.txt") + "|" + Id("ModComp") + "|lib.txt|4|||512|1",
             Id("data.bin") + "|" + Id("ModComp") + "|data.bin|3|||512|2"}),
        Idt({"Property|Value", "s72|l0", "Property|Property", "ProductName|Widget", "ModProp|on"}),
        Idt({"Action|Type|Source|Target", "s72|i2|S72|S255", "CustomAction|Action",
             Id("SetUp") + "|51|ModProp|done"}),
        Idt({"Action|Sequence|BaseAction|After|Condition", "s72|I2|S72|I2|S255",
             "ModuleInstallExecuteSequence|Action", Id("SetUp") + "||InstallFiles|1|NOT Installed",
             "InstallFiles|4000|||", Id("Early") + "|100|||"}),
    });
    AddCabinet("module", "MergeModule.CABinet", {{Id("lib.txt"), "lib\n"}, {Id("data.bin"), "bin"}});
  }

  // A cabinet made with gcab from the files, in that order, as a stream.
  void AddCabinet(const std::string& package, const std::string& stream,
                  const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string folder = root() + "/cab-" + package;
    std::filesystem::create_directories(folder);
    std::string names;
    for (const auto& [name, content] : files) {
      WriteHostFile(folder + "/" + name, content);
      names += " " + Quote(name);
    }
    Run("cd " + Quote(folder) + " && " + GCAB_PATH + " -c -z " + Quote(folder + ".cab") + names);
    Run(std::string(MSIBUILD_FOR_TESTS) + " " + Quote(PackageHostPath(package)) + " -a " + Quote(stream) + " " +
        Quote(folder + ".cab"));
  }
  Rows Table(const std::string& name) { return Sorted(ExportRows(ExportTable("product", name))); }
};

}  // namespace platform::testing
