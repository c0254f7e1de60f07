// Component rows over packages built with msibuild: the kind of each fixture
// row, attributes, authoring with its errors, the Component and
// FeatureComponents rows a commit writes (read back with msiinfo), the key
// path a loaded file component caches, lookups by id and removal.
#include "msi/tables/msi_component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

using Kind = Msi::MsiComponent::Kind;
using Msi::testing::Chain;
using Msi::testing::Codes;

// Narrows each UTF-16 unit to one char without converting, so it takes ASCII text. The fixture's
// keys and the attribute texts passed to it are ASCII.
std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Which kind interface Accept hands out.
class KindVisitor : public Msi::IMsiComponentVisitor {
 public:
  // An assembly component converts to both IMsiAssemblyComponent and IMsiFileComponent, so its
  // Accept has to pick the overload. The recorded word shows which one it picked.
  void Visit(Msi::IMsiAssemblyComponent&) override { seen = "assembly"; }
  void Visit(Msi::IMsiODBCComponent&) override { seen = "odbc"; }
  void Visit(Msi::IMsiDirectoryComponent&) override { seen = "directory"; }
  void Visit(Msi::IMsiRegistryComponent&) override { seen = "registry"; }
  void Visit(Msi::IMsiFileComponent&) override { seen = "file"; }
  // Empty until a Visit runs, so an Accept that called no operation would fail the comparison too.
  std::string seen;
};

// The tables come before the rows that go into them. Of the key paths, just 'tool' has a File row:
// 'lib' and 'gone' name none, which leaves Shared to be decided by its mapped assembly and Lost
// with a key path that finds nothing. Main's 256 is 0x100, so neither kind bit is set and its key
// path makes it a file component.
const std::vector<std::string> kRows = {
    Msi::testing::kPropertyTable,
    Msi::testing::kComponentTable,
    Msi::testing::kFileTable,
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Odbc', '{11111111-1111-1111-1111-111111111111}', 'INSTALLDIR', 36, '', 'Source')",
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Reg', '{22222222-2222-2222-2222-222222222222}', 'INSTALLDIR', 4, '', '')",
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Folder', '{33333333-3333-3333-3333-333333333333}', 'INSTALLDIR', 0, '', '')",
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Shared', '{44444444-4444-4444-4444-444444444444}', 'INSTALLDIR', 0, '', 'lib')",
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Main', '{55555555-5555-5555-5555-555555555555}', 'INSTALLDIR', 256, 'VersionNT', 'tool')",
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Lost', '{66666666-6666-6666-6666-666666666666}', 'INSTALLDIR', 0, '', 'gone')",
    "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Version`, `Language`, `Attributes`, "
    "`Sequence`) VALUES ('tool', 'Main', 'tool.exe', 4096, '2.0.0.1', '0', 512, 1)",
};

// Builds the kRows package anew for each test, so a test that commits or removes components cannot
// change what another one reads.
class MsiComponentTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("rows", kRows);
  }
  // Path of the built package, for MsiPackage::Create. ExportTable takes the name "rows" instead.
  std::u16string path_;
};

