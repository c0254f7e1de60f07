// Feature rows over packages built with msibuild and read back with msiinfo:
// trees loaded depth-first at open, components by kind, display numbers,
// authored features, removal of subtrees and saves of subtrees.
#include "msi/tables/msi_feature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

using Msi::testing::CodeOf;

// A feature row; msibuild takes no NULL among the values, so empty columns
// are left out.
std::string Feature(const std::string& key, const std::string& parent, const std::string& title, int display,
                    const std::string& directory = "TARGETDIR") {
  std::string columns = "`Feature`, `Title`, `Display`, `Level`, `Attributes`";
  std::string values = "'" + key + "', '" + title + "', " + std::to_string(display) + ", 3, 0";
  if (!parent.empty()) {
    columns += ", `Feature_Parent`";
    values += ", '" + parent + "'";
  }
  if (!directory.empty()) {
    columns += ", `Directory_`";
    values += ", '" + directory + "'";
  }
  return "INSERT INTO `Feature` (" + columns + ") VALUES (" + values + ")";
}

const std::vector<std::string> kTables = {
    Msi::testing::kPropertyTable,
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
    Msi::testing::kDirectoryTable,
    "INSERT INTO `Directory` (`Directory`, `DefaultDir`) VALUES ('TARGETDIR', 'SourceDir')",
    "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('APPDIR', 'TARGETDIR', 'App')",
    Msi::testing::kFeatureTable,
};

// Two trees, a feature whose parent has no row and one that names itself.
std::vector<std::string> TreePackage() {
  std::vector<std::string> q = kTables;
  q.push_back(Feature("Main", "", "Main program", 1, "APPDIR"));
  q.push_back(Feature("Core", "Main", "Core files", 3));
  q.push_back(Feature("Docs", "Core", "Documents", 5));
  q.push_back(Feature("Extras", "Main", "Extras", 6, ""));
  q.push_back(Feature("Tools", "", "Tools", 7));
  q.push_back(Feature("Orphan", "Missing", "Orphan", 9));
  q.push_back(Feature("Self", "Self", "Self", 11));
  return q;
}

std::string Component(const std::string& key, const std::string& id, const std::string& directory, int attributes,
                      const std::string& key_path) {
  std::string columns = "`Component`, `ComponentId`, `Directory_`, `Attributes`";
  std::string values = "'" + key + "', '" + id + "', '" + directory + "', " + std::to_string(attributes);
  if (!key_path.empty()) {
    columns += ", `KeyPath`";
    values += ", '" + key_path + "'";
  }
  return "INSERT INTO `Component` (" + columns + ") VALUES (" + values + ")";
}

std::string Link(const std::string& feature, const std::string& component) {
  return "INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('" + feature + "', '" + component + "')";
}

// The trees with components of four kinds under Main, one of them also
// under Core, and a directory component whose directory has no row.
std::vector<std::string> ComponentPackage() {
  std::vector<std::string> q = TreePackage();
  for (const std::string& table : {Msi::testing::kFileTable, Msi::testing::kFileHashTable,
                                   Msi::testing::kComponentTable, Msi::testing::kFeatureComponentsTable}) {
    q.push_back(table);
  }
  q.push_back(
      "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, `Sequence`) "
      "VALUES ('F1', 'CFile', 'a.txt', 3, 512, 1)");
  q.push_back(Component("CFile", "{11111111-0000-0000-0000-000000000001}", "APPDIR", 0, "F1"));
  q.push_back(Component("CReg", "{11111111-0000-0000-0000-000000000002}", "APPDIR", 4, "R1"));
  q.push_back(Component("COdbc", "{11111111-0000-0000-0000-000000000003}", "APPDIR", 0x24, "O1"));
  q.push_back(Component("CDir", "{11111111-0000-0000-0000-000000000004}", "APPDIR", 0, ""));
  q.push_back(Component("CLost", "{11111111-0000-0000-0000-000000000005}", "NOWHERE", 0, ""));
  for (const char* c : {"CFile", "CReg", "COdbc", "CDir", "CLost"}) q.push_back(Link("Main", c));
  q.push_back(Link("Core", "CFile"));
  return q;
}

