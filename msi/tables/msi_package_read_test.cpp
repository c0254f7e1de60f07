// The package's read path over a package msibuild makes with nested
// directories and features, files that are not their component's key path, a
// registry component and an embedded cabinet: every row listed in table order
// (checked against msiinfo export), a round trip that adds a file to the
// loaded cabinet, the paths the Directory rows give, parent cycles and rows
// whose related rows are missing; and a realistic package whose text columns
// read as msiinfo exports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_cab.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_formatted_string.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_property.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

using ReadPathRows = std::vector<std::vector<std::string>>;

constexpr char kOneDisk[] = "1\t4\tDisk 1\t#data.cab\t\t\n";
constexpr char kTwoDisks[] = "1\t2\tDisk 1\t#one.cab\t\t\n2\t4\tDisk 2\t#two.cab\t\t\n";

// The tables of the package, as .idt texts, with the Media rows given;
// `cycle_table` adds rows whose parents go round in a circle to that table.
std::vector<std::string> ReadPathTables(const std::string& media, const std::string& cycle_table) {
  std::string directory =
      "Directory\tDirectory_Parent\tDefaultDir\ns72\tS72\tl255\nDirectory\tDirectory\n"
      "TARGETDIR\t\tSourceDir\n"
      "ProgramFilesFolder\tTARGETDIR\t.\n"
      "INSTALLDIR\tProgramFilesFolder\tPRODUCT|Product\n"
      "BIN\tINSTALLDIR\tbin\n"
      "HERE\tBIN\t.\n"
      "DATA\tINSTALLDIR\tDATA|Data:SOURCE~1|Source data\n"
      "ROOTED\tROOTED\tRooted\n"
      "ORPHAN\tNOWHERE\tOrphan\n";
  std::string feature =
      "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\n"
      "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\nFeature\tFeature\n"
      "Main\t\tMain\t\t1\t1\tINSTALLDIR\t0\n"
      "Tools\tMain\tTools\t\t3\t1\tBIN\t0\n"
      "Extra\tTools\tExtra\t\t5\t1\tDATA\t0\n";
  if (cycle_table == "Directory") directory += "LOOP_A\tLOOP_B\tA\nLOOP_B\tLOOP_A\tB\n";
  if (cycle_table == "Feature") feature += "Ring1\tRing2\tR1\t\t7\t1\t\t0\nRing2\tRing1\tR2\t\t9\t1\t\t0\n";
  return {
      "Property\tValue\ns72\tl0\nProperty\tProperty\n"
      "ProductName\tRead path\nProductLanguage\t1033\n",
      directory,
      feature,
      "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\n"
      "s72\tS38\ts72\ti2\tS255\tS72\nComponent\tComponent\n"
      "Core\t{8E5B1D50-0000-4000-8000-000000000001}\tINSTALLDIR\t0\t\tcore_exe\n"
      "Tool\t{8E5B1D50-0000-4000-8000-000000000002}\tBIN\t0\t\ttool_exe\n"
      "Settings\t{8E5B1D50-0000-4000-8000-000000000003}\tDATA\t4\t\tsettings_key\n",
      "Feature_\tComponent_\ns38\ts72\nFeatureComponents\tFeature_\tComponent_\n"
      "Main\tCore\nTools\tTool\nExtra\tSettings\n",
      // Two files are not their component's key path: tool_doc and data_txt.
      "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\n"
      "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti2\nFile\tFile\n"
      "core_exe\tCore\tCORE.EXE|core.exe\t10\t1.0.0.0\t1033\t16896\t1\n"
      "tool_doc\tTool\tTOOL.TXT|tool notes.txt\t11\t\t1033\t16896\t2\n"
      "tool_exe\tTool\tTOOL.EXE|tool.exe\t12\t1.0.0.0\t1033\t16896\t3\n"
      "data_txt\tSettings\tDATA.TXT|data.txt\t13\t\t1033\t16896\t4\n",
      "File_\tOptions\tHashPart1\tHashPart2\tHashPart3\tHashPart4\ns72\ti2\ti4\ti4\ti4\ti4\nMsiFileHash\tFile_\n"
      "tool_doc\t0\t1\t2\t3\t4\ndata_txt\t0\t5\t6\t7\t8\n",
      "Registry\tRoot\tKey\tName\tValue\tComponent_\ns72\ti2\tl255\tL255\tL0\ts72\nRegistry\tRegistry\n"
      "settings_key\t2\tSoftware\\Read path\tInstalled\t#1\tSettings\n",
      "DiskId\tLastSequence\tDiskPrompt\tCabinet\tVolumeLabel\tSource\ni2\ti2\tL64\tS255\tS32\tS72\nMedia\tDiskId\n" +
          media,
  };
}