// Checks the kind rule twice: through objects loaded by key, where the class, GetKind and the
// visitor must agree, and through KindOf on bare texts.
TEST_F(MsiComponentTest, EachRowBecomesTheKindItsAttributesAndKeyPathGive) {
  auto package = Msi::MsiPackage::Create(path_, true);
  // The package knows an assembly of Shared; its object is not looked at.
  int assembly_stand_in = 0;
  package->MapAssembly(u"Shared", reinterpret_cast<Msi::MsiAssembly*>(&assembly_stand_in));
  struct Case {
    const char16_t* key;
    Kind kind;
    const char* visited;
  };
  const Case cases[] = {
      {u"Odbc", Kind::ODBC, "odbc"},  // 0x20 wins over 0x04
      {u"Reg", Kind::Registry, "registry"},
      {u"Folder", Kind::Directory, "directory"},
      {u"Shared", Kind::Assembly, "assembly"},
      {u"Main", Kind::File, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.key));
    Msi::MsiComponent* component = package->GetComponent(c.key);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->GetKind(), c.kind);
    KindVisitor visitor;
    component->Accept(visitor);
    EXPECT_EQ(visitor.seen, c.visited);
    EXPECT_EQ(component->Component(), c.key);
    // Reading a row must not register the component, because a registered one writes its rows when
    // it is saved.
    EXPECT_FALSE(component->IsRegistered());
  }
  // The interface is not a base of MsiComponent, so this is a cross-cast that succeeds through the
  // object's real class, MsiAssemblyComponent.
  auto* shared = dynamic_cast<Msi::IMsiAssemblyComponent*>(package->GetComponent(u"Shared"));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->Assembly(), reinterpret_cast<Msi::MsiAssembly*>(&assembly_stand_in));
  // An assembly component is a file component too.
  EXPECT_NE(dynamic_cast<Msi::IMsiFileComponent*>(package->GetComponent(u"Shared")), nullptr);

  // The rule on texts, as the feature's loader applies it.
  struct Rule {
    const char16_t* attributes;
    const char16_t* key_path;
    Kind kind;
  };
  // The pairs fix the order of the tests. "36" is 0x24, with both kind bits, and gives ODBC; "4"
  // with an empty key path is still Registry, so the bits are looked at before the key path. Empty
  // attributes count as no bits. "-32764" is 0x8004 in sixteen bits, so bit 0x04 is found in a
  // negative value as well.
  const Rule rules[] = {
      {u"36", u"", Kind::ODBC},       {u"4", u"", Kind::Registry},   {u"4", u"k", Kind::Registry},
      {u"0", u"", Kind::Directory},   {u"", u"", Kind::Directory},   {u"0", u"k", Kind::File},
      {u"", u"k", Kind::File},        {u"-32764", u"k", Kind::Registry},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(Utf8(r.attributes) + "/" + Utf8(r.key_path));
    EXPECT_EQ(Msi::MsiComponent::KindOf(r.attributes, r.key_path, u"Other", package.get()), r.kind);
  }
  // The same texts gave File for the key Other. Shared differs through the MapAssembly call above,
  // so the result depends on the package's state as well as on the row.
  EXPECT_EQ(Msi::MsiComponent::KindOf(u"0", u"k", u"Shared", package.get()), Kind::Assembly);
  // The whole text must be a number: "4a" is not read as 4, which would have made it a registry
  // component.
  EXPECT_EQ(Chain([&] { Msi::MsiComponent::KindOf(u"4a", u"k", u"Other", package.get()); }), Codes{5});
}

TEST_F(MsiComponentTest, AttributesKeepSixteenBits) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Msi::MsiComponent* main = package->GetComponent(u"Main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->Attributes(), 256);
  EXPECT_EQ(main->Condition(), u"VersionNT");
  // 0x124 is 0x100 + 0x20 + 0x04. KindOf would call such a row ODBC, but this object stays a file
  // component, since its kind is its class and that is fixed when it is made.
  main->SetAttributes(0x124);
  EXPECT_EQ(main->Attributes(), 0x124);
  EXPECT_TRUE(main->IsRegistered());
  // Bit 15 is the sign of the signed column; higher bits are dropped.
  main->SetAttributes(0x18004);
  // 0x18004 loses bit 16 and leaves 0x8004. The getter gives it as the positive number 32772, not
  // as the signed value of the column.
  EXPECT_EQ(main->Attributes(), 0x8004);
  // Writing into a new row shows the stored text without a commit. 0x8004 is 32772, and 32772 -
  // 65536 = -32764, which fits the signed 16-bit column.
  Msi::MsiRow* row = package->Database().GetTable(u"Component").NewRow();
  main->WriteRow(*row);
  EXPECT_EQ(row->Value(u"Attributes"), u"-32764");
}

