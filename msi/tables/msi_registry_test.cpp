// Registry rows and the two component kinds whose key path is a row of a
// child table (registry values and ODBC data sources), over packages built
// with msibuild: roots as read and written, the key-path rows the kinds
// cache, authoring through a feature read back with msiinfo, a row that
// names its component once, and data sources that go with their component.
#include "msi/tables/msi_registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_odbc_data_source.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

using Msi::testing::CodeOf;

std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string Component(const std::string& key, int attributes, const std::string& key_path) {
  return "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath`) VALUES ('" +
         key + "', '{11111111-1111-1111-1111-111111111111}', 'APPDIR', " + std::to_string(attributes) + ", '" +
         key_path + "')";
}

// Registry components with and without their key-path row, ODBC components
// likewise; the Registry rows carry roots the row knows and two it does not
// (-1 and 7).
const std::vector<std::string> kTables = {
    Msi::testing::kPropertyTable,
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('Hex', '#x')",
    Msi::testing::kDirectoryTable,
    "INSERT INTO `Directory` (`Directory`, `DefaultDir`) VALUES ('TARGETDIR', 'SourceDir')",
    "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('APPDIR', 'TARGETDIR', 'App')",
    Msi::testing::kFeatureTable,
    "INSERT INTO `Feature` (`Feature`, `Title`, `Display`, `Level`, `Directory_`, `Attributes`) "
    "VALUES ('Main', 'Main', 1, 1, 'APPDIR', 0)",
    Msi::testing::kComponentTable,
    Msi::testing::kFeatureComponentsTable,
    Component("RegMain", 4, "Version"),
    Component("RegLost", 4, "Gone"),
    Component("Odbc", 36, "Sales"),
    Component("OdbcLost", 32, "Nowhere"),
};

const std::string kRegistryIdt =
    "Registry\tRoot\tKey\tName\tValue\tComponent_\n"
    "s72\ti2\tl255\tL255\tL0\tS72\n"
    "Registry\tRegistry\n"
    "Version\t2\tSoftware\\Widget\tVersion\t#1\tRegMain\n"
    "Classes\t0\tWidget.Document\t\tWidget\tRegMain\n"
    "User\t1\tSoftware\\Widget\tUser\tme\tRegMain\n"
    "Users\t3\t.DEFAULT\\Widget\tAll\tyes\tRegMain\n"
    "Either\t-1\tSoftware\\Widget\tMode\tfast\tRegMain\n"
    "Odd\t7\tSoftware\\Widget\tOdd\todd\tRegMain\n";

const std::string kDataSourceIdt =
    "DataSource\tComponent_\tDescription\tDriverDescription\tRegistration\n"
    "s72\ts72\ts255\ts255\ti2\n"
    "ODBCDataSource\tDataSource\n"
    "Sales\tOdbc\tSales figures\tWidget Driver\t0\n";

class MsiRegistryTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("reg", kTables);
    ImportTables("reg", {kRegistryIdt, kDataSourceIdt});
  }

  std::u16string path_;
};

TEST_F(MsiRegistryTest, RootsReadAsTheRowKnowsThemAndWriteBackAsTheColumnHoldsThem) {
  auto package = Msi::MsiPackage::Create(path_, true);
  struct Case {
    const char16_t* key;
    std::int32_t root;
    const char16_t* written;
  };
  const Case cases[] = {
      {u"Classes", 0, u"0"}, {u"User", 1, u"1"},    {u"Version", 2, u"2"},
      {u"Users", 3, u"3"},   {u"Either", 4, u"-1"}, {u"Odd", 4, u"-1"},
  };
  Msi::MsiTable& table = package->Database().GetTable(u"Registry");
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.key));
    Msi::MsiRegistry* row = package->GetRegistry(c.key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Root(), c.root);
    EXPECT_FALSE(row->IsRegistered());
    Msi::MsiRow* written = table.NewRow();
    row->WriteRow(*written);
    EXPECT_EQ(written->Value(u"Root"), c.written);
    EXPECT_EQ(written->Value(u"Registry"), c.key);
  }
  Msi::MsiRegistry* version = package->GetRegistry(u"Version");
  EXPECT_EQ(version->KeyText(), u"Software\\Widget");
  EXPECT_EQ(version->NameText(), u"Version");
  EXPECT_EQ(version->ValueText(), u"#1");
  EXPECT_EQ(version->ComponentKey(), u"RegMain");

  // A root a setter gives is one the column holds: -1 to 3, the per-install
  // root -1 read back as 4 like a row's; any other is refused and changes
  // nothing.
  struct Set {
    std::int32_t root;
    std::int32_t kept;
    const char16_t* written;
  };
  for (const Set& s : {Set{3, 3, u"3"}, Set{-1, 4, u"-1"}, Set{0, 0, u"0"}}) {
    SCOPED_TRACE(s.root);
    version->SetRoot(s.root);
    EXPECT_EQ(version->Root(), s.kept);
    EXPECT_TRUE(version->IsRegistered());
    Msi::MsiRow* written = table.NewRow();
    version->WriteRow(*written);
    EXPECT_EQ(written->Value(u"Root"), s.written);
  }
  for (std::int32_t refused : {9, 4, -2, INT32_MIN}) {
    SCOPED_TRACE(refused);
    version->Unregister();
    EXPECT_EQ(CodeOf([&] { version->SetRoot(refused); }), 5u);
    EXPECT_EQ(version->Root(), 0);
    EXPECT_FALSE(version->IsRegistered());
  }

  // A Root that is not a number cannot be read.
  for (const char16_t* root : {u"x", u"", u"2a"}) {
    SCOPED_TRACE(Utf8(root));
    Msi::MsiRow* bad = table.NewRow();
    version->WriteRow(*bad);
    bad->Value(u"Root") = root;
    Msi::MsiRegistry reader;
    EXPECT_EQ(CodeOf([&] { reader.ReadRow(*bad); }), 5u);
  }
}

