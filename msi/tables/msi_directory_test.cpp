// Directory rows over packages built with msibuild and read back with
// msiinfo: DefaultDir in both directions, composed paths, the tree built and
// removed, and saves of subtrees.
#include "msi/tables/msi_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);  // the tests' texts are ASCII
  return out;
}

using Msi::testing::CodeOf;

const std::string kForty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";

const std::vector<std::string> kTables = {
    Msi::testing::kPropertyTable,
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
    Msi::testing::kDirectoryTable,
};

std::string Dir(const std::string& key, const std::string& parent, const std::string& default_dir) {
  // msibuild takes no NULL among the values: a root leaves its parent out.
  if (parent.empty()) {
    return "INSERT INTO `Directory` (`Directory`, `DefaultDir`) VALUES ('" + key + "', '" + default_dir + "')";
  }
  return "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('" + key + "', '" + parent +
         "', '" + default_dir + "')";
}

// A tree with every form of DefaultDir, a root that names itself as its
// parent and a directory whose parent has no row.
std::vector<std::string> TreePackage() {
  std::vector<std::string> q = kTables;
  q.push_back(Dir("TARGETDIR", "", "SourceDir"));
  q.push_back(Dir("ProgramFilesFolder", "TARGETDIR", "."));
  q.push_back(Dir("APPDIR", "ProgramFilesFolder", "PROGRA~1|Program Files:Src"));
  q.push_back(Dir("LONGSRC", "TARGETDIR", "A:ABCDEF~1|" + kForty));
  q.push_back(Dir("FOO", "TARGETDIR", "Foo"));
  q.push_back(Dir("DOT", "FOO", "."));
  q.push_back(Dir("BAR", "DOT", "Bar"));
  q.push_back(Dir("SELF", "SELF", "Self"));
  q.push_back(Dir("ORPHAN", "MISSING", "Orphan"));
  q.push_back(Dir("lower", "TARGETDIR", "lower"));
  return q;
}

class MsiDirectoryTest : public platform::testing::MsiTest {
 protected:
  std::string Export() { return ExportTable("d", "Directory"); }
};

TEST(DefaultDirTest, ParsesAndComposesEveryForm) {
  struct Case {
    std::u16string text;
    std::u16string target;
    std::u16string source;
    std::u16string written;
  };
  const std::u16string forty(kForty.begin(), kForty.end());
  const Case cases[] = {
      {u"PROGRA~1|Program Files:Src", u"Program Files", u"Src", u"PROGRA~1|Program Files:SRC|Src"},
      {u"A:ABCDEF~1|" + forty, u"A", forty, u"A|A:ABCDEF~1|" + forty},
      {u".", u".", u"", u"."},
      {u"Foo", u"Foo", u"", u"FOO|Foo"},
      {u"Data", u"Data", u"", u"DATA|Data"},
      {u"SourceDir", u"SourceDir", u"", u"SourceDir"},
      {u"SourceDir:.", u"SourceDir", u".", u"SourceDir:."},
      {u"Same:Same", u"Same", u"Same", u"SAME|Same"},
      {u".:Src", u".", u"Src", u".:SRC|Src"},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    std::u16string target, source;
    Msi::MsiDirectory::ParseDefaultDir(c.text, target, source);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(Msi::MsiDirectory::ComposeDefaultDir(target, source), c.written);
  }
  // A standard folder: source "." and no target name.
  EXPECT_EQ(Msi::MsiDirectory::ComposeDefaultDir(u"", u"."), u".");
  // Only the first "|" of a part splits it.
  std::u16string long_name, no_source;
  Msi::MsiDirectory::ParseDefaultDir(u"X|a|b:Y|c|d", long_name, no_source);
  EXPECT_EQ(long_name, u"a|b");
  EXPECT_EQ(no_source, u"c|d");
  // Splitting "" must not overwrite the names passed in.
  std::u16string target = u"Kept", source = u"Also";
  Msi::MsiDirectory::ParseDefaultDir(u":", target, source);
  EXPECT_EQ(target, u"Kept");
  EXPECT_EQ(source, u"Also");
}

