// MsiAssembly and IsolatedComponent rows of a package built with msibuild:
// read when the package opens, as msiinfo exports them, the rows they name
// found through the package, and written back as they stand.
#include "msi/tables/msi_assembly.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_isolated_component.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

std::string Component(const std::string& key, int attributes, const std::string& key_path) {
  return "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath`) VALUES ('" +
         key + "', '{00000000-0000-0000-0000-0000000000" + std::to_string(10 + attributes) + "}', 'TARGETDIR', " +
         std::to_string(attributes) + ", '" + key_path + "')";
}
std::string File(const std::string& key, const std::string& component, int sequence) {
  return "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Sequence`) VALUES ('" + key + "', '" +
         component + "', '" + key + "', 100, " + std::to_string(sequence) + ")";
}

const std::vector<std::string> kPackage = {
    Msi::testing::kPropertyTable,
    Msi::testing::kDirectoryTable,
    "INSERT INTO `Directory` (`Directory`, `DefaultDir`) VALUES ('TARGETDIR', 'SourceDir')",
    Msi::testing::kFeatureTable,
    "INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Level`, `Attributes`) VALUES ('Main', '', 1, 0)",
    "INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Level`, `Attributes`) VALUES ('Sub', 'Main', 1, 0)",
    Msi::testing::kComponentTable,
    Component("Shared", 0, "shared.dll"),
    Component("App", 0, "app.exe"),
    Component("Reg", 4, "RegKey"),
    Component("Asm", 0, "asm.manifest"),
    Component("NetAsm", 0, "net.dll"),
    Msi::testing::kFileTable,
    File("shared.dll", "Shared", 1),
    File("app.exe", "App", 2),
    File("asm.manifest", "Asm", 3),
    File("net.dll", "NetAsm", 4),
    "CREATE TABLE `MsiAssembly` (`Component_` CHAR(72) NOT NULL, `Feature_` CHAR(38) NOT NULL, `File_Manifest` "
    "CHAR(255), `File_Application` CHAR(255), `Attributes` SHORT PRIMARY KEY `Component_`)",
    "INSERT INTO `MsiAssembly` (`Component_`, `Feature_`, `File_Manifest`, `File_Application`, `Attributes`) "
    "VALUES ('Asm', 'Main', 'asm.manifest', 'app.exe', 1)",
    "INSERT INTO `MsiAssembly` (`Component_`, `Feature_`, `Attributes`) VALUES ('NetAsm', 'Sub', 0)",
    "INSERT INTO `MsiAssembly` (`Component_`, `Feature_`, `File_Manifest`) VALUES ('Ghost', 'Gone', 'gone.dll')",
    "CREATE TABLE `IsolatedComponent` (`Component_Shared` CHAR(72) NOT NULL, `Component_Application` CHAR(72) "
    "NOT NULL PRIMARY KEY `Component_Shared`, `Component_Application`)",
    "INSERT INTO `IsolatedComponent` (`Component_Shared`, `Component_Application`) VALUES ('Shared', 'App')",
    "INSERT INTO `IsolatedComponent` (`Component_Shared`, `Component_Application`) VALUES ('Reg', 'App')",
    "INSERT INTO `IsolatedComponent` (`Component_Shared`, `Component_Application`) VALUES ('Missing', 'Asm')",
};

using Rows = std::vector<std::vector<std::string>>;

std::string Narrow(const std::u16string& text) { return platform::ToUtf8(text); }

std::string FileKey(Msi::MsiFile* file) { return file == nullptr ? "(none)" : Narrow(file->File()); }

class AssemblyRowsTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", kPackage);
  }
  std::u16string path_;
};