TEST_F(MsiRegistryTest, KeyNameAndValueAreEvaluatedAndTheValueTypedByItsEvaluatedPrefix) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Msi::MsiRegistry* row = package->GetRegistry(u"Version");
  ASSERT_NE(row, nullptr);
  Msi::IMsiRegistry& value = *row;
  row->SetKey(u"Software\\[ProductName]");
  row->SetName(u"[ProductName] path");
  EXPECT_EQ(value.Key(), u"Software\\Widget");
  EXPECT_EQ(value.Name(), u"Widget path");
  // The row keeps its texts and its identity.
  EXPECT_EQ(row->KeyText(), u"Software\\[ProductName]");
  EXPECT_EQ(row->Key(), u"Version");
  EXPECT_EQ(package->GetRegistry(u"Version"), row);

  struct Case {
    const char16_t* stored;
    const char16_t* value;
    std::int32_t type;
  };
  const Case cases[] = {
      {u"#x0A1B", u"0A1B", 4},
      {u"[Hex]FF", u"FF", 4},  // the prefix of the evaluated text decides
      {u"#%%TEMP%\\[ProductName]", u"%TEMP%\\Widget", 0},
      {u"##word", u"#word", 0},
      {u"#42", u"42", 1},
      {u"#", u"", 1},
      {u"one[~]two", u"one[~]two", 3},
      {u"#x[~]", u"[~]", 4},
      {u"x#1", u"x#1", 0},
      {u"plain", u"plain", 0},
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.stored));
    row->SetValue(c.stored);
    EXPECT_EQ(value.Value(), c.value);
    EXPECT_EQ(value.ValueType(), c.type);
    EXPECT_EQ(row->ValueText(), c.stored);
  }

  // An evaluation that fails passes its error on.
  row->SetKey(u"Software\\[NoSuchProperty]");
  EXPECT_EQ(CodeOf([&] { value.Key(); }), 101u);
}

TEST_F(MsiRegistryTest, ARowForAPackageHasAGeneratedKeyAndNamesItsComponentOnce) {
  auto package = Msi::MsiPackage::Create(path_, true);
  auto made = std::make_unique<Msi::MsiRegistry>(package.get());
  const std::u16string& key = made->Registry();
  ASSERT_EQ(key.size(), 33u);
  EXPECT_EQ(key[0], u'_');
  for (char16_t c : key.substr(1)) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c)) << Utf8(key);
  EXPECT_EQ(made->Key(), key);
  EXPECT_NE(Msi::MsiRegistry(package.get()).Registry(), key);
  EXPECT_FALSE(made->IsRegistered());
  EXPECT_TRUE(Msi::MsiRegistry().Registry().empty());

  Msi::MsiComponent* owner = package->GetComponent(u"RegLost");
  ASSERT_NE(owner, nullptr);
  made->SetComponent(*owner);
  EXPECT_EQ(made->ComponentKey(), u"RegLost");
  EXPECT_TRUE(made->IsRegistered());
  // A second time fails, also with the same component.
  EXPECT_EQ(CodeOf([&] { made->SetComponent(*owner); }), 70u);
  EXPECT_EQ(made->ComponentKey(), u"RegLost");

  // A loaded row that names a component stays as it was, clean.
  Msi::MsiRegistry* loaded = package->GetRegistry(u"User");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(CodeOf([&] { loaded->SetComponent(*owner); }), 70u);
  EXPECT_EQ(loaded->ComponentKey(), u"RegMain");
  EXPECT_FALSE(loaded->IsRegistered());

  // A component authored over such a row is refused, and nothing of it
  // stays listed in the package.
  const std::size_t listed = package->ComponentKeys().size();
  EXPECT_EQ(CodeOf([&] {
              Msi::MsiRegistryComponent refused(package.get(), u"{6b29fc40-ca47-1067-b31d-00dd010662da}", loaded,
                                                u"APPDIR");
            }),
            70u);
  EXPECT_EQ(package->ComponentKeys().size(), listed);
}

