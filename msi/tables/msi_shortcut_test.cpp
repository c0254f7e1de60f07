// Shortcut rows over packages built with msibuild and read back with msiinfo:
// the kind a list makes from a row's Target and the plain object of a lookup,
// the feature's advertised shortcuts, setters and the written row, the
// shortcuts a file makes, deletes and takes along, and a file's duplicates.
#include "msi/tables/msi_shortcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_child_tables.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

using Msi::testing::Chain;
using Msi::testing::Codes;
using Msi::testing::CodeOf;

const char kShortcutTable[] =
    "CREATE TABLE `Shortcut` (`Shortcut` CHAR(72) NOT NULL, `Directory_` CHAR(72) NOT NULL, "
    "`Name` CHAR(128) NOT NULL LOCALIZABLE, `Component_` CHAR(72) NOT NULL, `Target` CHAR(72) NOT NULL, "
    "`Arguments` CHAR(255), `Description` CHAR(255) LOCALIZABLE, `Hotkey` SHORT, `Icon_` CHAR(72), "
    "`IconIndex` SHORT, `ShowCmd` SHORT, `WkDir` CHAR(72) PRIMARY KEY `Shortcut`)";
const char kDuplicateFileTable[] =
    "CREATE TABLE `DuplicateFile` (`FileKey` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, "
    "`File_` CHAR(72) NOT NULL, `DestName` CHAR(255) LOCALIZABLE, `DestFolder` CHAR(72) PRIMARY KEY `FileKey`)";

std::string Shortcut(const std::string& key, const std::string& component, const std::string& target) {
  return "INSERT INTO `Shortcut` (`Shortcut`, `Directory_`, `Name`, `Component_`, `Target`, `Arguments`) VALUES ('" +
         key + "', 'APPDIR', 'APP~1.LNK|App.lnk', '" + component + "', '" + target + "', '/x')";
}

std::string Duplicate(const std::string& key, const std::string& component, const std::string& file) {
  return "INSERT INTO `DuplicateFile` (`FileKey`, `Component_`, `File_`) VALUES ('" + key + "', '" + component +
         "', '" + file + "')";
}

// Two features, Main listing CApp (in APPDIR) and Other listing nothing;
// CLost's directory has no row. Each component has one file.
std::vector<std::string> Tables(bool with_child_tables) {
  std::vector<std::string> q = {
      Msi::testing::kPropertyTable,
      "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
      Msi::testing::kDirectoryTable,
      "INSERT INTO `Directory` (`Directory`, `DefaultDir`) VALUES ('TARGETDIR', 'SourceDir')",
      "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('APPDIR', 'TARGETDIR', 'App')",
      Msi::testing::kFeatureTable,
      "INSERT INTO `Feature` (`Feature`, `Title`, `Display`, `Level`, `Attributes`) VALUES ('Main', 'Main', 1, 3, 0)",
      "INSERT INTO `Feature` (`Feature`, `Title`, `Display`, `Level`, `Attributes`) VALUES ('Other', 'Other', 3, 3, 0)",
      Msi::testing::kFileTable,
      Msi::testing::kFileHashTable,
      Msi::testing::kComponentTable,
      Msi::testing::kFeatureComponentsTable,
      "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath`) "
      "VALUES ('CApp', '{11111111-0000-0000-0000-000000000001}', 'APPDIR', 0, 'F1')",
      "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath`) "
      "VALUES ('CLost', '{11111111-0000-0000-0000-000000000002}', 'NOWHERE', 0, 'F2')",
      "INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('Main', 'CApp')",
      "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, `Sequence`) "
      "VALUES ('F1', 'CApp', 'a.txt', 3, 512, 1)",
      "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, `Sequence`) "
      "VALUES ('F2', 'CLost', 'b.txt', 3, 512, 2)",
  };
  if (with_child_tables) {
    for (const std::string& s :
         {std::string(kShortcutTable), Shortcut("SAdv", "CApp", "Main"), Shortcut("SFile", "CApp", "[#F1]"),
          Shortcut("SNone", "CApp", "Nowhere"), Shortcut("SOther", "CLost", "Other"), std::string(kDuplicateFileTable),
          Duplicate("D1", "CApp", "F1"), Duplicate("D2", "CApp", "F1"), Duplicate("D3", "CLost", "F2")}) {
      q.push_back(s);
    }
  }
  return q;
}