TEST_F(MsiDirectoryTest, RowsLoadAtOpenWithTheirNamesAndPaths) {
  std::u16string path = BuildPackage("d", TreePackage());
  auto package = Msi::MsiPackage::Create(path, true);
  EXPECT_EQ(package->GetIdentityMap<Msi::MsiDirectory>().LiveCount(), 10u);
  struct Case {
    std::u16string key;
    std::u16string target_name;
    std::u16string source_name;
    std::u16string target_path;
    std::u16string source_path;
  };
  const std::u16string forty(kForty.begin(), kForty.end());
  // A row without a source part takes its target name as source name, so
  // both trees have the same shape then.
  const Case cases[] = {
      {u"TARGETDIR", u"SourceDir", u"SourceDir", u"", u""},
      {u"ProgramFilesFolder", u".", u".", u"", u""},
      {u"APPDIR", u"Program Files", u"Src", u"\\Program Files", u"\\Src"},
      {u"LONGSRC", u"A", forty, u"\\A", u"\\" + forty},
      {u"FOO", u"Foo", u"Foo", u"\\Foo", u"\\Foo"},
      {u"DOT", u".", u".", u"\\Foo", u"\\Foo"},
      {u"BAR", u"Bar", u"Bar", u"\\Foo\\Bar", u"\\Foo\\Bar"},
      // A root other than TARGETDIR starts from "\"; naming itself as its
      // parent ends the walk there.
      {u"SELF", u"Self", u"Self", u"\\\\Self", u"\\\\Self"},
      {u"ORPHAN", u"Orphan", u"Orphan", u"\\\\Orphan", u"\\\\Orphan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.key));
    Msi::MsiDirectory* d = package->GetDirectory(c.key);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Directory(), c.key);
    EXPECT_EQ(d->TargetName(), c.target_name);
    EXPECT_EQ(d->SourceName(), c.source_name);
    EXPECT_EQ(d->TargetPath(), c.target_path);
    EXPECT_EQ(d->SourcePath(), c.source_path);
    // Reading a row never registers, and never fills the children.
    EXPECT_FALSE(d->IsRegistered());
    EXPECT_TRUE(d->Children().empty());
  }
  EXPECT_EQ(package->GetRootDirectory(), package->GetDirectory(u"TARGETDIR"));
  EXPECT_EQ(package->GetDirectory(u"APPDIR")->Parent(), package->GetDirectory(u"ProgramFilesFolder"));
  EXPECT_EQ(package->GetDirectory(u"ORPHAN")->Parent(), nullptr);
  EXPECT_EQ(package->GetDirectory(u"TARGETDIR")->Parent(), nullptr);
  // Keys are exact: a row keyed in lower case is found by that key only.
  EXPECT_NE(package->GetDirectory(u"lower"), nullptr);
  EXPECT_EQ(package->GetDirectory(u"LOWER"), nullptr);
  // Short forms come from the system: none for a folder that does not
  // exist.
  EXPECT_EQ(package->GetDirectory(u"FOO")->ShortTargetPath(), u"");
  EXPECT_EQ(package->GetDirectory(u"FOO")->ShortSourcePath(), u"");
}

TEST_F(MsiDirectoryTest, RegisteredRowsAreWrittenInTheirComposedForm) {
  std::u16string path = BuildPackage("d", TreePackage());
  std::map<std::string, std::string> before = DumpPackage("d");
  {
    // Nothing changed: a commit leaves the database as it was.
    auto package = Msi::MsiPackage::Create(path, false);
    package->Commit();
  }
  EXPECT_EQ(DumpPackage("d"), before);
  {
    auto package = Msi::MsiPackage::Create(path, false);
    package->GetIdentityMap<Msi::MsiDirectory>().ForEachLive([](Msi::MsiDirectory& d) { d.Register(); });
    package->Commit();
  }
  std::string exported = Export();
  for (const std::string& line : {
           std::string("TARGETDIR\t\tSourceDir\n"),
           std::string("ProgramFilesFolder\tTARGETDIR\t.\n"),
           std::string("APPDIR\tProgramFilesFolder\tPROGRA~1|Program Files:SRC|Src\n"),
           "LONGSRC\tTARGETDIR\tA|A:ABCDEF~1|" + kForty + "\n",
           std::string("FOO\tTARGETDIR\tFOO|Foo\n"),
           std::string("DOT\tFOO\t.\n"),
           std::string("SELF\tSELF\tSELF|Self\n"),
       }) {
    EXPECT_NE(exported.find(line), std::string::npos) << line << " in\n" << exported;
  }
}

