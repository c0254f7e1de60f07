// File rows over packages built with msibuild: names and attribute flags,
// size, version and hash taken from the source at commit (the hash checked
// with Python's hashlib, the rows with msiinfo), the errors of the refresh,
// loaded files that stay as they are, and the package's file list.
#include "msi/tables/msi_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/testing/pe_image.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

using Msi::testing::Chain;
using Msi::testing::Codes;

const char kGuid[] = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

class MsiFileTest : public platform::testing::MsiTest {
 protected:
  // A package with empty tables, opened for update.
  std::unique_ptr<Msi::MsiPackage> EmptyPackage(const std::string& name = "p") {
    BuildPackage(name, {Msi::testing::kPropertyTable, Msi::testing::kFileTable, Msi::testing::kFileHashTable,
                        Msi::testing::kComponentTable, Msi::testing::kFeatureComponentsTable});
    return Msi::MsiPackage::Create(u"C:\\pkg\\" + std::u16string(name.begin(), name.end()) + u".msi", false);
  }

  // A new file of a new file component, both attached; the source is set.
  Msi::MsiFile* AddFile(Msi::MsiPackage& package, const std::u16string& name, const std::u16string& source) {
    auto file = std::make_unique<Msi::MsiFile>(&package);
    Msi::MsiFile* raw = file.get();
    raw->SetFileName(name);
    raw->SetSourcePath(source);
    raw->SetSequence(u"1");
    auto component = std::make_unique<Msi::MsiFileComponent>(&package, std::u16string(kGuid, kGuid + 38), raw, nullptr);
    EXPECT_TRUE(package.Attach(file));
    EXPECT_TRUE(package.Attach(component));
    return raw;
  }

  // The four signed 32-bit words of the MD5 digest of a host file, as
  // Python's hashlib and struct give them, tab-separated.
  static std::string PythonHashWords(const std::string& host_path) {
    std::string words = Run("/usr/bin/python3 -c " +
                            Quote("import hashlib,struct,sys\n"
                                  "d = hashlib.md5(open(sys.argv[1], 'rb').read()).digest()\n"
                                  "print('\\t'.join(str(w) for w in struct.unpack('<4i', d)))") +
                            " " + Quote(host_path));
    if (!words.empty() && words.back() == '\n') words.pop_back();
    return words;
  }

  static std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }
};