TEST_F(MsiRegistryTest, LoadedComponentsCacheTheirKeyPathRowsClean) {
  std::map<std::string, std::string> before = DumpPackage("reg");
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    auto* registry = dynamic_cast<Msi::IMsiRegistryComponent*>(package->GetComponent(u"RegMain"));
    ASSERT_NE(registry, nullptr);
    // The key-path row is attached by the load: found again without a read.
    std::uint64_t queries = ViewsOpened();
    Msi::MsiRegistry* version = registry->KeyPath();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(ViewsOpened(), queries);
    EXPECT_EQ(version->Registry(), u"Version");
    EXPECT_EQ(version->Root(), 2);
    EXPECT_FALSE(version->IsRegistered());
    EXPECT_EQ(package->GetRegistry(u"Version"), version);
    const Msi::IMsiRegistryComponent& read_only = *registry;
    EXPECT_EQ(read_only.KeyPath(), version);

    auto* odbc = dynamic_cast<Msi::IMsiODBCComponent*>(package->GetComponent(u"Odbc"));
    ASSERT_NE(odbc, nullptr);
    queries = ViewsOpened();
    Msi::MsiODBCDataSource* sales = odbc->KeyPath();
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(ViewsOpened(), queries);
    EXPECT_EQ(sales->Key(), u"Sales");
    EXPECT_FALSE(sales->IsRegistered());

    // A key path that names no row caches nothing and keeps its text.
    struct Lost {
      const char16_t* component;
      const char16_t* key_path;
    };
    for (const Lost& l : {Lost{u"RegLost", u"Gone"}, Lost{u"OdbcLost", u"Nowhere"}}) {
      SCOPED_TRACE(Utf8(l.component));
      Msi::MsiComponent* lost = package->GetComponent(l.component);
      ASSERT_NE(lost, nullptr);
      EXPECT_EQ(lost->KeyPathKey(), l.key_path);
    }
    EXPECT_EQ(dynamic_cast<Msi::IMsiRegistryComponent*>(package->GetComponent(u"RegLost"))->KeyPath(), nullptr);
    EXPECT_EQ(dynamic_cast<Msi::IMsiODBCComponent*>(package->GetComponent(u"OdbcLost"))->KeyPath(), nullptr);
    // Nothing loaded is written back.
    package->Commit();
  }
  EXPECT_EQ(DumpPackage("reg"), before);
}

TEST_F(MsiRegistryTest, AKeyPathRowHeldBeforeItsComponentLoadsStaysTheOneHeld) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Msi::MsiRegistry* version = package->GetRegistry(u"Version");
  Msi::MsiODBCDataSource* sales = package->GetODBCDataSource(u"Sales");
  ASSERT_NE(version, nullptr);
  ASSERT_NE(sales, nullptr);
  const std::int32_t rows = Msi::Statistics<Msi::MsiRegistry>::LiveCount();
  const std::int32_t sources = Msi::Statistics<Msi::MsiODBCDataSource>::LiveCount();
  EXPECT_EQ(dynamic_cast<Msi::IMsiRegistryComponent*>(package->GetComponent(u"RegMain"))->KeyPath(), version);
  EXPECT_EQ(dynamic_cast<Msi::IMsiODBCComponent*>(package->GetComponent(u"Odbc"))->KeyPath(), sales);
  // The copies the loads made are gone.
  EXPECT_EQ(Msi::Statistics<Msi::MsiRegistry>::LiveCount(), rows);
  EXPECT_EQ(Msi::Statistics<Msi::MsiODBCDataSource>::LiveCount(), sources);
}