TEST_F(MsiDirectoryTest, AuthoredTreeCommitsWithStandardFolders) {
  std::u16string path = BuildPackage("d", {kTables[0], kTables[1]});
  std::u16string generated;
  {
    auto package = Msi::MsiPackage::Create(path, false);
    EXPECT_EQ(package->GetRootDirectory(), nullptr);
    // The standard folders make the root they hang under.
    package->AddStandardFolders();
    Msi::MsiDirectory* root = package->CreateRootDirectory();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(package->CreateRootDirectory(), root);
    EXPECT_EQ(root->Directory(), u"TARGETDIR");
    EXPECT_EQ(root->SourceName(), u"SourceDir");
    EXPECT_TRUE(root->IsRegistered());
    std::vector<std::u16string> standard(Msi::StandardFolderIds().begin(), Msi::StandardFolderIds().end());
    EXPECT_EQ(root->Children(), standard);

    Msi::MsiDirectory* program_files = root->FindChild(u"ProgramFilesFolder");
    ASSERT_NE(program_files, nullptr);
    EXPECT_EQ(program_files->SourceName(), u".");
    EXPECT_EQ(program_files->TargetName(), u"");
    EXPECT_EQ(root->FindChild(u"programfilesfolder"), nullptr);

    Msi::MsiDirectory* app = program_files->AddChild(u"APPDIR");
    app->SetSourceName(u"My App");
    Msi::MsiDirectory* unnamed = app->AddChild();
    unnamed->SetSourceName(u"Data");
    generated = unnamed->Directory();
    EXPECT_EQ(generated.size(), 33u);
    EXPECT_EQ(app->Children(), std::vector<std::u16string>{generated});
    EXPECT_EQ(unnamed->Parent(), app);
    EXPECT_TRUE(unnamed->IsRegistered());
    Msi::MsiDirectory* foo = root->AddChild(u"FOO");
    foo->SetSourceName(u"Foo");
    Msi::MsiDirectory* here = foo->AddChild(u"HERE");
    here->SetSourceName(u".");
    EXPECT_EQ(root->SourcePath(), u"");
    EXPECT_EQ(foo->SourcePath(), u"\\Foo");
    EXPECT_EQ(here->SourcePath(), u"\\Foo");
    EXPECT_EQ(app->SourcePath(), u"\\My App");

    // A child under a key the package holds already is refused, wherever
    // that key sits in the tree; nothing changes.
    const std::size_t live = package->GetIdentityMap<Msi::MsiDirectory>().LiveCount();
    EXPECT_EQ(CodeOf([&] { app->AddChild(u"FOO"); }), 61u);
    EXPECT_EQ(CodeOf([&] { program_files->AddChild(u"APPDIR"); }), 61u);
    EXPECT_EQ(package->GetIdentityMap<Msi::MsiDirectory>().LiveCount(), live);
    EXPECT_EQ(app->Children().size(), 1u);
    package->Commit();
  }
  std::string exported = Export();
  for (const std::string& line : {
           std::string("TARGETDIR\t\tSourceDir\n"),
           std::string("PersonalFolder\tTARGETDIR\t.\n"),
           std::string("DesktopFolder\tTARGETDIR\t.\n"),
           std::string("ProgramMenuFolder\tTARGETDIR\t.\n"),
           std::string("StartMenuFolder\tTARGETDIR\t.\n"),
           std::string("ProgramFilesFolder\tTARGETDIR\t.\n"),
           std::string("APPDIR\tProgramFilesFolder\tMY_APP|My App\n"),
           Utf8(generated) + "\tAPPDIR\tDATA|Data\n",
           std::string("FOO\tTARGETDIR\tFOO|Foo\n"),
           std::string("HERE\tFOO\t.\n"),
       }) {
    EXPECT_NE(exported.find(line), std::string::npos)
        << line << " in\n" << exported;
  }
}