template <class I>
std::vector<std::u16string> Keys(std::unique_ptr<Msi::IMsiIterator<I>> it) {
  std::vector<std::u16string> keys;
  for (; it->IsValid(); it->Next()) keys.push_back(it->Current()->Component());
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::u16string> Sorted(std::vector<std::u16string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

class AttachOrder {
 public:
  void OnAttached(Msi::MsiFeature* feature) { keys.push_back(feature->Feature()); }
  std::vector<std::u16string> keys;
};

class MsiFeatureTest : public platform::testing::MsiTest {
 protected:
  std::string Export() { return ExportTable("f", "Feature"); }
};

TEST_F(MsiFeatureTest, TopLevelFeaturesLoadTheirTreesDepthFirstAtOpen) {
  std::u16string path = BuildPackage("f", TreePackage());
  std::map<std::string, std::string> before = DumpPackage("f");
  AttachOrder order;
  {
    auto package = std::make_unique<Msi::MsiPackage>();
    package->NotifierList<Msi::MsiFeature>().Add(
        std::make_unique<Msi::MsiNotify<Msi::MsiFeature, AttachOrder>>(&order, &AttachOrder::OnAttached));
    package->Open(path, false);
    // Each child attaches before its own children load, and all of a
    // subtree before the next sibling; a top-level feature attaches once
    // its subtree is in.
    EXPECT_EQ(order.keys, (std::vector<std::u16string>{u"Core", u"Docs", u"Extras", u"Main", u"Tools"}));
    EXPECT_EQ(package->FeatureKeys(), (std::vector<std::u16string>{u"Main", u"Tools"}));

    Msi::MsiFeature* main = package->FindFeature(u"Main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Children(), (std::vector<std::u16string>{u"Core", u"Extras"}));
    EXPECT_EQ(main->Title(), u"Main program");
    EXPECT_EQ(main->Display(), u"1");
    EXPECT_EQ(main->Level(), u"3");
    EXPECT_EQ(main->Directory(), package->GetDirectory(u"APPDIR"));
    EXPECT_EQ(main->Parent(), nullptr);
    Msi::MsiFeature* core = main->FindChild(u"Core files");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->Parent(), main);
    EXPECT_EQ(core->Children(), std::vector<std::u16string>{u"Docs"});
    // FindChild compares titles, FindFeature top-level keys.
    EXPECT_EQ(main->FindChild(u"Core"), nullptr);
    EXPECT_EQ(package->FindFeature(u"Core"), nullptr);
    EXPECT_EQ(package->FindFeature(u"main"), nullptr);
    EXPECT_EQ(package->GetFeature(u"Extras")->Directory(), nullptr);

    std::vector<std::u16string> walked;
    for (auto it = package->Features(); it->IsValid(); it->Next()) walked.push_back(it->Current()->Feature());
    EXPECT_EQ(walked, package->FeatureKeys());
    walked.clear();
    for (auto it = main->Features(); it->IsValid(); it->Next()) walked.push_back(it->Current()->Title());
    EXPECT_EQ(walked, (std::vector<std::u16string>{u"Core files", u"Extras"}));

    // Features outside the trees load on request, with their subtrees; a
    // feature that names itself as its parent is not its own child.
    EXPECT_EQ(package->GetIdentityMap<Msi::MsiFeature>().LiveCount(), 5u);
    Msi::MsiFeature* self = package->GetFeature(u"Self");
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->Children().empty());
    EXPECT_EQ(self->Parent(), self);
    EXPECT_NE(package->GetFeature(u"Orphan"), nullptr);

    // Loaded features are clean: a commit changes nothing.
    package->GetIdentityMap<Msi::MsiFeature>().ForEachLive(
        [](Msi::MsiFeature& f) { EXPECT_FALSE(f.IsRegistered()) << std::string(f.Feature().begin(), f.Feature().end()); });
    package->Commit();
  }
  EXPECT_EQ(DumpPackage("f"), before);
}

TEST_F(MsiFeatureTest, ComponentsLoadWithTheirFeaturesByKind) {
  std::u16string path = BuildPackage("f", ComponentPackage());
  std::map<std::string, std::string> before = DumpPackage("f");
  {
    auto package = Msi::MsiPackage::Create(path, false);
    Msi::MsiFeature* main = package->FindFeature(u"Main");
    Msi::MsiFeature* core = package->GetFeature(u"Core");
    EXPECT_EQ(Sorted(main->ComponentKeys()),
              (std::vector<std::u16string>{u"CDir", u"CFile", u"CLost", u"COdbc", u"CReg"}));
    EXPECT_EQ(core->ComponentKeys(), std::vector<std::u16string>{u"CFile"});
    // Core loads before its parent's components: it alone is linked to the
    // component both list.
    Msi::MsiComponent* shared = package->GetComponent(u"CFile");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->FeatureKeys(), std::vector<std::u16string>{u"Core"});
    EXPECT_EQ(core->FindComponent(u"CFile"), shared);
    EXPECT_EQ(core->FindComponent(u"CReg"), nullptr);

    EXPECT_EQ(Keys(main->Components()), Sorted(main->ComponentKeys()));
    EXPECT_EQ(Keys(main->FileComponents()), std::vector<std::u16string>{u"CFile"});
    EXPECT_EQ(Keys(main->RegistryComponents()), std::vector<std::u16string>{u"CReg"});
    EXPECT_EQ(Keys(main->ODBCComponents()), std::vector<std::u16string>{u"COdbc"});
    // A directory component whose directory the package does not find is
    // left out.
    EXPECT_EQ(Keys(main->DirectoryComponents()), std::vector<std::u16string>{u"CDir"});
    EXPECT_FALSE(main->AssemblyComponents()->IsValid());
    EXPECT_FALSE(package->GetFeature(u"Tools")->FileComponents()->IsValid());
    auto files = main->FileComponents();
    ASSERT_TRUE(files->IsValid());
    EXPECT_EQ(files->Current()->KeyPath(), package->GetFile(u"F1"));

    // Loaded components are clean.
    package->GetIdentityMap<Msi::MsiComponent>().ForEachLive(
        [](Msi::MsiComponent& c) { EXPECT_FALSE(c.IsRegistered()); });
    package->Commit();
  }
  EXPECT_EQ(DumpPackage("f"), before);
}