// Records which operation each Accept reached.
class Recorder : public Msi::IMsiShortcutVisitor {
 public:
  void Visit(Msi::IMsiAdvertisedShortcut&) override { calls += "advertised "; }
  void Visit(Msi::IMsiFileShortcut&) override { calls += "file "; }
  void Visit(const Msi::IMsiAdvertisedShortcut&) override { calls += "const-advertised "; }
  void Visit(const Msi::IMsiFileShortcut&) override { calls += "const-file "; }
  std::string calls;
};

std::string VisitBoth(Msi::IMsiShortcut& shortcut) {
  Recorder recorder;
  shortcut.Accept(recorder);
  static_cast<const Msi::IMsiShortcut&>(shortcut).Accept(recorder);
  return recorder.calls;
}

class MsiShortcutTest : public platform::testing::MsiTest {
 protected:
  void Open(bool with_child_tables = true, bool read_only = false) {
    BuildPackage("s", Tables(with_child_tables));
    package_ = Msi::MsiPackage::Create(u"C:\\pkg\\s.msi", read_only);
  }

  // The keys of an iterator's objects, sorted.
  template <class I>
  static std::vector<std::u16string> Keys(std::unique_ptr<Msi::IMsiIterator<I>> it) {
    std::vector<std::u16string> keys;
    for (; it->IsValid(); it->Next()) {
      if (it->Current() == nullptr) {
        ADD_FAILURE() << "no object";
        break;
      }
      keys.push_back(Key(it->Current()));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  static std::u16string Key(Msi::IMsiShortcut* shortcut) { return shortcut->Shortcut(); }
  static std::u16string Key(Msi::IMsiAdvertisedShortcut* shortcut) { return shortcut->Shortcut(); }
  static std::u16string Key(Msi::IMsiDuplicateFile* duplicate) {
    return dynamic_cast<Msi::MsiDuplicateFile*>(duplicate)->Key();
  }

  // The exported Shortcut row of the key, split at its tabs; empty when
  // the table has none.
  std::vector<std::string> ExportedRow(const std::string& key) {
    for (const auto& row : ExportRows(ExportTable("s", "Shortcut"))) {
      if (!row.empty() && row[0] == key) return row;
    }
    return {};
  }

  static std::string Utf8(const std::u16string& text) { return platform::ToUtf8(text); }

  std::unique_ptr<Msi::MsiPackage> package_;
};

TEST_F(MsiShortcutTest, ListsMakeTheKindTheTargetNames) {
  Open();
  struct Case {
    const char16_t* key;
    const char16_t* component;
    // The advertised feature's key, or null for a file shortcut.
    const char16_t* feature;
    // A file shortcut's Target, evaluated.
    const char16_t* target;
  };
  const Case cases[] = {
      {u"SAdv", u"CApp", u"Main", nullptr},
      // A file reference gives the file's target path.
      {u"SFile", u"CApp", nullptr, u"\\App\\a.txt"},
      // A Target that names no feature is a file shortcut all the same.
      {u"SNone", u"CApp", nullptr, u"Nowhere"},
      {u"SOther", u"CLost", u"Other", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.key));
    Msi::MsiComponent* component = package_->GetComponent(c.component);
    ASSERT_NE(component, nullptr);
    Msi::IMsiShortcut* listed = nullptr;
    for (auto it = component->Shortcuts(); it->IsValid(); it->Next()) {
      if (it->Current()->Shortcut() == c.key) listed = it->Current();
    }
    ASSERT_NE(listed, nullptr);
    // The lookup finds the object the list attached.
    EXPECT_EQ(package_->GetShortcut(c.key), dynamic_cast<Msi::MsiShortcut*>(listed));
    auto* advertised = dynamic_cast<Msi::IMsiAdvertisedShortcut*>(listed);
    auto* file = dynamic_cast<Msi::IMsiFileShortcut*>(listed);
    if (c.feature != nullptr) {
      ASSERT_NE(advertised, nullptr);
      EXPECT_EQ(file, nullptr);
      ASSERT_NE(advertised->Feature(), nullptr);
      EXPECT_EQ(advertised->Feature()->Feature(), c.feature);
      EXPECT_EQ(VisitBoth(*listed), "advertised const-advertised ");
    } else {
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(advertised, nullptr);
      EXPECT_EQ(file->Target(), c.target);
      EXPECT_EQ(VisitBoth(*listed), "file const-file ");
    }
    // The row's columns and related rows; loaded objects are clean.
    EXPECT_EQ(listed->Name(), u"APP~1.LNK|App.lnk");
    EXPECT_EQ(listed->Arguments(), u"/x");
    ASSERT_NE(listed->Directory(), nullptr);
    EXPECT_EQ(listed->Directory()->Directory(), u"APPDIR");
    EXPECT_EQ(listed->WorkingDirectory(), nullptr);
    ASSERT_NE(listed->Component(), nullptr);
    EXPECT_EQ(listed->Component()->Component(), c.component);
    EXPECT_FALSE(dynamic_cast<Msi::MsiShortcut*>(listed)->IsRegistered());
  }
}

TEST_F(MsiShortcutTest, ALookupBeforeAnyListMakesAPlainShortcut) {
  Open();
  Msi::MsiShortcut* plain = package_->GetShortcut(u"SAdv");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<Msi::IMsiAdvertisedShortcut*>(plain), nullptr);
  EXPECT_EQ(dynamic_cast<Msi::IMsiFileShortcut*>(plain), nullptr);
  EXPECT_EQ(VisitBoth(*plain), "");
  // The list keeps the object it finds; its other rows get their kinds.
  std::vector<Msi::IMsiShortcut*> listed;
  for (auto it = package_->GetComponent(u"CApp")->Shortcuts(); it->IsValid(); it->Next()) {
    listed.push_back(it->Current());
  }
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_NE(std::find(listed.begin(), listed.end(), plain), listed.end());
  EXPECT_NE(dynamic_cast<Msi::IMsiFileShortcut*>(package_->GetShortcut(u"SFile")), nullptr);
  // The feature's list passes the plain one by.
  EXPECT_TRUE(Keys(package_->GetFeature(u"Main")->AdvertisedShortcuts()).empty());
}