TEST_F(AssemblyRowsTest, AssembliesAreReadAtOpenAsTheExportShowsThem) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Rows exported = ExportRows(ExportTable("p", "MsiAssembly"));
  ASSERT_EQ(exported.size(), 3u);
  {
    // Found without a read; an empty file key looks nothing up.
    platform::ScopedFault no_views("MsiDatabaseOpenViewW", ERROR_INVALID_HANDLE, {.persistent = true});
    for (const auto& row : exported) {
      SCOPED_TRACE(row[0]);
      Msi::MsiAssembly* assembly = package->FindAssembly(platform::ToUtf16(row[0]));
      ASSERT_NE(assembly, nullptr);
      EXPECT_EQ((std::vector<std::string>{Narrow(assembly->ComponentKey()), Narrow(assembly->FeatureKey()),
                                          Narrow(assembly->ManifestFileKey()), Narrow(assembly->ApplicationFileKey())}),
                (std::vector<std::string>{row[0], row[1], row[2], row[3]}));
    }
    Msi::MsiAssembly* net = package->FindAssembly(u"NetAsm");
    EXPECT_EQ(net->ManifestFile(), nullptr);
    EXPECT_EQ(net->ApplicationFile(), nullptr);
    EXPECT_EQ(package->FindAssembly(u"Shared"), nullptr);
  }

  struct Case {
    const char16_t* component;
    bool win32;
    const char* feature;
    const char* manifest;
    const char* application;
    bool has_component;
  };
  const Case cases[] = {
      {u"Asm", true, "Main", "asm.manifest", "app.exe", true},
      {u"NetAsm", false, "Sub", "(none)", "(none)", true},  // a nested feature
      // A null attribute reads as 0; rows the package lacks give null.
      {u"Ghost", false, "(none)", "(none)", "(none)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.component));
    Msi::MsiAssembly* assembly = package->FindAssembly(c.component);
    ASSERT_NE(assembly, nullptr);
    EXPECT_EQ(assembly->IsWin32Assembly(), c.win32);
    EXPECT_EQ(assembly->Feature() == nullptr ? "(none)" : Narrow(assembly->Feature()->Feature()), c.feature);
    EXPECT_EQ(FileKey(assembly->ManifestFile()), c.manifest);
    EXPECT_EQ(FileKey(assembly->ApplicationFile()), c.application);
    Msi::IMsiAssemblyComponent* component = assembly->Component();
    EXPECT_EQ(component != nullptr, c.has_component);
    // The component is of the assembly kind because the package knows its
    // assembly, and it knows the same row object.
    if (component != nullptr) {
      EXPECT_EQ(component->Assembly(), assembly);
    }
  }
}

TEST_F(AssemblyRowsTest, IsolatedComponentsAreReadAtOpenAsTheExportShowsThem) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Rows listed;
  std::vector<Msi::IMsiIsolatedComponent*> rows;
  {
    platform::ScopedFault no_views("MsiDatabaseOpenViewW", ERROR_INVALID_HANDLE, {.persistent = true});
    for (auto it = package->IsolatedComponents(); it->IsValid(); it->Next()) {
      auto* row = dynamic_cast<Msi::MsiIsolatedComponent*>(it->Current());
      ASSERT_NE(row, nullptr);
      listed.push_back({Narrow(row->SharedKey()), Narrow(row->ApplicationKey())});
      rows.push_back(row);
    }
  }
  EXPECT_EQ(listed, ExportRows(ExportTable("p", "IsolatedComponent")));

  auto key_path = [](Msi::IMsiFileComponent* component) {
    return component == nullptr ? std::string("(none)") : FileKey(component->KeyPath());
  };
  std::map<std::string, std::pair<std::string, std::string>> found;
  for (Msi::IMsiIsolatedComponent* row : rows) {
    auto* isolated = dynamic_cast<Msi::MsiIsolatedComponent*>(row);
    found[Narrow(isolated->SharedKey())] = {key_path(row->ComponentShared()), key_path(row->ComponentApplication())};
  }
  // A registry component is no file component; a missing one is none; an
  // assembly component is a file component too.
  EXPECT_EQ(found, (std::map<std::string, std::pair<std::string, std::string>>{
                       {"Shared", {"shared.dll", "app.exe"}},
                       {"Reg", {"(none)", "app.exe"}},
                       {"Missing", {"(none)", "asm.manifest"}},
                   }));
  EXPECT_EQ(rows[0]->ComponentShared(), rows[0]->ComponentShared());
}

TEST_F(AssemblyRowsTest, RowsAreWrittenBackAsTheyStand) {
  auto before = DumpPackage("p");
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    for (const char16_t* key : {u"Asm", u"NetAsm", u"Ghost"}) package->FindAssembly(key)->Register();
    for (auto it = package->IsolatedComponents(); it->IsValid(); it->Next()) {
      dynamic_cast<Msi::MsiIsolatedComponent*>(it->Current())->Register();
    }
    package->Commit();
  }
  EXPECT_EQ(DumpPackage("p"), before);
}

TEST_F(AssemblyRowsTest, PackagesWithoutTheTablesHaveNone) {
  std::u16string bare = BuildPackage("bare", {kPackage[0]});
  auto before = DumpPackage("bare");
  {
    auto package = Msi::MsiPackage::Create(bare, false);
    EXPECT_FALSE(package->IsolatedComponents()->IsValid());
    EXPECT_EQ(package->FindAssembly(u"Asm"), nullptr);
    package->Commit();
  }
  EXPECT_EQ(DumpPackage("bare"), before);
}

TEST(IsolatedComponentKeyTest, TheKeyWaitsForBothComponents) {
  Msi::MsiIsolatedComponent row(nullptr);
  EXPECT_EQ(row.Key(), u"");
  Msi::MsiAssembly assembly(nullptr);
  EXPECT_EQ(assembly.Key(), u"");
  EXPECT_FALSE(assembly.IsWin32Assembly());
  EXPECT_EQ(assembly.Feature(), nullptr);
}

}  // namespace