std::vector<std::u16string> FileKeysOf(std::unique_ptr<Msi::IMsiIterator<Msi::IMsiFile>> it) {
  std::vector<std::u16string> keys;
  for (; it->IsValid(); it->Next()) {
    if (Msi::IMsiFile* file = it->Current()) keys.push_back(file->File());
  }
  return keys;
}

std::vector<std::u16string> FeatureKeysOf(std::unique_ptr<Msi::IMsiIterator<Msi::IMsiFeature>> it) {
  std::vector<std::u16string> keys;
  for (; it->IsValid(); it->Next()) {
    if (Msi::IMsiFeature* feature = it->Current()) keys.push_back(feature->Feature());
  }
  return keys;
}

std::vector<std::u16string> ColumnOf(const ReadPathRows& rows, std::size_t column, std::size_t where_column = 0,
                                     const std::string& equals = {}) {
  std::vector<std::u16string> values;
  for (const auto& row : rows) {
    if (equals.empty() || row[where_column] == equals) values.push_back(platform::ToUtf16(row[column]));
  }
  return values;
}

class MsiPackageReadTest : public platform::testing::MsiTest {
 protected:
  // C:\pkg\<name>.msi.
  std::u16string Build(const std::string& name = "read", const std::string& media = kOneDisk,
                       const std::string& cycle_table = {}) {
    ImportTables(name, ReadPathTables(media, cycle_table));
    return u"C:\\pkg\\" + platform::ToUtf16(name) + u".msi";
  }
  // A new file of the package from a source file, attached.
  Msi::MsiFile* NewFile(Msi::MsiPackage& package, const std::string& name) {
    WriteHostFile(root() + "/drive_c/src/" + name, name + "\r\n");
    auto file = std::make_unique<Msi::MsiFile>(&package);
    Msi::MsiFile* raw = file.get();
    raw->SetFileName(platform::ToUtf16(name));
    raw->SetSourcePath(u"C:\\src\\" + platform::ToUtf16(name));
    raw->SetComponent(*package.GetComponent(u"Tool"));
    EXPECT_TRUE(package.Attach(file));
    return raw;
  }
  // The package at `path` fails to open (code 13): its cause's code and
  // text, none when it opened.
  static std::optional<std::pair<std::uint32_t, std::string>> OpenFailure(const std::u16string& path) {
    try {
      Msi::MsiPackage::Create(path, true);
    } catch (const Msi::Error& e) {
      EXPECT_EQ(e.GetCode(), 13u);
      Common::Error cause = e.GetCause();
      std::u16string text;
      cause.GetText(text);
      return std::make_pair(cause.GetCode(), platform::ToUtf8(text));
    }
    return std::nullopt;
  }
};

TEST_F(MsiPackageReadTest, EveryRowIsListedInTableOrder) {
  const std::u16string path = Build();
  const ReadPathRows files = ExportRows(ExportTable("read", "File"));
  const ReadPathRows links = ExportRows(ExportTable("read", "FeatureComponents"));
  auto package = Msi::MsiPackage::Create(path, true);
  // The key paths were attached at open; the list holds the whole table all
  // the same, and a second call lists the same files.
  EXPECT_EQ(FileKeysOf(package->Files()), ColumnOf(files, 0));
  EXPECT_EQ(FileKeysOf(package->Files()), ColumnOf(files, 0));

  EXPECT_EQ(FeatureKeysOf(package->Features()), std::vector<std::u16string>{u"Main"});
  const struct {
    const char16_t* feature;
    std::vector<std::u16string> children;
  } trees[] = {{u"Main", {u"Tools"}}, {u"Tools", {u"Extra"}}, {u"Extra", {}}};
  for (const auto& t : trees) {
    SCOPED_TRACE(platform::ToUtf8(t.feature));
    Msi::MsiFeature* feature = package->GetFeature(t.feature);
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(FeatureKeysOf(feature->Features()), t.children);
    std::vector<std::u16string> components;
    for (auto it = feature->Components(); it->IsValid(); it->Next()) components.push_back(it->Current()->Component());
    EXPECT_EQ(components, ColumnOf(links, 1, 0, platform::ToUtf8(t.feature)));
    // Each component lists its files, key path or not, in table order.
    for (const std::u16string& key : components) {
      Msi::MsiComponent* component = package->GetComponent(key);
      ASSERT_NE(component, nullptr);
      EXPECT_EQ(FileKeysOf(component->Files()), ColumnOf(files, 0, 1, platform::ToUtf8(key)));
    }
  }
  // The rows of files that are not key paths are read whole: hash and all.
  Msi::MsiFile* doc = package->GetFile(u"tool_doc");
  ASSERT_NE(doc, nullptr);
  std::u16string part1, part4;
  ASSERT_TRUE(doc->GetHash(&part1, nullptr, nullptr, &part4));
  EXPECT_EQ(part1 + u"," + part4, u"1,4");
  EXPECT_EQ(doc->Sequence(), u"2");
  EXPECT_EQ(package->Language(), 1033);
}

