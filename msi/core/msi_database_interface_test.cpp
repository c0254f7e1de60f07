// The database interface over real packages: open, commit and close, table
// objects made from the database and the descriptions, EnsureTable, and a
// commit that changes exactly the rows that changed (msidump before and after).
#include "msi/core/msi_database_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/msi_statement.h"
#include "msi/core/msi_table.h"
#include "msi/core/table_descriptions.h"
#include "msi/core/testing/error_chain.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"

namespace {

using Msi::testing::Chain;
using Msi::testing::Codes;

// Runs the database interface against package files built for each test, and checks the outcome
// both through its objects and by dumping or exporting the package afterwards. One fixture builds
// its package from the SQL list below; the other starts with an empty Binary table and fills it
// through separate, short-lived interfaces. Some failures are real, others are forced by a scoped
// fault that names a platform function. Chain turns what was raised into a list of codes,
// outermost first. Changes have to be committed and the interface closed or destroyed before a
// dump is compared.
const std::vector<std::string> kPackage = {
    "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE "
    "PRIMARY KEY `Property`)",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('Manufacturer', 'Maker')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductVersion', '1.0')",
    // Media lacks three described columns; Extra is not described at all.
    "CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `LastSequence` SHORT NOT NULL, `Cabinet` CHAR(255), "
    "`Extra` CHAR(10) PRIMARY KEY `DiskId`)",
    "INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`, `Extra`) VALUES (1, 7, 'data.cab', 'x')",
    // Described with one key column; here it has two.
    "CREATE TABLE `Icon` (`Name` CHAR(72) NOT NULL, `Data` CHAR(10) NOT NULL PRIMARY KEY `Name`, `Data`)",
    "CREATE TABLE `Notes` (`Id` CHAR(20) NOT NULL, `Text` CHAR(20) PRIMARY KEY `Id`)",
};

// Builds package "p" anew before each test, so a test may change it freely. path_ is what Open
// takes, while the dump and export helpers find the same package by its short name.
class MsiDatabaseInterfaceTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", kPackage);
  }
  std::map<std::string, std::string> Dump() { return DumpPackage("p"); }

  std::u16string path_;
};

TEST_F(MsiDatabaseInterfaceTest, OpenCommitClose) {
  Msi::MsiDatabaseInterface db;
  // The same object is opened successfully right after this, so a failed Open must leave the
  // interface usable.
  EXPECT_EQ(Chain([&] { db.Open(u"C:\\pkg\\missing.msi", true); }), (Codes{1111}));
  db.Open(path_, true);
  EXPECT_NE(db.Handle(), 0u);
  db.Commit();  // a read-only database commits nothing, and that is no failure
  db.Close();
  EXPECT_NO_THROW(db.Close());
  {
    platform::ScopedFault f("MsiCloseHandle", ERROR_INVALID_HANDLE);
    db.Open(path_, false);
    // The object is opened once more after this block, so a Close that raises must not leave it
    // unable to open again.
    EXPECT_EQ(Chain([&] { db.Close(); }), (Codes{1113}));
  }
  db.Open(path_, false);
  // No table has been fetched, so Commit has nothing to flush and the failure is its own 1112, not
  // a table's error. Declared after db, the fault ends before db is destroyed, so it does not
  // reach the destructor.
  platform::ScopedFault f("MsiDatabaseCommit", ERROR_FUNCTION_FAILED);
  EXPECT_EQ(Chain([&] { db.Commit(); }), (Codes{1112}));
}

TEST_F(MsiDatabaseInterfaceTest, TablesFromTheDatabaseAndTheDescriptions) {
  Msi::MsiDatabaseInterface db;
  db.Open(path_, false);

  Msi::MsiTable& property = db.GetTable(u"Property");
  // Compares addresses, not contents: references handed out earlier must stay the one object for
  // that name, or two copies could hold different pending rows.
  EXPECT_EQ(&db.GetTable(u"Property"), &property);  // cached
  ASSERT_EQ(property.Columns().Size(), 2u);
  EXPECT_TRUE(property.Columns().At(0).IsPrimaryKey());
  EXPECT_FALSE(property.Columns().At(1).IsPrimaryKey());
  EXPECT_TRUE(property.IsSingleKey());

  // Media gets its missing described columns; the undescribed Extra stays
  // in the database but out of the table.
  Msi::MsiTable& media = db.GetTable(u"Media");
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < media.Columns().Size(); ++i) names.push_back(media.Columns().At(i).name);
  // Columns the database already had come first, in their own order, then the added ones: three
  // found plus three missing gives six.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"DiskId", u"LastSequence", u"Cabinet", u"DiskPrompt", u"Source",
                                                u"VolumeLabel"}));
  // Selecting a column the table object does not know would shift the fetched fields against its
  // column list.
  EXPECT_EQ(media.SelectSql().find(u"Extra"), std::u16string::npos);

  // A described table that is missing is created; it has two key columns.
  Msi::MsiTable& fc = db.GetTable(u"FeatureComponents");
  EXPECT_FALSE(fc.IsSingleKey());
  EXPECT_EQ(fc.Columns().PrimaryKeys().size(), 2u);

  EXPECT_EQ(Chain([&] { db.GetTable(u"Nowhere"); }), (Codes{1114, 1121}));
  // The backquote is what quotes names in the SQL, so a name containing one gets its own code,
  // 1133, instead of the 1121 of a table that is merely absent.
  EXPECT_EQ(Chain([&] { db.GetTable(u"Bad`Name"); }), (Codes{1114, 1133}));
  db.Commit();
  db.Close();

  // Exported only after Close, so this reads what was really saved. The first exported line holds
  // the column names. Extra keeps its fourth place and the added columns follow it, giving seven
  // where the table object has six.
  std::string media_head = ExportTable("p", "Media");
  EXPECT_EQ(media_head.substr(0, media_head.find('\n')),
            "DiskId\tLastSequence\tCabinet\tExtra\tDiskPrompt\tSource\tVolumeLabel");
  EXPECT_NE(ListTables("p").find("FeatureComponents"), std::string::npos);
}