TEST_F(MsiShortcutTest, AFeatureListsTheShortcutsThatAdvertiseIt) {
  Open();
  const struct {
    const char16_t* feature;
    std::vector<std::u16string> keys;
  } cases[] = {{u"Main", {u"SAdv"}}, {u"Other", {u"SOther"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.feature));
    Msi::MsiFeature* feature = package_->GetFeature(c.feature);
    ASSERT_NE(feature, nullptr);
    package_->Database().GetTable(u"Shortcut");
    // At most one read of the table serves every feature; a second call
    // reads nothing.
    std::uint64_t before = ViewsOpened();
    auto first = feature->AdvertisedShortcuts();
    const std::uint64_t after = ViewsOpened();
    EXPECT_LE(after, before + 1);
    EXPECT_EQ(Keys(feature->AdvertisedShortcuts()), c.keys);
    EXPECT_EQ(ViewsOpened(), after);
    ASSERT_TRUE(first->IsValid());
    EXPECT_EQ(first->Current()->Feature(), feature);
  }
}

TEST_F(MsiShortcutTest, SettersRegisterAndAWriteKeepsTheTarget) {
  Open();
  // Looked up before any list: plain, and it still writes its row's Target.
  Msi::MsiShortcut* plain = package_->GetShortcut(u"SNone");
  ASSERT_NE(plain, nullptr);
  plain->SetDescription(u"Plain");
  EXPECT_TRUE(plain->IsRegistered());
  // Arguments are evaluated, their errors passed out; the stored text is
  // what a save writes.
  plain->SetArguments(u"[%SHORTCUT_TEST_UNSET]");
  EXPECT_EQ(CodeOf([&] { plain->Arguments(); }), 102u);
  plain->SetArguments(u"[ProductName] -q");
  EXPECT_EQ(plain->Arguments(), u"Widget -q");
  Msi::MsiShortcut* file = package_->GetShortcut(u"SFile");
  ASSERT_NE(file, nullptr);
  file->SetName(u"Readme File.txt");
  EXPECT_EQ(file->Name(), u"README~1.TXT|Readme File.txt");
  file->SetName(u"setup.exe");  // a valid short name is split all the same
  EXPECT_EQ(file->Name(), u"SETUP.EXE|setup.exe");
  file->SetDirectory(nullptr);
  EXPECT_TRUE(file->IsRegistered());
  EXPECT_EQ(file->Directory(), nullptr);
  file->SetHotkey(u"7");
  file->SetIcon(u"AppIcon");
  file->SetIconIndex(u"2");
  file->SetShowCmd(u"3");
  file->SetWorkingDirectory(package_->GetDirectory(u"APPDIR"));
  package_->Commit();

  // Shortcut Directory_ Name Component_ Target Arguments Description Hotkey Icon_ IconIndex ShowCmd WkDir
  EXPECT_EQ(ExportedRow("SFile"), (std::vector<std::string>{"SFile", "TARGETDIR", "SETUP.EXE|setup.exe", "CApp",
                                                            "[#F1]", "/x", "", "7", "AppIcon", "2", "3", "APPDIR"}));
  EXPECT_EQ(ExportedRow("SNone"), (std::vector<std::string>{"SNone", "APPDIR", "APP~1.LNK|App.lnk", "CApp", "Nowhere",
                                                            "[ProductName] -q", "Plain", "", "", "", "", "TARGETDIR"}));
  // Rows nothing changed are as they were.
  EXPECT_EQ(ExportedRow("SAdv")[11], "");
}