TEST_F(MsiComponentTest, ALoadedFileComponentCachesItsKeyPath) {
  auto package = Msi::MsiPackage::Create(path_, true);
  // This load has to come before the fault below: it reads the Component row and, in OnLoaded, the
  // key-path File row.
  auto* main = dynamic_cast<Msi::MsiFileComponent*>(package->GetComponent(u"Main"));
  ASSERT_NE(main, nullptr);
  {
    // The key-path file came with the component: no further reads.
    platform::ScopedFault no_views("MsiDatabaseOpenViewW", ERROR_INVALID_HANDLE, {.persistent = true});
    // With every attempt to open a view failing, the file can come from nowhere but the package's
    // cache.
    Msi::MsiFile* tool = package->GetFile(u"tool");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(main->KeyPath(), tool);
    EXPECT_EQ(tool->Component(), main);
    // The cached file is clean, so loading a component gives a later commit no reason to write its
    // file.
    EXPECT_FALSE(tool->IsRegistered());
    EXPECT_EQ(package->FileKeys(), std::vector<std::u16string>{u"tool"});
  }
  // A key path that names no File row: nothing attached, the text stays.
  auto* lost = dynamic_cast<Msi::MsiFileComponent*>(package->GetComponent(u"Lost"));
  // LoadKeyPathRow makes an object when exactly one row matches. Here none does, and the component
  // still loads.
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->KeyPathKey(), u"gone");
  EXPECT_EQ(lost->KeyPath(), nullptr);

  // A lookup by id ends at the same object as the lookup by key, because both go through the
  // package's one identity map.
  EXPECT_EQ(package->FindComponentById(u"{55555555-5555-5555-5555-555555555555}"), main);
  EXPECT_EQ(package->FindComponentById(u"{77777777-7777-7777-7777-777777777777}"), nullptr);
  // The id travels as a parameter.
  EXPECT_EQ(package->FindComponentById(u"x' OR '1'='1"), nullptr);
  // An empty key and an unknown key both give null, not an error.
  EXPECT_EQ(package->GetComponent(u""), nullptr);
  EXPECT_EQ(package->GetComponent(u"Absent"), nullptr);
}

TEST_F(MsiComponentTest, AuthoredComponentsCommitTheirRows) {
  // There is no Feature or Directory table here. The feature and directory keys below are plain
  // texts, and the commit writes them without rows behind them.
  std::u16string path = BuildPackage("authored", {Msi::testing::kPropertyTable, Msi::testing::kComponentTable,
                                                  Msi::testing::kFileTable, Msi::testing::kFileHashTable,
                                                  Msi::testing::kFeatureComponentsTable});
  // One byte long, which is the FileSize of 1 expected in the File row below.
  WriteHostFile(root() + "/drive_c/src/a.txt", "a");
  // The keys are generated, so they are kept outside the block to find the rows once the package
  // is gone.
  std::u16string with_file, without_file;
  {
    auto package = Msi::MsiPackage::Create(path, false);
    auto file = std::make_unique<Msi::MsiFile>(package.get());
    Msi::MsiFile* raw_file = file.get();
    raw_file->SetFileName(u"a.txt");
    raw_file->SetSourcePath(u"C:\\src\\a.txt");
    raw_file->SetSequence(u"1");
    // The null directory picks the IMsiDirectory* overload, since a pointer conversion ranks above
    // building a string. Directory_ therefore starts empty, and the first AddFeature can fill it.
    auto component = std::make_unique<Msi::MsiFileComponent>(
        package.get(), u"6b29fc40-ca47-1067-b31d-00dd010662da", raw_file, nullptr);
    Msi::MsiFileComponent* made = component.get();
    with_file = made->Component();
    EXPECT_EQ(made->ComponentId(), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    EXPECT_EQ(with_file.size(), 33u);
    EXPECT_EQ(with_file[0], u'_');
    // 2 holds neither 0x20 nor 0x04, so the key path decides the kind when the row is read back:
    // this one returns as a file component.
    EXPECT_EQ(made->Attributes(), 2);
    // The package names no language: the file gets none.
    EXPECT_EQ(raw_file->Language(), u"");
    // The constructor has listed the key already, before Attach hands the object to the package.
    EXPECT_EQ(package->ComponentKeys(), std::vector<std::u16string>{with_file});
    ASSERT_TRUE(package->Attach(file));
    ASSERT_TRUE(package->Attach(component));
    EXPECT_EQ(made->KeyPath(), raw_file);
    EXPECT_EQ(raw_file->Component(), made);

    made->AddFeature(u"Main", u"INSTALLDIR");
    // A link is a duplicate by its feature key alone; the different directory does not make it a
    // new one.
    EXPECT_EQ(Chain([&] { made->AddFeature(u"Main", u"Other"); }), Codes{21});
    // A directory once set stays.
    made->AddFeature(u"Extra", u"Other");
    EXPECT_EQ(made->DirectoryKey(), u"INSTALLDIR");
    // The refused second link to Main left no entry behind.
    EXPECT_EQ(made->FeatureKeys(), (std::vector<std::u16string>{u"Main", u"Extra"}));

    // Without a file and a directory: no key path, the root directory.
    auto bare = std::make_unique<Msi::MsiFileComponent>(package.get(), u"{6B29FC40-CA47-1067-B31D-00DD010662DB}",
                                                        nullptr, nullptr);
    without_file = bare->Component();
    ASSERT_TRUE(package->Attach(bare));
    ASSERT_EQ(package->Commit(), 0u);
  }
  std::string components = ExportTable("authored", "Component");
  // The expected text stops before KeyPath, which holds the file's generated key.
  EXPECT_NE(components.find(Utf8(with_file) + "\t{6B29FC40-CA47-1067-B31D-00DD010662DA}\tINSTALLDIR\t2\t\t"),
            std::string::npos)
      << components;
  // Condition and KeyPath are both empty. TARGETDIR is put in by WriteRow; the component's own
  // Directory_ text was never set.
  EXPECT_NE(components.find(Utf8(without_file) + "\t{6B29FC40-CA47-1067-B31D-00DD010662DB}\tTARGETDIR\t2\t\t\n"),
            std::string::npos)
      << components;
  std::string links = ExportTable("authored", "FeatureComponents");
  EXPECT_NE(links.find("Main\t" + Utf8(with_file) + "\n"), std::string::npos) << links;
  EXPECT_NE(links.find("Extra\t" + Utf8(with_file) + "\n"), std::string::npos) << links;
  // The bare component was added to no feature, so it has no link row.
  EXPECT_EQ(links.find(Utf8(without_file)), std::string::npos) << links;
  std::string files = ExportTable("authored", "File");
  // The text starts at the tab after the generated File key. Version and Language are the two
  // empty columns between the size 1 and the attributes 512.
  EXPECT_NE(files.find("\t" + Utf8(with_file) + "\tA.TXT|a.txt\t1\t\t\t512\t1\n"), std::string::npos) << files;

  // Read back, the file component finds its file; a loaded component is clean.
  auto package = Msi::MsiPackage::Create(path, true);
  auto* loaded = dynamic_cast<Msi::IMsiFileComponent*>(package->GetComponent(with_file));
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded->KeyPath(), nullptr);
  EXPECT_EQ(loaded->KeyPath()->LongName(), u"a.txt");
}

