// The assembly kind's own lists over a package built with msibuild: its files
// without the assembly's manifest and application files, and its
// MsiAssemblyName rows, both as msiinfo exports the tables.
#include "msi/tables/msi_assembly_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "msi/tables/msi_assembly.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

std::string Component(const std::string& key, const std::string& key_path) {
  return "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath`) VALUES ('" +
         key + "', '{00000000-0000-0000-0000-00000000" + std::to_string(1000 + key.size()) + "}', 'TARGETDIR', 0, '" +
         key_path + "')";
}
std::string File(const std::string& key, const std::string& component, int sequence) {
  return "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Sequence`) VALUES ('" + key + "', '" +
         component + "', '" + key + "', 10, " + std::to_string(sequence) + ")";
}
std::string Name(const std::string& component, const std::string& name, const std::string& value) {
  return "INSERT INTO `MsiAssemblyName` (`Component_`, `Name`, `Value`) VALUES ('" + component + "', '" + name +
         "', '" + value + "')";
}

const std::vector<std::string> kPackage = {
    Msi::testing::kPropertyTable,
    Msi::testing::kComponentTable,
    Component("Asm", "asm.manifest"),
    Component("NetAsm", "net.dll"),
    Component("Lost", "lost.dll"),
    Component("App", "app.exe"),
    Msi::testing::kFileTable,
    File("asm.manifest", "Asm", 1),
    File("asm.dll", "Asm", 2),
    File("host.exe", "Asm", 3),
    File("asm.cat", "Asm", 4),
    File("net.dll", "NetAsm", 5),
    File("net.pdb", "NetAsm", 6),
    File("lost.dll", "Lost", 7),
    File("lost.txt", "Lost", 8),
    File("app.exe", "App", 9),
    "CREATE TABLE `MsiAssembly` (`Component_` CHAR(72) NOT NULL, `Feature_` CHAR(38) NOT NULL, `File_Manifest` "
    "CHAR(255), `File_Application` CHAR(255), `Attributes` SHORT PRIMARY KEY `Component_`)",
    // A Win32 assembly with both files among its own, a .NET one with
    // neither, and one whose manifest names no File row.
    "INSERT INTO `MsiAssembly` (`Component_`, `Feature_`, `File_Manifest`, `File_Application`, `Attributes`) "
    "VALUES ('Asm', 'Main', 'asm.manifest', 'host.exe', 1)",
    "INSERT INTO `MsiAssembly` (`Component_`, `Feature_`, `Attributes`) VALUES ('NetAsm', 'Main', 0)",
    "INSERT INTO `MsiAssembly` (`Component_`, `Feature_`, `File_Manifest`, `File_Application`) "
    "VALUES ('Lost', 'Main', 'gone.manifest', 'lost.dll')",
    "CREATE TABLE `MsiAssemblyName` (`Component_` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, `Value` CHAR(255) "
    "NOT NULL PRIMARY KEY `Component_`, `Name`)",
    Name("Asm", "name", "Widget.Core"),
    Name("Asm", "Name", "Upper"),
    Name("Asm", "version", "1.0.0.0"),
    Name("Asm", "publicKeyToken", "0123456789abcdef"),
    Name("NetAsm", "name", "Widget.Net"),
    Name("App", "name", "Stray"),
};

using Rows = std::vector<std::vector<std::string>>;

std::string Narrow(const std::u16string& text) { return platform::ToUtf8(text); }

class AssemblyComponentListsTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", kPackage);
    package_ = Msi::MsiPackage::Create(path_, true);
  }
  Msi::IMsiAssemblyComponent* Assembly(const std::u16string& key) {
    return dynamic_cast<Msi::IMsiAssemblyComponent*>(package_->GetComponent(key));
  }
  std::u16string path_;
  std::unique_ptr<Msi::MsiPackage> package_;
};