TEST_F(MsiFeatureTest, ComponentsAreListedAndLinkedOnce) {
  std::u16string path = BuildPackage("f", ComponentPackage());
  std::filesystem::create_directories(root() + "/drive_c/src");
  std::ofstream(root() + "/drive_c/src/read me.txt") << "hello";
  std::u16string added;
  {
    auto package = Msi::MsiPackage::Create(path, false);
    Msi::MsiFeature* main = package->FindFeature(u"Main");
    Msi::MsiFeature* tools = package->FindFeature(u"Tools");
    Msi::MsiComponent* reg = package->GetComponent(u"CReg");
    EXPECT_EQ(CodeOf([&] { main->AddComponent(reg); }), 31u);
    main->RemoveComponent(reg);
    EXPECT_EQ(main->FindComponent(u"CReg"), nullptr);
    EXPECT_EQ(CodeOf([&] { main->RemoveComponent(reg); }), 30u);
    // Listed again: the component keeps its one link to Main.
    main->AddComponent(reg);
    EXPECT_EQ(main->FindComponent(u"CReg"), reg);
    tools->AddComponent(reg);
    EXPECT_EQ(reg->FeatureKeys(), (std::vector<std::u16string>{u"Main", u"Tools"}));
    EXPECT_TRUE(reg->IsRegistered());
    EXPECT_FALSE(tools->IsRegistered());

    // A new file component in the feature's directory, linked and listed.
    Msi::MsiFeature* app = package->AddFeature(u"App", u"Application", package->GetDirectory(u"APPDIR"));
    Msi::MsiFileComponent* made = app->AddFileComponent(u"{6b29fc40-ca47-1067-b31d-00dd010662da}");
    ASSERT_NE(made, nullptr);
    added = made->Component();
    EXPECT_EQ(app->ComponentKeys(), std::vector<std::u16string>{added});
    EXPECT_EQ(made->FeatureKeys(), std::vector<std::u16string>{u"App"});
    EXPECT_EQ(made->DirectoryKey(), u"APPDIR");
    Msi::MsiFile* file = made->KeyPath();
    ASSERT_NE(file, nullptr);
    file->SetFileName(u"read me.txt");
    file->SetSourcePath(u"C:\\src\\read me.txt");
    file->SetSequence(u"2");
    // A refused component id leaves neither a component nor a file behind.
    const std::size_t files = package->GetIdentityMap<Msi::MsiFile>().LiveCount();
    EXPECT_EQ(CodeOf([&] { app->AddFileComponent(u"not a guid"); }), 111u);
    EXPECT_EQ(package->GetIdentityMap<Msi::MsiFile>().LiveCount(), files);
    EXPECT_EQ(app->ComponentKeys().size(), 1u);
    package->Commit();
  }
  const std::string key(added.begin(), added.end());
  std::string links = ExportTable("f", "FeatureComponents");
  EXPECT_NE(links.find("Tools\tCReg\n"), std::string::npos) << links;
  EXPECT_NE(links.find("App\t" + key + "\n"), std::string::npos) << links;
  std::string components = ExportTable("f", "Component");
  EXPECT_NE(components.find(key + "\t{6B29FC40-CA47-1067-B31D-00DD010662DA}\tAPPDIR\t"), std::string::npos)
      << components;
  std::string files = ExportTable("f", "File");
  EXPECT_NE(files.find("\t" + key + "\tREAD_ME.TXT|read me.txt\t5\t"), std::string::npos) << files;
}