TEST_F(MsiShortcutTest, AFileMakesItsShortcutInItsComponentsDirectory) {
  Open();
  const struct {
    const char16_t* file;
    const char16_t* component;
    // The directory column as written: the component's directory, or the
    // default for a component whose directory has no row.
    const char* directory;
    // The Target "[#<file>]" evaluated: the file's target path.
    const char16_t* target;
  } cases[] = {{u"F1", u"CApp", "APPDIR", u"\\App\\a.txt"}, {u"F2", u"CLost", "TARGETDIR", u"b.txt"}};
  std::vector<std::u16string> keys;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.file));
    Msi::MsiFile* file = package_->GetFile(c.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Shortcut(), nullptr);
    Msi::IMsiFileShortcut* shortcut = file->CreateShortcut();
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(file->Shortcut(), shortcut);
    EXPECT_EQ(shortcut->Target(), c.target);
    EXPECT_EQ(shortcut->Component()->Component(), c.component);
    EXPECT_TRUE(dynamic_cast<Msi::MsiShortcut*>(shortcut)->IsRegistered());
    shortcut->SetName(u"App.lnk");
    // One shortcut per file, of either kind.
    EXPECT_EQ(CodeOf([&] { file->CreateShortcut(); }), 62u);
    EXPECT_EQ(CodeOf([&] { file->CreateAdvertisedShortcut(package_->GetFeature(u"Main")); }), 62u);
    keys.push_back(shortcut->Shortcut());
  }
  package_->Commit();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string file = Utf8(cases[i].file);
    EXPECT_EQ(ExportedRow(Utf8(keys[i])),
              (std::vector<std::string>{Utf8(keys[i]), cases[i].directory, "APP.LNK|App.lnk",
                                        Utf8(cases[i].component), "[#" + file + "]", "", "", "", "", "", "",
                                        cases[i].directory}));
  }
}

TEST_F(MsiShortcutTest, AdvertisedShortcutsNeedAComponentTheFeatureLists) {
  Open();
  Msi::MsiFeature* main = package_->GetFeature(u"Main");
  ASSERT_NE(main, nullptr);
  auto unlinked = std::make_unique<Msi::MsiFile>(package_.get());  // names no component
  const std::int32_t live = Msi::Statistics<Msi::MsiShortcut>::LiveCount();
  const struct {
    const char* what;
    Msi::IMsiFile* file;
    Msi::IMsiFeature* feature;
  } refused[] = {
      {"no component", unlinked.get(), main},
      {"component not listed", package_->GetFile(u"F2"), main},
      {"no feature", package_->GetFile(u"F1"), nullptr},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf([&] { c.file->CreateAdvertisedShortcut(c.feature); }), 62u);
    EXPECT_EQ(c.file->Shortcut(), nullptr);
  }
  // A plain shortcut of a file without its component is refused too.
  EXPECT_EQ(CodeOf([&] { unlinked->CreateShortcut(); }), 62u);
  EXPECT_EQ(Msi::Statistics<Msi::MsiShortcut>::LiveCount(), live);
  unlinked.reset();

  Msi::MsiFile* file = package_->GetFile(u"F1");
  Msi::IMsiAdvertisedShortcut* shortcut = file->CreateAdvertisedShortcut(main);
  ASSERT_NE(shortcut, nullptr);
  EXPECT_EQ(shortcut->Feature(), main);
  EXPECT_EQ(file->Shortcut(), shortcut);
  EXPECT_EQ(VisitBoth(*shortcut), "advertised const-advertised ");
  EXPECT_EQ(CodeOf([&] { file->CreateAdvertisedShortcut(main); }), 62u);
  shortcut->SetName(u"Main.lnk");
  package_->Commit();
  std::vector<std::string> row = ExportedRow(Utf8(shortcut->Shortcut()));
  ASSERT_EQ(row.size(), 12u);
  EXPECT_EQ(row[4], "Main");
  EXPECT_EQ(row[3], "CApp");
  EXPECT_EQ(row[1], "APPDIR");
}