TEST_F(AssemblyComponentListsTest, FilesLeaveOutTheManifestAndTheApplicationFile) {
  Rows files = ExportRows(ExportTable("p", "File"));
  Rows assemblies = ExportRows(ExportTable("p", "MsiAssembly"));
  std::set<std::string> file_keys;
  for (const auto& row : files) file_keys.insert(row[0]);
  for (const auto& assembly : assemblies) {
    SCOPED_TRACE(assembly[0]);
    // The export's files of the component, without the manifest and the
    // application file where those name File rows.
    std::vector<std::string> expected;
    for (const auto& row : files) {
      if (row[1] != assembly[0]) continue;
      bool skipped = false;
      for (const std::string& named : {assembly[2], assembly[3]}) {
        if (file_keys.count(named) != 0 && named == row[0]) skipped = true;
      }
      if (!skipped) expected.push_back(row[0]);
    }
    Msi::IMsiAssemblyComponent* component = Assembly(platform::ToUtf16(assembly[0]));
    ASSERT_NE(component, nullptr);
    std::vector<std::string> listed;
    for (auto it = component->Files(); it->IsValid(); it->Next()) {
      ASSERT_NE(it->Current(), nullptr);
      listed.push_back(Narrow(it->Current()->File()));
    }
    EXPECT_EQ(listed, expected);
  }
  // Spelt out for the fixture, so a checker fault cannot hide one.
  std::vector<std::string> asm_files;
  for (auto it = Assembly(u"Asm")->Files(); it->IsValid(); it->Next()) asm_files.push_back(Narrow(it->Current()->File()));
  EXPECT_EQ(std::set<std::string>(asm_files.begin(), asm_files.end()), (std::set<std::string>{"asm.dll", "asm.cat"}));

  // A file component lists every file of its own.
  Msi::MsiComponent* app = package_->GetComponent(u"App");
  ASSERT_EQ(Assembly(u"App"), nullptr);
  auto it = app->Files();
  ASSERT_TRUE(it->IsValid());
  EXPECT_EQ(it->Current()->File(), u"app.exe");
}

TEST_F(AssemblyComponentListsTest, AssemblyNamesAreTheComponentsRows) {
  Rows names = ExportRows(ExportTable("p", "MsiAssemblyName"));
  for (const char16_t* key : {u"Asm", u"NetAsm", u"Lost"}) {
    SCOPED_TRACE(Narrow(key));
    Msi::IMsiAssemblyComponent* component = Assembly(key);
    ASSERT_NE(component, nullptr);
    Rows expected;
    for (const auto& row : names) {
      if (row[0] == Narrow(key)) expected.push_back(row);
    }
    Rows listed;
    for (auto it = component->AssemblyNames(); it->IsValid(); it->Next()) {
      Msi::IMsiAssemblyName* name = it->Current();
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->Component(), component);
      listed.push_back({Narrow(key), Narrow(name->Name()), Narrow(name->Value())});
    }
    EXPECT_EQ(listed, expected);
  }

  // Names compare exactly: case and length.
  struct Case {
    const char16_t* component;
    const char16_t* name;
    const char* value;
  };
  const Case cases[] = {
      {u"Asm", u"name", "Widget.Core"}, {u"Asm", u"Name", "Upper"},       {u"Asm", u"NAME", nullptr},
      {u"Asm", u"nam", nullptr},        {u"Asm", u"names", nullptr},      {u"Asm", u"", nullptr},
      {u"NetAsm", u"name", "Widget.Net"}, {u"NetAsm", u"version", nullptr}, {u"Lost", u"name", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.component) + "/" + Narrow(c.name));
    Msi::IMsiAssemblyComponent* component = Assembly(c.component);
    Msi::IMsiAssemblyName* found = component->FindAssemblyName(c.name);
    EXPECT_EQ(found == nullptr ? std::string("(none)") : Narrow(found->Value()), c.value ? c.value : "(none)");
    const Msi::IMsiAssemblyComponent* read_only = component;
    EXPECT_EQ(read_only->FindAssemblyName(c.name), found);
  }
}

TEST_F(AssemblyComponentListsTest, ARowOfAComponentOfAnotherKindHasNoComponent) {
  // App is a file component: its row, read by the child loader, names a
  // component that is no assembly component.
  std::vector<std::u16string> keys;
  package_->LoadChildren<Msi::MsiAssemblyName>(Msi::MsiAssemblyName::kComponent, u"App", keys);
  ASSERT_EQ(keys.size(), 1u);
  Msi::MsiAssemblyName* stray = package_->GetAssemblyName(keys[0]);
  ASSERT_NE(stray, nullptr);
  EXPECT_EQ(stray->Value(), u"Stray");
  EXPECT_EQ(stray->Component(), nullptr);
  Msi::MsiAssemblyName unowned(package_.get());
  EXPECT_EQ(unowned.Component(), nullptr);
}

}  // namespace
