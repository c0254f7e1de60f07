// The agent's package and the files of the simulated install, for tests.
#include "platform/msi/testing/install_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"

namespace platform::testing {

namespace fs = std::filesystem;

std::string AgentPackageTest::Idt(const std::string& columns, const std::string& types, const std::string& keys,
                                  const std::vector<std::string>& rows) {
  std::string text = columns + "\r\n" + types + "\r\n" + keys + "\r\n";
  for (const auto& r : rows) text += r + "\r\n";
  return text;
}

std::u16string AgentPackageTest::Package(const std::string& name, const std::string& code, const std::string& version,
                                         const std::string& content_tag, bool upgrade, const Extras& extras) {
  std::string dir = root() + "/cab-" + name;
  fs::create_directories(dir);
  if (extras.main_exe.empty()) {
    std::ofstream(dir + "/main.exe") << "main program " << content_tag;
  } else {
    std::ofstream(dir + "/main.exe", std::ios::binary) << extras.main_exe;
  }
  std::ofstream(dir + "/readme.txt") << "read me " << content_tag;
  std::ofstream(dir + "/extra.dat") << "extra data " << content_tag;
  Run("cd " + Quote(dir) + " && " + GCAB_PATH + " -c data.cab main.exe readme.txt extra.dat");
  std::vector<std::string> tables = {
      Idt("Property\tValue", "s72\tl0", "Property\tProperty",
          {"ProductCode\t" + code, "ProductName\tBackup Agent", "ProductVersion\t" + version,
           "UpgradeCode\t" + std::string(kAgentUpgradeCode), "Manufacturer\tMaker", "ProductLanguage\t1033",
           "ALLUSERS\t1", "ProductID\t12345-OEM"}),
      Idt("Directory\tDirectory_Parent\tDefaultDir", "s72\tS72\tl255", "Directory\tDirectory",
          {"TARGETDIR\t\tSourceDir", "ProgramFilesFolder\tTARGETDIR\t.", "INSTALLDIR\tProgramFilesFolder\tAGENT|Agent"}),
      Idt("Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
          "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature\tFeature",
          !extras.feature_rows.empty()
              ? extras.feature_rows
              : std::vector<std::string>{"Main\t\tMain\t\t1\t1\tINSTALLDIR\t0", "Docs\t\tDocs\t\t2\t1\tINSTALLDIR\t0",
                                         "Extras\t\tExtras\t\t3\t3\tINSTALLDIR\t0"}),
      Idt("Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath", "s72\tS38\ts72\ti2\tS255\tS72",
          "Component\tComponent",
          !extras.component_rows.empty()
              ? extras.component_rows
              : std::vector<std::string>{
                    "MainComp\t{C1000000-0000-4000-8000-000000000001}\tINSTALLDIR\t0\t\tmain.exe",
                    "DocsComp\t{C2000000-0000-4000-8000-000000000002}\tINSTALLDIR\t0\t\treadme.txt",
                    "ExtrasComp\t{C3000000-0000-4000-8000-000000000003}\tINSTALLDIR\t0\t\textra.dat"}),
      Idt("Feature_\tComponent_", "s38\ts72", "FeatureComponents\tFeature_\tComponent_",
          {"Main\tMainComp", "Docs\tDocsComp", "Extras\tExtrasComp"}),
      Idt("File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence",
          "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti2", "File\tFile",
          {"main.exe\tMainComp\tmain.exe\t20\t" + extras.main_version + "\t\t0\t1", "readme.txt\tDocsComp\treadme.txt\t15\t\t\t0\t2",
           "extra.dat\tExtrasComp\textra.dat\t17\t\t\t0\t3"}),
      Idt("DiskId\tLastSequence\tDiskPrompt\tCabinet\tVolumeLabel\tSource", "i2\ti2\tL64\tS255\tS32\tS72",
          "Media\tDiskId", {"1\t3\t\t#data.cab\t\t"}),
      Idt("Registry\tRoot\tKey\tName\tValue\tComponent_", "s72\ti2\tl255\tL255\tL0\ts72", "Registry\tRegistry",
          {"RegVersion\t2\tSoftware\\Maker\\Agent\tVersion\t[ProductVersion]\tMainComp",
           "RegFolder\t2\tSoftware\\Maker\\Agent\tFolder\t[INSTALLDIR]\tMainComp",
           "RegDocs\t2\tSoftware\\Maker\\Agent\\Docs\tCount\t#3\tDocsComp"}),
      Idt("Action\tCondition\tSequence", "s72\tS255\tI2", "InstallExecuteSequence\tAction",
          {"FindRelatedProducts\t\t25", "CostInitialize\t\t800", "FileCost\t\t900", "CostFinalize\t\t1000",
           "InstallValidate\t\t1400", "InstallInitialize\t\t1500", "RemoveExistingProducts\tOLDPRODUCTS\t1510",
           "ProcessComponents\t\t1600", "RemoveRegistryValues\t\t2600", "RemoveFiles\t\t3500",
           "InstallFiles\tNOT REMOVE~=\"ALL\"\t4000", "WriteRegistryValues\tNOT REMOVE~=\"ALL\"\t5000",
           "RegisterProduct\t\t6100", "PublishFeatures\t\t6300", "PublishProduct\t\t6400",
           "InstallFinalize\t\t6600"}),
  };
  tables.back().append([&] {
    std::string more;
    for (const auto& row : extras.actions) more += row + "\r\n";
    return more;
  }());
  std::vector<std::string> upgrade_rows = extras.upgrade_rows;
  if (upgrade) upgrade_rows.push_back(std::string(kAgentUpgradeCode) + "\t1.0.0\t" + version + "\t\t256\t\tOLDPRODUCTS");
  if (!upgrade_rows.empty()) {
    tables.push_back(Idt("UpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\tRemove\tActionProperty",
                         "s38\tS20\tS20\tS255\ti4\tS255\ts72", "Upgrade\tUpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes",
                         upgrade_rows));
  }
  std::u16string path = BuildPackage(name);
  ImportTables(name, tables);
  Run("cd " + Quote(dir) + " && " + MSIBUILD_PATH + " " + Quote(PackageHostPath(name)) + " -a data.cab data.cab");
  return path;
}

std::string AgentPackageTest::HostOf(const std::u16string& windows) const {
  std::string path = ToUtf8(windows);
  std::string host = root() + "/drive_c/" + path.substr(3);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

std::string AgentPackageTest::FileText(const std::u16string& windows) const {
  std::ifstream in(HostOf(windows), std::ios::binary);
  if (!in) return "<none>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string AgentPackageTest::RegText(const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) {
    return "<none>";
  }
  BYTE data[512] = {};
  DWORD size = sizeof data, type = 0;
  LSTATUS s = RegQueryValueExW(k, name, nullptr, &type, data, &size);
  RegCloseKey(k);
  if (s != ERROR_SUCCESS) return "<none>";
  if (type == REG_DWORD) return "#" + std::to_string(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
  std::u16string text;
  for (DWORD i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  while (!text.empty() && text.back() == 0) text.pop_back();
  return ToUtf8(text);
}

void AgentPackageTest::WriteScenario(const std::string& text) const {
  fs::create_directories(root() + "/msi");
  std::ofstream(root() + "/msi/scenario", std::ios::trunc) << text;
}

}  // namespace platform::testing