TEST_F(MsiFeatureTest, DisplayNumbersFollowVisibilityAndExpansion) {
  std::u16string path = BuildPackage("f", TreePackage());
  auto package = Msi::MsiPackage::Create(path, false);
  Msi::MsiFeature* docs = package->GetFeature(u"Docs");  // Display 5
  docs->SetVisible(false);
  EXPECT_EQ(docs->Display(), u"0");
  EXPECT_TRUE(docs->IsRegistered());
  docs->SetVisible(true);
  EXPECT_EQ(docs->Display(), u"5");

  Msi::MsiFeature* core = package->GetFeature(u"Core");  // Display 3
  core->SetExpanded(true);  // already expanded: nothing, not even a registration
  EXPECT_FALSE(core->IsRegistered());
  EXPECT_EQ(core->Display(), u"3");
  core->SetExpanded(false);
  EXPECT_FALSE(core->IsExpanded());
  EXPECT_EQ(core->Display(), u"4");
  core->SetExpanded(false);
  EXPECT_EQ(core->Display(), u"4");
  core->SetExpanded(true);
  EXPECT_EQ(core->Display(), u"3");

  // New features count on from the package's counter, whatever was read.
  Msi::MsiFeature* first = package->AddFeature(u"New1", u"First", nullptr);
  Msi::MsiFeature* second = package->AddFeature(u"New2", u"Second", nullptr);
  Msi::MsiFeature* child = first->AddChild(u"New3", u"Third", nullptr);
  EXPECT_EQ(first->Display(), u"1");
  EXPECT_EQ(second->Display(), u"3");
  EXPECT_EQ(child->Display(), u"5");
  EXPECT_TRUE(first->IsExpanded() && first->IsVisible());

  // A feature without a display number stays without one when hidden.
  Msi::MsiFeature bare(package.get());
  bare.SetVisible(false);
  EXPECT_EQ(bare.Display(), u"");
  bare.SetExpanded(false);
  EXPECT_EQ(bare.Display(), u"0");  // hidden; the number below is 1
  bare.SetVisible(true);
  EXPECT_EQ(bare.Display(), u"1");

  Msi::MsiFeature* tools = package->GetFeature(u"Tools");
  EXPECT_EQ(tools->Attributes(), 0);
  tools->SetAttributes(0x1FF);
  EXPECT_EQ(tools->Attributes(), 0x3F);
  tools->SetAttributes(0x48);
  EXPECT_EQ(tools->Attributes(), 0x08);
}