TEST_F(MsiDirectoryTest, SavingADirectorySavesItsAddedSubtree) {
  std::u16string path = BuildPackage("d", TreePackage());
  {
    auto package = Msi::MsiPackage::Create(path, false);
    Msi::MsiDirectory* root = package->GetRootDirectory();
    Msi::MsiDirectory* one = root->AddChild(u"NEW1");
    one->SetSourceName(u"One");
    one->AddChild(u"NEW2")->SetSourceName(u"Two");
    // Registered, but only read from the table: no children key reaches it.
    package->GetDirectory(u"FOO")->SetSourceName(u"Changed");
    root->Unregister();
    root->Save(false);
    package->Database().Commit();
  }
  std::string exported = Export();
  EXPECT_NE(exported.find("NEW1\tTARGETDIR\tONE|One\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("NEW2\tNEW1\tTWO|Two\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("FOO\tTARGETDIR\tFoo\n"), std::string::npos) << exported;
}

TEST_F(MsiDirectoryTest, RemovingDeletesSubtreesAndKeepsRows) {
  std::u16string path = BuildPackage("d", TreePackage());
  {
    auto package = Msi::MsiPackage::Create(path, false);
    auto& map = package->GetIdentityMap<Msi::MsiDirectory>();
    const std::size_t loaded = map.LiveCount();
    Msi::MsiDirectory* root = package->GetRootDirectory();

    // Read from the table, parent read too: the parent lists no children.
    EXPECT_EQ(CodeOf([&] { package->GetDirectory(u"APPDIR")->Remove(); }), 60u);
    EXPECT_EQ(CodeOf([&] { root->RemoveChild(package->GetDirectory(u"FOO")); }), 60u);
    EXPECT_EQ(map.LiveCount(), loaded);

    // An added subtree goes with its top.
    Msi::MsiDirectory* top = root->AddChild(u"TOP");
    top->AddChild(u"MID")->AddChild(u"LEAF");
    Msi::MsiDirectory* other = root->AddChild(u"OTHER");
    other->SetSourceName(u"Other");
    EXPECT_EQ(map.LiveCount(), loaded + 4);
    top->Remove();
    EXPECT_EQ(map.LiveCount(), loaded + 1);
    EXPECT_EQ(package->GetDirectory(u"MID"), nullptr);
    EXPECT_EQ(package->GetDirectory(u"LEAF"), nullptr);
    EXPECT_EQ(root->Children(), std::vector<std::u16string>{u"OTHER"});
    EXPECT_EQ(root->FindChild(u"OTHER"), other);

    // A parent key that finds nothing: nothing happens.
    package->GetDirectory(u"ORPHAN")->Remove();
    EXPECT_NE(package->GetDirectory(u"ORPHAN"), nullptr);

    // SELF names itself as its parent, which does not list it.
    EXPECT_EQ(CodeOf([&] { package->GetDirectory(u"SELF")->Remove(); }), 60u);

    // The root leaves the package with its added subtree; its row stays and
    // loads again, without children.
    root->Remove();
    EXPECT_EQ(map.Find(u"OTHER"), nullptr);
    EXPECT_EQ(map.LiveCount(), loaded - 1);
    Msi::MsiDirectory* again = package->GetRootDirectory();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->TargetName(), u"SourceDir");
    EXPECT_TRUE(again->Children().empty());
    package->Commit();
  }
  std::string exported = Export();
  EXPECT_NE(exported.find("TARGETDIR\t\tSourceDir\n"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("OTHER"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("TOP"), std::string::npos) << exported;
}

TEST_F(MsiDirectoryTest, EndingPackagesTakeEveryDirectoryAlong) {
  std::u16string path = BuildPackage("d", TreePackage());
  const std::int32_t baseline = Msi::Statistics<Msi::MsiDirectory>::LiveCount();
  const std::size_t maps = Msi::IdentityMapRegistry<Msi::MsiDirectory>().size();
  {
    auto package = Msi::MsiPackage::Create(path, true);
    Msi::MsiDirectory* root = package->GetRootDirectory();
    root->AddChild(u"A")->AddChild(u"B")->AddChild(u"C");
    EXPECT_EQ(Msi::Statistics<Msi::MsiDirectory>::LiveCount(), baseline + 13);
  }
  EXPECT_EQ(Msi::Statistics<Msi::MsiDirectory>::LiveCount(), baseline);
  EXPECT_EQ(Msi::IdentityMapRegistry<Msi::MsiDirectory>().size(), maps);
}

}  // namespace