TEST_F(MsiComponentTest, AuthoringErrorsLeaveNothingListed) {
  auto package = Msi::MsiPackage::Create(path_, false);
  EXPECT_EQ(Chain([&] { Msi::MsiFileComponent(package.get(), u"not a guid", nullptr, nullptr); }), Codes{111});
  Msi::MsiFile file(package.get());
  // Declared after the package and the file, so it is destroyed before both of them.
  Msi::MsiFileComponent first(package.get(), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", &file, nullptr);
  ASSERT_EQ(package->ComponentKeys().size(), 1u);
  // The file names a component already.
  EXPECT_EQ(Chain([&] { Msi::MsiFileComponent(package.get(), u"{6B29FC40-CA47-1067-B31D-00DD010662DB}", &file, nullptr); }),
            Codes{62});
  // The refused component's own key must be gone again, while the first one's entry stays.
  EXPECT_EQ(package->ComponentKeys(), std::vector<std::u16string>{first.Component()});
  // The constructor listed this component, so adding it by hand meets its own key.
  EXPECT_EQ(Chain([&] { package->AddComponent(first); }), Codes{31});
  EXPECT_EQ(package->ComponentKeys().size(), 1u);
}

TEST_F(MsiComponentTest, RemovedComponentsComeBackFromTheirRows) {
  std::u16string key;
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    auto component =
        std::make_unique<Msi::MsiFileComponent>(package.get(), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", nullptr, nullptr);
    key = component->Component();
    Msi::MsiFileComponent* raw = component.get();
    ASSERT_TRUE(package->Attach(component));
    Msi::MsiFeature* main = package->AddFeature(u"Main", u"Main", nullptr);
    main->AddComponent(raw);
    package->Commit();
    // Counted after the commit and just before Remove, so the difference of one below is the
    // deletion itself. The raw pointer is invalid from then on.
    const std::int32_t live = Msi::Statistics<Msi::MsiComponent>::LiveCount();
    package->GetComponent(key)->Remove();
    EXPECT_EQ(Msi::Statistics<Msi::MsiComponent>::LiveCount(), live - 1);
    EXPECT_TRUE(package->ComponentKeys().empty());
    // Remove also unlinks the component on the feature's side, so the feature does not go on
    // finding a deleted object.
    EXPECT_EQ(main->FindComponent(key), nullptr);
    // The row stays: a lookup reads a fresh object.
    Msi::MsiComponent* again = package->GetComponent(key);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ComponentId(), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    // Only listed components can be removed.
    EXPECT_EQ(Chain([&] { again->Remove(); }), (Codes{30}));
    // A component read from its row is never entered in the list by loading, so the fixture's Main
    // is refused just like the reread one.
    EXPECT_EQ(Chain([&] { package->GetComponent(u"Main")->Remove(); }), (Codes{30}));
  }
  // Looked up after the package is closed: the committed row outlives the removal of its object.
  EXPECT_NE(ExportTable("rows", "Component").find(Utf8(key)), std::string::npos);
}

TEST_F(MsiComponentTest, AuthoringAPackageWritesTheRowsOfEachTable) {
  // A database with a Property table only: the commit makes the others.
  std::u16string path = BuildPackage("setup", {Msi::testing::kPropertyTable});
  // The text is 14 characters plus CR and LF, which gives the FileSize of 16 expected below.
  WriteHostFile(root() + "/drive_c/pkg/Widget/Read me.txt", "Read me first.\r\n");
  std::u16string component_key, file_key;
  {
    auto package = Msi::MsiPackage::Create(path, false);
    package->CreateRootDirectory();
    package->AddStandardFolders();
    // The parent must exist first: the root directory and the standard folders are made before
    // this lookup, whose result is used without a null check.
    Msi::MsiDirectory* app = package->GetDirectory(u"ProgramFilesFolder")->AddChild(u"INSTALLDIR");
    app->SetSourceName(u"Widget");
    Msi::MsiFeature* main = package->AddFeature(u"Main", u"Widget", app);
    auto file = std::make_unique<Msi::MsiFile>(package.get());
    Msi::MsiFile* raw_file = file.get();
    // No source path is set here, unlike in the test above, so SourcePath has to be worked out
    // from the directory tree and this name.
    raw_file->SetFileName(u"Read me.txt");
    raw_file->SetSequence(u"1");
    auto component = std::make_unique<Msi::MsiFileComponent>(package.get(), u"{6b29fc40-ca47-1067-b31d-00dd010662da}",
                                                              raw_file, main->Directory());
    Msi::MsiFileComponent* raw_component = component.get();
    ASSERT_TRUE(package->Attach(file));
    ASSERT_TRUE(package->Attach(component));
    // Directory_ is already INSTALLDIR from the constructor, so this adds the link and leaves the
    // directory alone.
    raw_component->AddFeature(main);
    component_key = raw_component->Component();
    file_key = raw_file->File();
    // The source lies where the directory tree puts it under the package.
    EXPECT_EQ(raw_file->SourcePath(), u"C:\\pkg\\Widget\\Read me.txt");
    package->SetProperty(u"ProductName", u"Widget");
    ASSERT_EQ(package->Commit(), 0u);
  }
  const std::string component = Utf8(component_key);
  const std::string file = Utf8(file_key);
  struct Expected {
    const char* table;
    std::string row;
  };
  // Rows are matched as parts of the export. The INSTALLDIR and MsiFileHash texts stop early and
  // leave their last columns unchecked. In the File row the short name READ_ME.TXT is formed from
  // "Read me.txt", with the space as an underscore.
  const Expected expected[] = {
      {"Directory", "TARGETDIR\t\tSourceDir\n"},
      {"Directory", "ProgramFilesFolder\tTARGETDIR\t.\n"},
      {"Directory", "INSTALLDIR\tProgramFilesFolder\t"},
      {"Feature", "Main\t\tWidget\t\t1\t100\tINSTALLDIR\t8\n"},
      {"Component", component + "\t{6B29FC40-CA47-1067-B31D-00DD010662DA}\tINSTALLDIR\t2\t\t" + file + "\n"},
      {"FeatureComponents", "Main\t" + component + "\n"},
      {"File", file + "\t" + component + "\tREAD_ME.TXT|Read me.txt\t16\t\t\t512\t1\n"},
      {"MsiFileHash", file + "\t0\t"},
      {"Property", "ProductName\tWidget\n"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.table);
    std::string exported = ExportTable("setup", e.table);
    EXPECT_NE(exported.find(e.row), std::string::npos) << exported;
  }
}

}  // namespace