// A package as a product's build writes it: lone 8.3 file names in lower
// case, long names, several languages, lower-case component ids, conditions,
// non-ASCII titles. Every text column of its File, Component, Feature and
// Property rows reads through the model as msiinfo exports it.
TEST_F(MsiPackageReadTest, EveryTextColumnReadsAsStored) {
  ImportTables("real", {
      "Property\tValue\ns72\tl0\nProperty\tProperty\n"
      "ProductName\tVaultkeep Sicherung \xE2\x80\x93 \xC3\x9C" "berwachung\nManufacturer\tBrenmark\n"
      "ProductCode\t{6f1c2b3a-1d2e-4f50-8a9b-0c1d2e3f4a5b}\nARPCOMMENTS\t  spaced  out  \nProductLanguage\t1033\n",
      "Directory\tDirectory_Parent\tDefaultDir\ns72\tS72\tl255\nDirectory\tDirectory\n"
      "TARGETDIR\t\tSourceDir\nProgramFilesFolder\tTARGETDIR\t.\nINSTALLDIR\tProgramFilesFolder\tVAULTK~1|Vaultkeep\n"
      "BIN\tINSTALLDIR\tbin\n",
      "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\n"
      "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\nFeature\tFeature\n"
      "HarborlineClient\t\tClient\tThe client \xE2\x80\x94 always\t2\t1\tINSTALLDIR\t16\n"
      "Vestrun\tHarborlineClient\tvestrun service\t\t4\t3\tBIN\t0\n",
      "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\n"
      "s72\tS38\ts72\ti2\tS255\tS72\nComponent\tComponent\n"
      "Core\t{8e5b1d50-aaaa-4000-8000-0000000000a1}\tINSTALLDIR\t0\tVersionNT >= 501\twscore_dll\n"
      "Service\t{8E5B1D50-AAAA-4000-8000-0000000000A2}\tBIN\t256\t\tvestrun_exe\n",
      "Feature_\tComponent_\ns38\ts72\nFeatureComponents\tFeature_\tComponent_\n"
      "HarborlineClient\tCore\nVestrun\tService\n",
      "File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\n"
      "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti2\nFile\tFile\n"
      "wscore_dll\tCore\twscore.dll\t40960\t2.5.1.0\t1033,1031\t512\t1\n"
      "wshelper_dll\tCore\tWSHELP~1.DLL|wscore helper.dll\t1024\t2.5.1.0\t0\t512\t2\n"
      "readme_txt\tCore\tREADME.TXT|Read Me.txt\t77\t\t\t16384\t3\n"
      "vestrun_exe\tService\tVestrun.exe\t204800\t2.5.1.7\t1033\t512\t4\n",
  });
  const ReadPathRows files = ExportRows(ExportTable("real", "File"));
  const ReadPathRows components = ExportRows(ExportTable("real", "Component"));
  const ReadPathRows features = ExportRows(ExportTable("real", "Feature"));
  const ReadPathRows properties = ExportRows(ExportTable("real", "Property"));
  auto package = Msi::MsiPackage::Create(u"C:\\pkg\\real.msi", true);
  auto u8 = [](const std::u16string& text) { return platform::ToUtf8(text); };

  ReadPathRows read;
  for (auto it = package->Files(); it->IsValid(); it->Next()) {
    Msi::IMsiFile* f = it->Current();
    const std::string name = f->ShortName() == f->LongName() ? u8(f->LongName()) : u8(f->ShortName() + u"|" + f->LongName());
    read.push_back({u8(f->File()), u8(f->Component()->Component()), name, std::to_string(f->FileSize()),
                    u8(f->Version()), u8(f->Language()), u8(f->Sequence())});
  }
  ReadPathRows exported;
  for (const auto& row : files) exported.push_back({row[0], row[1], row[2], row[3], row[4], row[5], row[7]});
  std::sort(read.begin(), read.end());
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(read, exported);

  for (const auto& row : components) {
    SCOPED_TRACE(row[0]);
    Msi::MsiComponent* c = package->GetComponent(platform::ToUtf16(row[0]));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((std::vector<std::string>{u8(c->Component()), u8(c->ComponentId()), u8(c->Directory()->Directory()),
                                        std::to_string(c->Attributes()), u8(c->Condition())}),
              (std::vector<std::string>{row[0], row[1], row[2], row[3], row[4]}));
  }
  for (const auto& row : features) {
    SCOPED_TRACE(row[0]);
    Msi::MsiFeature* f = package->GetFeature(platform::ToUtf16(row[0]));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ((std::vector<std::string>{u8(f->Feature()), f->Parent() != nullptr ? u8(f->Parent()->Feature()) : "",
                                        u8(f->Title()), u8(f->Description()), u8(f->Display()), u8(f->Level()),
                                        u8(f->Directory()->Directory()), std::to_string(f->Attributes())}),
              row);
  }
  for (const auto& row : properties) {
    SCOPED_TRACE(row[0]);
    Msi::IMsiProperty* p = package->FindProperty(platform::ToUtf16(row[0]), false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(u8(p->Value()), row[1]);
  }
}

TEST_F(MsiPackageReadTest, FilesThatCannotBeNumberedFailTheCommit) {
  const struct {
    const char* name;
    const char* media;
    const char16_t* cabinet;  // null: the file goes into no cabinet
  } cases[] = {
      // A file without a number would lie outside every disk.
      {"nocab", kOneDisk, nullptr},
      // The numbers after disk 1's last belong to the files of disk 2.
      {"firstdisk", kTwoDisks, u"1"},
  };
  // A cabinet that holds files already cannot take more: it is built anew
  // from its list, which knows only the new files, and the ones it holds
  // would be lost.
  const struct {
    const char* name;
    const char* media;
    const char16_t* cabinet;
  } holding[] = {{"onedisk", kOneDisk, u"1"}, {"lastdisk", kTwoDisks, u"2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = Build(c.name, c.media);
    const std::map<std::string, std::string> before = DumpPackage(c.name);
    {
      auto package = Msi::MsiPackage::Create(path, false);
      Msi::MsiFile* file = NewFile(*package, "loose.txt");
      if (c.cabinet != nullptr) package->GetCab(c.cabinet)->AddFile(*file);
      EXPECT_EQ(Msi::testing::Chain([&] { package->Commit(); }), (Msi::testing::Codes{14, 23}));
    }
    EXPECT_EQ(DumpPackage(c.name), before);
  }
  for (const auto& c : holding) {
    SCOPED_TRACE(c.name);
    const std::u16string path = Build(c.name, c.media);
    const std::map<std::string, std::string> before = DumpPackage(c.name);
    {
      auto package = Msi::MsiPackage::Create(path, false);
      package->GetCab(c.cabinet)->AddFile(*NewFile(*package, "late.txt"));
      EXPECT_EQ(Msi::testing::Chain([&] { package->Commit(); }), (Msi::testing::Codes{14, 95}));
    }
    EXPECT_EQ(DumpPackage(c.name), before);
  }
}

TEST_F(MsiPackageReadTest, DirectoriesGiveTheInstallersPaths) {
  auto package = Msi::MsiPackage::Create(Build(), true);
  const struct {
    const char16_t* key;
    const char16_t* source_path;
    const char16_t* target_path;
    const char16_t* formatted;
  } cases[] = {
      {u"TARGETDIR", u"", u"", u"\\"},
      {u"ProgramFilesFolder", u"", u"", u"\\"},
      // No source part: the source tree takes the target names.
      {u"INSTALLDIR", u"\\Product", u"\\Product", u"\\Product\\"},
      {u"BIN", u"\\Product\\bin", u"\\Product\\bin", u"\\Product\\bin\\"},
      {u"HERE", u"\\Product\\bin", u"\\Product\\bin", u"\\Product\\bin\\"},
      {u"DATA", u"\\Product\\Source data", u"\\Product\\Data", u"\\Product\\Data\\"},
      // A root of its own, and a parent without a row: a shorter path.
      {u"ROOTED", u"\\\\Rooted", u"\\\\Rooted", u"\\\\Rooted\\"},
      {u"ORPHAN", u"\\\\Orphan", u"\\\\Orphan", u"\\\\Orphan\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.key));
    Msi::MsiDirectory* directory = package->GetDirectory(c.key);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->SourcePath(), c.source_path);
    EXPECT_EQ(directory->TargetPath(), c.target_path);
    EXPECT_EQ(Msi::MsiFormattedString(package.get(), u"[" + std::u16string(c.key) + u"]").Value(), c.formatted);
  }
  EXPECT_EQ(package->GetDirectory(u"ORPHAN")->Parent(), nullptr);
  EXPECT_EQ(Msi::MsiFormattedString(package.get(), u"[BIN]x.exe").Value(), u"\\Product\\bin\\x.exe");
  // A file's paths follow its component's directory.
  Msi::MsiFile* doc = package->GetFile(u"tool_doc");
  EXPECT_EQ(doc->SourcePath(), u"C:\\pkg\\Product\\bin\\tool notes.txt");
  EXPECT_EQ(doc->TargetPath(), u"\\Product\\bin\\tool notes.txt");
}

TEST_F(MsiPackageReadTest, AParentCycleIsAnErrorNamingTheTableAndKey) {
  for (const char* table : {"Directory", "Feature"}) {
    SCOPED_TRACE(table);
    const auto failure = OpenFailure(Build(std::string("cycle") + table, kOneDisk, table));
    ASSERT_TRUE(failure) << "opened";
    EXPECT_EQ(failure->first, 22u);
    const std::string first = std::string(table) == "Directory" ? "LOOP_A" : "Ring1";
    EXPECT_NE(failure->second.find(table), std::string::npos) << failure->second;
    EXPECT_NE(failure->second.find(first), std::string::npos) << failure->second;
  }
}

// A package without its Property table cannot be opened, and a File row
// whose component has no row fails the file list; both errors say what is
// missing.
TEST_F(MsiPackageReadTest, MissingTablesAndRowsAreErrorsNamingThem) {
  std::vector<std::string> tables = ReadPathTables(kOneDisk, {});
  tables.erase(tables.begin());  // the Property table
  ImportTables("noproperty", tables);
  const auto failure = OpenFailure(u"C:\\pkg\\noproperty.msi");
  ASSERT_TRUE(failure) << "opened";
  EXPECT_EQ(failure->first, 24u);
  EXPECT_NE(failure->second.find("Property"), std::string::npos) << failure->second;

  const std::u16string path = Build("lostcomponent");
  ImportTables("lostcomponent", {"File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence\n"
                                 "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti2\nFile\tFile\n"
                                 "core_exe\tCore\tCORE.EXE|core.exe\t10\t1.0.0.0\t1033\t16896\t1\n"
                                 "stray_dll\tGone\tSTRAY.DLL|stray.dll\t9\t\t1033\t16896\t2\n"});
  auto package = Msi::MsiPackage::Create(path, true);
  try {
    package->Files();
    ADD_FAILURE() << "listed";
  } catch (const Msi::Error& e) {
    EXPECT_EQ(e.GetCode(), 25u);
    std::u16string text;
    e.GetText(text);
    EXPECT_NE(text.find(u"stray_dll"), std::u16string::npos) << platform::ToUtf8(text);
    EXPECT_NE(text.find(u"Gone"), std::u16string::npos) << platform::ToUtf8(text);
  }
  // Nothing half-read is kept: the list fails again the same way, and the
  // files that have their component are still reached.
  EXPECT_THROW(package->Files(), Msi::Error);
  Msi::MsiFile* core = package->GetFile(u"core_exe");
  ASSERT_NE(core, nullptr);
  EXPECT_NE(core->Component(), nullptr);
}

}  // namespace