TEST_F(MsiFileTest, NamesKeepTheirShortAndLongForms) {
  auto package = EmptyPackage();
  struct Case {
    std::u16string set;
    std::u16string short_name;
    std::u16string long_name;
  };
  const Case cases[] = {
      {u"Readme File.txt", u"README~1.TXT", u"Readme File.txt"},
      {u"setup.exe", u"SETUP.EXE", u"setup.exe"},
      // A name with "|" is kept as it stands.
      {u"PROG~1.TXT|Program File.txt", u"PROG~1.TXT", u"Program File.txt"},
      {u"a|b|c", u"a", u"b|c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.set));
    Msi::MsiFile file(package.get());
    file.SetFileName(c.set);
    EXPECT_EQ(file.ShortName(), c.short_name);
    EXPECT_EQ(file.LongName(), c.long_name);
  }
}

TEST_F(MsiFileTest, AttributeFlagsMapToTheirColumnBits) {
  auto package = EmptyPackage();
  Msi::MsiFile file(package.get());
  // New files are vital, and registered by that.
  EXPECT_EQ(file.Attributes(), Msi::IMsiFile::kVital);
  EXPECT_TRUE(file.IsRegistered());
  file.SetAttributes(0xFF);
  EXPECT_EQ(file.Attributes(), 0xFFu);
  // Flags above 0x80 have no column bit.
  file.SetAttributes(0x100 | Msi::IMsiFile::kHidden);
  EXPECT_EQ(file.Attributes(), static_cast<std::uint32_t>(Msi::IMsiFile::kHidden));
  EXPECT_FALSE(file.GetHash(nullptr, nullptr, nullptr, nullptr));

  file.SetAttributes(0xFF);
  file.SetFileName(u"x.txt");
  WriteHostFile(root() + "/drive_c/src/x.txt", "x");
  file.SetSourcePath(u"C:\\src\\x.txt");
  Msi::MsiRow* row = package->Database().GetTable(u"File").NewRow();
  file.WriteRow(*row);
  EXPECT_EQ(row->Value(u"Attributes"), u"30215");  // all eight column bits
  EXPECT_EQ(row->Value(u"FileName"), u"X.TXT|x.txt");

  // The column may be null: such a row's file has no flags.
  row->Value(u"Attributes") = u"";
  Msi::MsiFile read;
  read.ReadRow(*row);
  EXPECT_EQ(read.Attributes(), 0u);
}

TEST_F(MsiFileTest, CommitTakesSizeVersionAndHashFromTheSource) {
  auto package = EmptyPackage();
  WriteHostFile(root() + "/drive_c/src/Read me.txt", "The quick brown fox\r\n");
  WriteHostFile(root() + "/drive_c/src/tool.exe",
                platform::testing::PeWithVersion({{0x0409, 0x04B0, {{u"FileVersion", u"1.2.3.4"}}}},
                                                 0x0001000200030004));
  Msi::MsiFile* text = AddFile(*package, u"Read me.txt", u"C:\\src\\Read me.txt");
  Msi::MsiFile* tool = AddFile(*package, u"tool.exe", u"C:\\src\\tool.exe");
  ASSERT_EQ(package->Commit(), 0u);
  EXPECT_EQ(tool->Version(), u"1.2.3.4");
  EXPECT_EQ(text->Version(), u"");
  std::u16string parts[4];
  ASSERT_TRUE(text->GetHash(&parts[0], &parts[1], &parts[2], &parts[3]));

  std::string files = ExportTable("p", "File");
  EXPECT_NE(files.find(Utf8(text->File()) + "\t" + Utf8(text->Component()->Component()) +
                       "\tREAD_ME.TXT|Read me.txt\t21\t\t\t512\t1\n"),
            std::string::npos)
      << files;
  EXPECT_NE(files.find(Utf8(tool->File()) + "\t" + Utf8(tool->Component()->Component()) +
                       "\tTOOL.EXE|tool.exe\t"),
            std::string::npos)
      << files;
  EXPECT_NE(files.find("\t1.2.3.4\t\t512\t1\n"), std::string::npos) << files;

  std::string hashes = ExportTable("p", "MsiFileHash");
  const std::string words = PythonHashWords(root() + "/drive_c/src/Read me.txt");
  EXPECT_NE(hashes.find(Utf8(text->File()) + "\t0\t" + words + "\n"), std::string::npos) << hashes;
  EXPECT_EQ(Utf8(parts[0]) + "\t" + Utf8(parts[1]) + "\t" + Utf8(parts[2]) + "\t" + Utf8(parts[3]), words);
  // The versioned file has no hash row.
  EXPECT_EQ(hashes.find(Utf8(tool->File())), std::string::npos) << hashes;
}

TEST_F(MsiFileTest, ACompanionFileKeepsItsVersion) {
  auto package = EmptyPackage();
  WriteHostFile(root() + "/drive_c/src/a.txt", "a");
  WriteHostFile(root() + "/drive_c/src/b.txt", "b");
  Msi::MsiFile* main = AddFile(*package, u"a.txt", u"C:\\src\\a.txt");
  package->Commit();
  // The companion is loaded as a package of another program would see it.
  Msi::MsiFile* companion = AddFile(*package, u"b.txt", u"C:\\src\\b.txt");
  Msi::MsiRow* row = package->Database().GetTable(u"File").NewRow();
  companion->WriteRow(*row);
  row->Value(u"Version") = main->File();
  companion->ReadRow(*row);
  EXPECT_EQ(companion->CompanionFile(), main);
  package->Commit();
  EXPECT_EQ(companion->Version(), main->File());
  std::string hashes = ExportTable("p", "MsiFileHash");
  EXPECT_EQ(hashes.find(Utf8(companion->File())), std::string::npos) << hashes;
  EXPECT_NE(hashes.find(Utf8(main->File())), std::string::npos) << hashes;
}

TEST_F(MsiFileTest, RefreshErrorsStopTheCommit) {
  struct Case {
    const char* name;
    std::string content;     // of C:\src\f.bin; none when empty
    std::uint64_t size;      // made sparse to this size when not 0
    const char* fault;       // a failing layer function, or null
    Codes codes;
  };
  const Case cases[] = {
      {"no source", "", 0, nullptr, {14, 16, 120}},
      // The size column is signed 32-bit: 2 GiB does not fit.
      {"2 GiB", "x", 0x80000000ull, nullptr, {14, 16, 122}},
      {"the installer cannot hash it", "x", 0, "MsiGetFileHashW", {14, 16, 65}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root() + "/drive_c/src");
    if (!c.content.empty()) WriteHostFile(root() + "/drive_c/src/f.bin", c.content);
    if (c.size != 0) std::filesystem::resize_file(root() + "/drive_c/src/f.bin", c.size);
    auto package = EmptyPackage("p" + std::to_string(n++));
    AddFile(*package, u"f.bin", u"C:\\src\\f.bin");
    std::unique_ptr<platform::ScopedFault> fault;
    if (c.fault != nullptr) fault = std::make_unique<platform::ScopedFault>(c.fault, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Chain([&] { package->Commit(); }), c.codes);
  }
  // The hash error carries the installer's text of the result.
  WriteHostFile(root() + "/drive_c/src/f.bin", "x");
  auto package = EmptyPackage("text");
  AddFile(*package, u"f.bin", u"C:\\src\\f.bin");
  platform::ScopedFault fault("MsiGetFileHashW", ERROR_ACCESS_DENIED);
  try {
    package->Commit();
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& e) {
    Common::Error inner = e.GetCause().GetCause();
    EXPECT_EQ(inner.GetCode(), 65u);
    std::u16string text;
    inner.GetText(text);
    EXPECT_EQ(text, Msi::FormatSystemMessage(ERROR_ACCESS_DENIED));
  }
}

const std::vector<std::string> kLoaded = {
    Msi::testing::kPropertyTable,
    Msi::testing::kFileTable,
    Msi::testing::kFileHashTable,
    "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Version`, `Language`, `Attributes`, "
    "`Sequence`) VALUES ('readme', 'Docs', 'README~1.TXT|Read me.txt', 120, '', '1033', 18433, 3)",
    "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Version`, `Language`, `Attributes`, "
    "`Sequence`) VALUES ('tool', 'Main', 'tool.exe', 4096, '2.0.0.1', '0', 512, 9)",
    "INSERT INTO `MsiFileHash` (`File_`, `Options`, `HashPart1`, `HashPart2`, `HashPart3`, `HashPart4`) "
    "VALUES ('readme', 0, -12, 34, -56, 78)",
    // The files' components: a file is listed only with its component.
    Msi::testing::kComponentTable,
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Docs', '{77777777-7777-7777-7777-777777777777}', 'TARGETDIR', 0, '', 'readme')",
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Main', '{88888888-8888-8888-8888-888888888888}', 'TARGETDIR', 0, '', 'tool')",
};

TEST_F(MsiFileTest, LoadedFilesKeepTheirRowsAndHashes) {
  BuildPackage("loaded", kLoaded);
  std::map<std::string, std::string> before = DumpPackage("loaded");
  {
    auto package = Msi::MsiPackage::Create(u"C:\\pkg\\loaded.msi", false);
    Msi::MsiFile* readme = package->GetFile(u"readme");
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->LongName(), u"Read me.txt");
    EXPECT_EQ(readme->FileSize(), 120);
    EXPECT_EQ(readme->Sequence(), u"3");
    // 0x4801: compressed and read-only; bit 0x800 has no flag.
    EXPECT_EQ(readme->Attributes(), static_cast<std::uint32_t>(Msi::IMsiFile::kCompressed | Msi::IMsiFile::kReadOnly));
    std::u16string p1, p3;
    ASSERT_TRUE(readme->GetHash(&p1, nullptr, &p3, nullptr));
    EXPECT_EQ(p1, u"-12");
    EXPECT_EQ(p3, u"-56");
    Msi::MsiFile* tool = package->GetFile(u"tool");
    ASSERT_NE(tool, nullptr);
    // A lone 8.3 name is its own short name, in the case it is stored in.
    EXPECT_EQ(tool->ShortName(), u"tool.exe");
    EXPECT_FALSE(tool->GetHash(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(package->GetFile(u"absent"), nullptr);
    EXPECT_EQ(package->LastFileSequence(), 9);
    // Their sources are nowhere: a refresh would fail the commit.
    EXPECT_EQ(package->Commit(), 0u);
  }
  EXPECT_EQ(DumpPackage("loaded"), before);

  // Without a hash table a file simply has no hash.
  BuildPackage("nohash", {Msi::testing::kPropertyTable, Msi::testing::kFileTable, kLoaded[3]});
  auto package = Msi::MsiPackage::Create(u"C:\\pkg\\nohash.msi", true);
  Msi::MsiFile* readme = package->GetFile(u"readme");
  ASSERT_NE(readme, nullptr);
  EXPECT_FALSE(readme->GetHash(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(MsiFileTest, FilesReadsTheWholeTableOnce) {
  BuildPackage("loaded", kLoaded);
  auto keys = [](Msi::IMsiIterator<Msi::IMsiFile>& it) {
    std::vector<std::u16string> seen;
    for (; it.IsValid(); it.Next()) seen.push_back(it.Current()->File());
    return seen;
  };
  {
    auto package = Msi::MsiPackage::Create(u"C:\\pkg\\loaded.msi", true);
    auto first = package->Files();
    EXPECT_EQ(keys(*first), (std::vector<std::u16string>{u"readme", u"tool"}));
    platform::ScopedFault no_views("MsiDatabaseOpenViewW", ERROR_INVALID_HANDLE, {.persistent = true});
    auto second = package->Files();
    EXPECT_EQ(keys(*second), (std::vector<std::u16string>{u"readme", u"tool"}));
  }
  {
    // Files known before (through a lookup, or made new) hide no row: every
    // row comes in table order, then the new file.
    auto package = Msi::MsiPackage::Create(u"C:\\pkg\\loaded.msi", false);
    ASSERT_NE(package->GetFile(u"tool"), nullptr);
    auto made = std::make_unique<Msi::MsiFile>(package.get());
    const std::u16string added = made->File();
    ASSERT_TRUE(package->Attach(made));
    EXPECT_EQ(keys(*package->Files()), (std::vector<std::u16string>{u"readme", u"tool", added}));
  }
  auto empty = EmptyPackage();
  EXPECT_EQ(empty->LastFileSequence(), 0);
  EXPECT_FALSE(empty->Files()->IsValid());
}

const std::vector<std::string> kPaths = {
    Msi::testing::kPropertyTable,
    Msi::testing::kDirectoryTable,
    "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('TARGETDIR', '', 'SourceDir')",
    "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('FOO', 'TARGETDIR', 'Foo:Foo')",
    Msi::testing::kComponentTable,
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Main', '{55555555-5555-5555-5555-555555555555}', 'FOO', 0, '', 'prog')",
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Loose', '{66666666-6666-6666-6666-666666666666}', 'NOWHERE', 0, '', 'loose')",
    Msi::testing::kFileTable,
    "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Version`, `Language`, `Attributes`, "
    "`Sequence`) VALUES ('prog', 'Main', 'PROGRA~1.TXT|Program File.txt', 1, '', '', 512, 1)",
    "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Version`, `Language`, `Attributes`, "
    "`Sequence`) VALUES ('loose', 'Loose', 'loose.txt', 1, '', '', 512, 2)",
    "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Version`, `Language`, `Attributes`, "
    "`Sequence`) VALUES ('orphan', 'Ghost', 'orphan.txt', 1, '', '', 512, 3)",
};

TEST_F(MsiFileTest, PathsComeFromTheComponentsDirectory) {
  BuildPackage("paths", kPaths);
  WriteHostFile(root() + "/drive_c/pkg/Foo/Program File.txt", "program");
  auto package = Msi::MsiPackage::Create(u"C:\\pkg\\paths.msi", false);
  struct Case {
    const char16_t* file;
    std::u16string relative, source, target, short_target;
  };
  const Case cases[] = {
      {u"prog", u"\\Foo\\Program File.txt", u"C:\\pkg\\Foo\\Program File.txt", u"\\Foo\\Program File.txt",
       u"\\Foo\\Program File.txt"},
      // A directory key that names no row: no directory path, the name alone
      // as target.
      {u"loose", u"\\loose.txt", u"C:\\pkg\\loose.txt", u"loose.txt", u"loose.txt"},
      {u"orphan", u"", u"C:\\pkg", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.file));
    Msi::MsiFile* file = package->GetFile(c.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->RelativeSourcePath(), c.relative);
    EXPECT_EQ(file->SourcePath(), c.source);
    EXPECT_EQ(file->TargetPath(), c.target);
    EXPECT_EQ(file->ShortTargetPath(), c.short_target);
  }
  Msi::MsiFile* prog = package->GetFile(u"prog");
  EXPECT_EQ(prog->Component()->TargetPath(), u"\\Foo");
  EXPECT_EQ(package->GetComponent(u"Loose")->TargetPath(), u"");
  // The source exists, and this machine's volumes keep no 8.3 names.
  EXPECT_EQ(prog->ShortSourcePath(), u"C:\\pkg\\Foo\\Program File.txt");
  prog->SetSourcePath(u"C:\\elsewhere\\PROGRA~1.TXT");
  EXPECT_EQ(prog->ShortSourcePath(), u"C:\\elsewhere\\PROGRA~1.TXT");
  prog->SetSourcePath(u"");

  // Changed, the file is refreshed from its source under the package's folder.
  prog->SetAttributes(Msi::IMsiFile::kVital | Msi::IMsiFile::kReadOnly);
  ASSERT_EQ(package->Commit(), 0u);
  std::string files = ExportTable("paths", "File");
  EXPECT_NE(files.find("prog\tMain\tPROGRA~1.TXT|Program File.txt\t7\t\t\t513\t1\n"), std::string::npos) << files;
  EXPECT_NE(files.find("loose\tLoose\tloose.txt\t1\t\t\t512\t2\n"), std::string::npos) << files;
}

}  // namespace