// Missing columns can be added to an existing table, but a differing primary key cannot be
// reconciled that way, so it must be raised as an error.
TEST_F(MsiDatabaseInterfaceTest, EnsureTableRefusesADifferentKey) {
  const Msi::IconTableDescription& icon = Msi::Singleton<Msi::IconTableDescription>::Instance();
  Msi::MsiDatabaseInterface db;
  db.Open(path_, false);
  // The inner 1115 reports the key mismatch and EnsureTable wraps it in another. Going through
  // GetTable puts one 1114 around both, hence three codes on the next check.
  EXPECT_EQ(Chain([&] { db.EnsureTable(icon); }), (Codes{1115, 1115}));
  EXPECT_EQ(Chain([&] { db.GetTable(u"Icon"); }), (Codes{1114, 1115, 1115}));
}

TEST_F(MsiDatabaseInterfaceTest, EnsureTableOnACompleteTableChangesNothing) {
  const auto& property = Msi::Singleton<Msi::PropertyTableDescription>::Instance();
  // Taken before the interface opens the package. The inner block then destroys the interface
  // before the second dump, so both dumps read a file that it does not hold open.
  auto before = Dump();
  {
    Msi::MsiDatabaseInterface db;
    db.Open(path_, false);
    db.EnsureTable(property);
    db.Commit();
  }
  EXPECT_EQ(Dump(), before);
}

TEST_F(MsiDatabaseInterfaceTest, HalfBuiltTableIsNotKept) {
  Msi::MsiDatabaseInterface db;
  db.Open(path_, false);
  {
    // Makes the build fail while the primary keys are read. Had the unfinished object been cached,
    // the second GetTable would return it without its key and IsSingleKey would not hold.
    platform::ScopedFault f("MsiDatabaseGetPrimaryKeysW", ERROR_FUNCTION_FAILED);
    EXPECT_EQ(Chain([&] { db.GetTable(u"Notes"); }), (Codes{1114, 1155}));
  }
  // The next GetTable builds the table again, keys included.
  EXPECT_TRUE(db.GetTable(u"Notes").IsSingleKey());
}

// Makes one change of each kind, an update, a delete and an insert, in the same table and the same
// commit, so that they also have to work side by side.
TEST_F(MsiDatabaseInterfaceTest, CommitChangesExactlyTheChangedRows) {
  auto before = Dump();
  {
    Msi::MsiDatabaseInterface db;
    db.Open(path_, false);
    Msi::MsiTable& property = db.GetTable(u"Property");
    // FindRow below looks among rows already in memory, so the table is loaded first.
    property.Load();
    Msi::MsiRow* changed = property.FindRow(u"ProductVersion");
    ASSERT_NE(changed, nullptr);
    changed->Value(u"Value") = u"2.0";
    changed->MarkModified();
    property.FindRow(u"Manufacturer")->MarkDeleted();
    Msi::MsiRow* added = property.NewRow();
    added->Value(u"Property") = u"ARPCOMMENTS";
    added->Value(u"Value") = u"New";
    property.Store(added, false);
    db.Commit();
    db.Close();
  }
  auto after = Dump();
  // Checked before the loop, because after[file] would insert an empty entry for a table that
  // vanished.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [file, text] : before) {
    if (file != "Property.idt") {
      EXPECT_EQ(after[file], text) << file;
    }
  }
  // Rows keep no order in the dump; compare as sets of lines.
  auto lines = [](const std::string& text) {
    // A multiset keeps duplicates, so a row written twice would show as a difference.
    std::multiset<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // getline splits at the line feed only, so a carriage return stays at the end of the line
      // and would spoil the comparison with the plain texts below.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.insert(line);
    }
    return out;
  };
  auto want = lines(before["Property.idt"]);
  // Erasing must remove exactly one line, which proves the old row was there once. The expected
  // text loses two lines and gains two, while the header lines and ProductName stay as they were.
  ASSERT_EQ(want.erase("Manufacturer\tMaker"), 1u);
  ASSERT_EQ(want.erase("ProductVersion\t1.0"), 1u);
  want.insert("ProductVersion\t2.0");
  want.insert("ARPCOMMENTS\tNew");
  EXPECT_EQ(lines(after["Property.idt"]), want);
}