TEST_F(MsiFeatureTest, AuthoredFeaturesCommitWithLevel100) {
  std::u16string path = BuildPackage("f", TreePackage());
  {
    auto package = Msi::MsiPackage::Create(path, false);
    Msi::MsiFeature* app = package->AddFeature(u"App", u"Application", nullptr);
    EXPECT_EQ(app->Directory(), package->GetRootDirectory());
    EXPECT_EQ(app->Level(), u"100");
    EXPECT_EQ(app->Attributes(), 8);
    EXPECT_TRUE(app->IsRegistered());
    EXPECT_EQ(package->FeatureKeys().back(), u"App");
    Msi::MsiFeature* help = app->AddChild(u"Help", u"Help files", nullptr);
    EXPECT_EQ(help->Parent(), app);
    EXPECT_EQ(help->Directory(), package->GetRootDirectory());
    help->SetDescription(u"The manual");
    Msi::MsiFeature* plugins = app->AddChild(u"Plugins", u"Plug-ins", package->GetDirectory(u"APPDIR"));
    plugins->SetVisible(false);
    plugins->SetLevel(u"200");
    // An empty directory is written empty.
    Msi::MsiFeature* nowhere = package->AddFeature(u"Nowhere", u"No folder", package->GetDirectory(u"APPDIR"));
    nowhere->SetDirectory(nullptr);
    // A child made a root of its own by dropping its parent.
    package->GetFeature(u"Docs")->SetParent(nullptr);

    // A key that a child, or any feature of the package, holds already.
    const std::size_t live = package->GetIdentityMap<Msi::MsiFeature>().LiveCount();
    EXPECT_EQ(CodeOf([&] { app->AddChild(u"Help", u"Again", nullptr); }), 21u);
    EXPECT_EQ(CodeOf([&] { app->AddChild(u"Tools", u"Again", nullptr); }), 21u);
    EXPECT_EQ(CodeOf([&] { package->AddFeature(u"Main", u"Again", nullptr); }), 21u);
    EXPECT_EQ(package->GetIdentityMap<Msi::MsiFeature>().LiveCount(), live);
    EXPECT_EQ(app->Children(), (std::vector<std::u16string>{u"Help", u"Plugins"}));
    package->Commit();
  }
  std::string exported = Export();
  for (const std::string& line : {
           std::string("App\t\tApplication\t\t1\t100\tTARGETDIR\t8\n"),
           std::string("Help\tApp\tHelp files\tThe manual\t3\t100\tTARGETDIR\t8\n"),
           std::string("Plugins\tApp\tPlug-ins\t\t0\t200\tAPPDIR\t8\n"),
           std::string("Nowhere\t\tNo folder\t\t7\t100\t\t8\n"),
           std::string("Docs\t\tDocuments\t\t5\t3\tTARGETDIR\t0\n"),
           std::string("Main\t\tMain program\t\t1\t3\tAPPDIR\t0\n"),
       }) {
    EXPECT_NE(exported.find(line), std::string::npos) << line << " in\n" << exported;
  }
  // Read back, the new tree loads like any other.
  auto again = Msi::MsiPackage::Create(path, true);
  Msi::MsiFeature* app = again->FindFeature(u"App");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Children(), (std::vector<std::u16string>{u"Help", u"Plugins"}));
  EXPECT_NE(again->FindFeature(u"Docs"), nullptr);
  EXPECT_EQ(again->GetFeature(u"Core")->Children(), std::vector<std::u16string>{});
}