TEST_F(MsiShortcutTest, DeletingAShortcutForgetsItsObject) {
  Open();
  Msi::MsiFile* file = package_->GetFile(u"F1");
  const std::int32_t live = Msi::Statistics<Msi::MsiShortcut>::LiveCount();
  Msi::IMsiFileShortcut* shortcut = file->CreateShortcut();
  shortcut->SetName(u"Gone.lnk");
  const std::u16string key = shortcut->Shortcut();
  file->DeleteShortcut();
  EXPECT_EQ(Msi::Statistics<Msi::MsiShortcut>::LiveCount(), live);
  EXPECT_EQ(file->Shortcut(), nullptr);
  EXPECT_EQ(package_->GetShortcut(key), nullptr);
  // The file may have a new one.
  Msi::IMsiFileShortcut* again = file->CreateShortcut();
  ASSERT_NE(again, nullptr);
  again->SetName(u"Kept.lnk");
  package_->Commit();
  EXPECT_TRUE(ExportedRow(Utf8(key)).empty());
  EXPECT_FALSE(ExportedRow(Utf8(again->Shortcut())).empty());
}

TEST_F(MsiShortcutTest, AFileTakesItsShortcutObjectAlong) {
  Open();
  const std::int32_t live = Msi::Statistics<Msi::MsiShortcut>::LiveCount();
  auto file = std::make_unique<Msi::MsiFile>(package_.get());
  file->SetComponent(*package_->GetComponent(u"CApp"));
  const std::u16string key = file->CreateShortcut()->Shortcut();
  EXPECT_EQ(Msi::Statistics<Msi::MsiShortcut>::LiveCount(), live + 1);
  file.reset();
  EXPECT_EQ(Msi::Statistics<Msi::MsiShortcut>::LiveCount(), live);
  EXPECT_EQ(package_->GetShortcut(key), nullptr);
  // Files whose shortcuts outlive them until the package ends, in whichever
  // order its maps go.
  for (const char16_t* key : {u"F1", u"F2"}) package_->GetFile(key)->CreateShortcut();
  package_.reset();
  EXPECT_EQ(Msi::Statistics<Msi::MsiShortcut>::LiveCount(), live);
}

TEST_F(MsiShortcutTest, AShortcutWithoutATargetIsNotWritten) {
  Open();
  // Made for the package alone, it has nothing to read a Target from.
  auto shortcut = std::make_unique<Msi::MsiFileShortcut>(package_.get());
  shortcut->SetName(u"Nothing.lnk");
  const std::string key = Utf8(shortcut->Shortcut());
  ASSERT_TRUE(package_->Attach(shortcut));
  EXPECT_EQ(Chain([&] { package_->Commit(); }), (Codes{14, 16, 63}));
  EXPECT_TRUE(ExportedRow(key).empty());
}

TEST_F(MsiShortcutTest, DuplicatesAreReadOnceWithTheFileKey) {
  Open();
  package_->Database().GetTable(u"DuplicateFile");
  const struct {
    const char16_t* file;
    std::vector<std::u16string> keys;
  } cases[] = {{u"F1", {u"D1", u"D2"}}, {u"F2", {u"D3"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.file));
    Msi::MsiFile* file = package_->GetFile(c.file);
    ASSERT_NE(file, nullptr);
    std::uint64_t before = ViewsOpened();
    EXPECT_EQ(Keys(file->DuplicateFiles()), c.keys);
    const std::uint64_t after = ViewsOpened();
    EXPECT_LE(after, before + 1);
    EXPECT_EQ(Keys(file->DuplicateFiles()), c.keys);
    EXPECT_EQ(ViewsOpened(), after);
  }
}

TEST_F(MsiShortcutTest, ListsOfTablesThePackageLacksCreateNone) {
  Open(false);
  const std::string tables = ListTables("s");
  EXPECT_TRUE(Keys(package_->GetFile(u"F1")->DuplicateFiles()).empty());
  EXPECT_TRUE(Keys(package_->GetComponent(u"CApp")->Shortcuts()).empty());
  EXPECT_TRUE(Keys(package_->GetFeature(u"Main")->AdvertisedShortcuts()).empty());
  package_->Commit();
  EXPECT_EQ(ListTables("s"), tables);
}

}  // namespace