// Custom-action libraries stored in the Binary table.
class MsiCustomActionLibraryTest : public platform::testing::MsiTest {
 protected:
  // Add opens the package through its own interface, so db_ is opened last, once both rows are
  // committed, and sees them.
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("ca", {"CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL "
                                "PRIMARY KEY `Name`)"});
    // A minimal PE image: a DOS header whose e_lfanew (offset 60) names the
    // PE signature at offset 64, then some bytes past the first chunks.
    std::string image(200, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // The offset is a little-endian number whose other bytes are already zero, so setting its
    // lowest byte is enough.
    image[60] = 64;
    // The explicit length keeps the two zero bytes, at which a plain literal would end.
    image.replace(64, 4, std::string("PE\0\0", 4));
    // Differing bytes from 68 to 199 let the later comparison notice lost or misplaced data, which
    // a run of zeros would hide.
    for (std::size_t i = 68; i < image.size(); ++i) image[i] = static_cast<char>(i);
    image_ = image;
    Add(u"Lib", image_);
    Add(u"Text", "not a program image");
    db_.Open(path_, false);
  }
  void Add(const std::u16string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the insert reads them. The host path and C:\blob.bin are the same file.
    std::ofstream(root() + "/drive_c/blob.bin", std::ios::binary | std::ios::trunc) << bytes;
    Msi::MsiDatabaseInterface db;
    db.Open(path_, false);
    Msi::MsiStatement insert(db);
    insert.SetSql(u"Insert into `Binary` (`Name`,`Data`) Values (?,?)");
    insert.AddParameter(name);
    insert.AddParameter(u"C:\\blob.bin", Msi::ParameterKind::Stream);
    insert.Execute(nullptr);
    db.Commit();
  }
  // Every file and folder under the temporary folder, as host paths.
  static std::vector<std::string> TempEntries() {
    char16_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::vector<std::string> entries;
    // The returned length leaves out the terminator, so exactly n characters form the path.
    std::string host = platform::MapPath(std::u16string(temp, n)).host;
    // Iterating a folder that does not exist would throw, so it counts as having no entries.
    if (!std::filesystem::exists(host)) return entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host)) entries.push_back(e.path().string());
    return entries;
  }
  static std::string Bytes(const std::string& host_path) { return platform::testing::ReadHostFile(host_path); }

  std::u16string path_;
  std::string image_;
  Msi::MsiDatabaseInterface db_;
};

TEST_F(MsiCustomActionLibraryTest, ExtractedLoadedAndRemoved) {
  std::vector<std::string> before = TempEntries();
  {
    std::unique_ptr<Msi::CADll> dll = db_.OpenCADll(u"Lib");
    ASSERT_NE(dll, nullptr);
    EXPECT_NE(dll->module, nullptr);
    // Its own folder, holding exactly the stored bytes.
    std::vector<std::string> during = TempEntries();
    // Two more entries: the new folder and the file in it.
    ASSERT_EQ(during.size(), before.size() + 2);
    std::string file;
    for (const std::string& e : during) {
      if (std::filesystem::is_regular_file(e) && e.size() > 4 && e.substr(e.size() - 4) == ".dll") file = e;
    }
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Bytes(file), image_);
    EXPECT_EQ(std::filesystem::path(file).parent_path().filename().string().substr(0, 3), "ca_");
  }
  // Leaving the block destroyed the CADll, which must have removed both the file and its folder.
  EXPECT_EQ(TempEntries(), before);
}

TEST_F(MsiCustomActionLibraryTest, NoneAndFailures) {
  std::vector<std::string> before = TempEntries();
  EXPECT_EQ(db_.OpenCADll(u"Missing"), nullptr);
  // This row exists and is extracted before loading fails, so the unchanged listing below also
  // covers removal of the copy.
  EXPECT_EQ(db_.OpenCADll(u"Text"), nullptr);  // loads as no program image
  EXPECT_EQ(TempEntries(), before);
  // One fault for each step of the extraction, in the order they are needed. All raise 1116,
  // unlike the null results above.
  for (const char* function : {"GetTempPathW", "CreateDirectoryW", "CreateFileW", "WriteFile"}) {
    SCOPED_TRACE(function);
    platform::ScopedFault f(function, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Chain([&] { db_.OpenCADll(u"Lib"); }), (Codes{1116}));
    EXPECT_EQ(TempEntries(), before);  // nothing is left behind
  }
}

}  // namespace