TEST_F(MsiFeatureTest, RemovingTakesWholeSubtreesAndKeepsRows) {
  std::u16string path = BuildPackage("f", TreePackage());
  {
    auto package = Msi::MsiPackage::Create(path, false);
    auto& map = package->GetIdentityMap<Msi::MsiFeature>();
    Msi::MsiFeature* tools = package->FindFeature(u"Tools");
    Msi::MsiFeature* a = tools->AddChild(u"A", u"A", nullptr);
    a->AddChild(u"A1", u"A1", nullptr)->AddChild(u"A11", u"A11", nullptr);
    tools->AddChild(u"B", u"B", nullptr);
    tools->AddChild(u"C", u"C", nullptr)->AddChild(u"C1", u"C1", nullptr);
    EXPECT_EQ(map.LiveCount(), 5u + 6u);

    // Not a child: nothing changes.
    tools->RemoveChild(package->GetFeature(u"Core"));
    EXPECT_EQ(map.LiveCount(), 11u);
    tools->RemoveChildren();
    EXPECT_TRUE(tools->Children().empty());
    EXPECT_EQ(map.LiveCount(), 5u);
    for (const char16_t* gone : {u"A", u"A1", u"A11", u"B", u"C", u"C1"}) EXPECT_EQ(map.Find(gone), nullptr);

    // A child leaves its parent with its subtree; its rows stay and load
    // again on request.
    Msi::MsiFeature* main = package->FindFeature(u"Main");
    package->GetFeature(u"Core")->Remove();
    EXPECT_EQ(main->Children(), std::vector<std::u16string>{u"Extras"});
    EXPECT_EQ(map.Find(u"Docs"), nullptr);
    Msi::MsiFeature* core = package->GetFeature(u"Core");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->Children(), std::vector<std::u16string>{u"Docs"});

    // A parent key that finds nothing: nothing happens. A root the package
    // does not list: code 20.
    package->GetFeature(u"Orphan")->Remove();
    EXPECT_NE(map.Find(u"Orphan"), nullptr);
    core->SetParent(nullptr);
    EXPECT_EQ(CodeOf([&] { core->Remove(); }), 20u);

    // A top-level feature leaves the list with its tree.
    main->Remove();
    EXPECT_EQ(package->FeatureKeys(), std::vector<std::u16string>{u"Tools"});
    EXPECT_EQ(map.Find(u"Main"), nullptr);
    EXPECT_EQ(map.Find(u"Extras"), nullptr);
    EXPECT_EQ(CodeOf([&] { package->RemoveFeature(core); }), 20u);
    package->Commit();
  }
  std::string exported = Export();
  for (const char* kept : {"Main\t", "Core\t", "Docs\t", "Extras\t"}) {
    EXPECT_NE(exported.find(std::string("\n") + kept), std::string::npos) << kept << " in\n" << exported;
  }
  // Removed before the commit: never written.
  EXPECT_EQ(exported.find("\nA11\t"), std::string::npos) << exported;
  // Core was registered (its parent dropped) and removed from no list: written.
  EXPECT_NE(exported.find("Core\t\tCore files\t"), std::string::npos) << exported;
}

TEST_F(MsiFeatureTest, SavingAFeatureSavesItsSubtree) {
  std::u16string path = BuildPackage("f", TreePackage());
  {
    auto package = Msi::MsiPackage::Create(path, false);
    Msi::MsiFeature* top = package->AddFeature(u"Top", u"Top", nullptr);
    top->AddChild(u"Mid", u"Mid", nullptr)->AddChild(u"Leaf", u"Leaf", nullptr);
    // Registered, but reached through no list of Top.
    package->GetFeature(u"Tools")->SetTitle(u"Changed");
    top->Unregister();
    top->Save(false);
    package->Database().Commit();
  }
  std::string exported = Export();
  EXPECT_EQ(exported.find("Top\t\t"), std::string::npos) << exported;
  EXPECT_NE(exported.find("Mid\tTop\tMid\t"), std::string::npos) << exported;
  EXPECT_NE(exported.find("Leaf\tMid\tLeaf\t"), std::string::npos) << exported;
  EXPECT_NE(exported.find("Tools\t\tTools\t"), std::string::npos) << exported;
}

TEST_F(MsiFeatureTest, PackagesWithoutFeaturesOpenAndEndCleanly) {
  std::u16string path = BuildPackage("f", {kTables[0], kTables[1]});
  const std::int32_t baseline = Msi::Statistics<Msi::MsiFeature>::LiveCount();
  {
    auto package = Msi::MsiPackage::Create(path, false);
    EXPECT_TRUE(package->FeatureKeys().empty());
    EXPECT_FALSE(package->Features()->IsValid());
    EXPECT_EQ(package->GetRootDirectory(), nullptr);
    // No root directory: the feature names none.
    Msi::MsiFeature* only = package->AddFeature(u"Only", u"Only", nullptr);
    EXPECT_EQ(only->Directory(), nullptr);
    only->AddChild(u"Below", u"Below", nullptr);
    EXPECT_EQ(Msi::Statistics<Msi::MsiFeature>::LiveCount(), baseline + 2);
    package->Commit();
  }
  EXPECT_EQ(Msi::Statistics<Msi::MsiFeature>::LiveCount(), baseline);
  std::string exported = Export();
  EXPECT_NE(exported.find("Only\t\tOnly\t\t1\t100\t\t8\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("Below\tOnly\tBelow\t\t3\t100\t\t8\n"), std::string::npos) << exported;
}

}  // namespace