TEST_F(MsiRegistryTest, ADataSourceGoesWithItsODBCComponent) {
  const std::int32_t sources = Msi::Statistics<Msi::MsiODBCDataSource>::LiveCount();
  const std::int32_t components = Msi::Statistics<Msi::MsiComponent>::LiveCount();
  {
    auto package = Msi::MsiPackage::Create(path_, true);
    ASSERT_NE(package->GetComponent(u"Odbc"), nullptr);
    ASSERT_NE(package->GetComponent(u"OdbcLost"), nullptr);
    EXPECT_EQ(Msi::Statistics<Msi::MsiODBCDataSource>::LiveCount(), sources + 1);

    // A component without a cached data source takes none along.
    EXPECT_TRUE(package->Detach<Msi::MsiComponent>(u"OdbcLost"));
    EXPECT_EQ(Msi::Statistics<Msi::MsiODBCDataSource>::LiveCount(), sources + 1);

    EXPECT_TRUE(package->Detach<Msi::MsiComponent>(u"Odbc"));
    EXPECT_EQ(Msi::Statistics<Msi::MsiODBCDataSource>::LiveCount(), sources);
    EXPECT_EQ(package->GetIdentityMap<Msi::MsiODBCDataSource>().Find(u"Sales"), nullptr);
    // A later lookup makes the object afresh from its row.
    Msi::MsiODBCDataSource* again = package->GetODBCDataSource(u"Sales");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Key(), u"Sales");
    EXPECT_EQ(Msi::Statistics<Msi::MsiODBCDataSource>::LiveCount(), sources + 1);
  }
  // Packages that end with the component and its data source alive, whichever
  // class's map they made first.
  for (bool source_first : {false, true}) {
    SCOPED_TRACE(source_first);
    auto package = Msi::MsiPackage::Create(path_, true);
    if (source_first) {
      ASSERT_NE(package->GetODBCDataSource(u"Sales"), nullptr);
    }
    ASSERT_NE(package->GetComponent(u"Odbc"), nullptr);
  }
  EXPECT_EQ(Msi::Statistics<Msi::MsiODBCDataSource>::LiveCount(), sources);
  EXPECT_EQ(Msi::Statistics<Msi::MsiComponent>::LiveCount(), components);
}

TEST_F(MsiRegistryTest, AFeatureAuthorsARegistryComponentWithItsRow) {
  std::u16string component_key;
  std::u16string row_key;
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    Msi::MsiFeature* main = package->FindFeature(u"Main");
    ASSERT_NE(main, nullptr);
    Msi::MsiRegistryComponent* made = main->AddRegistryComponent(u"{6b29fc40-ca47-1067-b31d-00dd010662da}");
    ASSERT_NE(made, nullptr);
    component_key = made->Component();
    EXPECT_EQ(made->Attributes(), 4);
    EXPECT_EQ(made->ComponentId(), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    EXPECT_EQ(made->DirectoryKey(), u"APPDIR");
    EXPECT_EQ(made->FeatureKeys(), std::vector<std::u16string>{u"Main"});
    EXPECT_EQ(main->ComponentKeys(), std::vector<std::u16string>{component_key});
    EXPECT_TRUE(made->IsRegistered());
    EXPECT_EQ(package->GetComponent(component_key), made);
    auto listed = main->RegistryComponents();
    ASSERT_TRUE(listed->IsValid());
    EXPECT_EQ(listed->Current(), made);

    Msi::MsiRegistry* row = made->KeyPath();
    ASSERT_NE(row, nullptr);
    row_key = row->Registry();
    EXPECT_EQ(made->KeyPathKey(), row_key);
    EXPECT_EQ(row->ComponentKey(), component_key);
    EXPECT_TRUE(row->IsRegistered());
    row->SetRoot(Msi::MsiRegistry::kLocalMachine);
    row->SetKey(u"Software\\Widget");
    row->SetName(u"Path");
    row->SetValue(u"[APPDIR]");

    // A refused component id leaves neither a component nor a row behind.
    const std::size_t rows = package->GetIdentityMap<Msi::MsiRegistry>().LiveCount();
    EXPECT_EQ(CodeOf([&] { main->AddRegistryComponent(u"not a guid"); }), 111u);
    EXPECT_EQ(package->GetIdentityMap<Msi::MsiRegistry>().LiveCount(), rows);
    EXPECT_EQ(main->ComponentKeys().size(), 1u);
    package->Commit();
  }
  const std::string component = Utf8(component_key);
  const std::string row = Utf8(row_key);
  std::string registry = ExportTable("reg", "Registry");
  EXPECT_NE(registry.find("\n" + row + "\t2\tSoftware\\Widget\tPath\t[APPDIR]\t" + component + "\n"), std::string::npos)
      << registry;
  std::string components = ExportTable("reg", "Component");
  EXPECT_NE(components.find("\n" + component + "\t{6B29FC40-CA47-1067-B31D-00DD010662DA}\tAPPDIR\t4\t\t" + row + "\n"),
            std::string::npos)
      << components;
  std::string links = ExportTable("reg", "FeatureComponents");
  EXPECT_NE(links.find("\nMain\t" + component + "\n"), std::string::npos) << links;
  // The rows that were there are written as they were.
  EXPECT_NE(registry.find("\nEither\t-1\tSoftware\\Widget\tMode\tfast\tRegMain\n"), std::string::npos) << registry;
  EXPECT_EQ(ExportRows(registry).size(), 7u);
}

}  // namespace
