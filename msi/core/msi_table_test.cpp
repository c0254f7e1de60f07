// Table access over real packages: generated texts, the row cache, merging
// stored rows by key and the write-back, read back with msiinfo.
#include "msi/core/msi_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/msi_database_interface.h"
#include "msi/core/msi_singleton.h"
#include "msi/core/msi_statement.h"
#include "msi/core/table_descriptions.h"
#include "msi/core/testing/error_chain.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

using Msi::testing::Chain;
using Msi::testing::Codes;

// Undescribed tables, so GetTable takes them as they are.
const std::vector<std::string> kPackage = {
    "CREATE TABLE `Prop` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL PRIMARY KEY `Property`)",
    "INSERT INTO `Prop` (`Property`, `Value`) VALUES ('A', 'a')",
    "INSERT INTO `Prop` (`Property`, `Value`) VALUES ('B', 'b')",
    "CREATE TABLE `Pair` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL, `Note` CHAR(10) "
    "PRIMARY KEY `Feature_`, `Component_`)",
    "INSERT INTO `Pair` (`Feature_`, `Component_`, `Note`) VALUES ('F', 'C', 'n')",
    "CREATE TABLE `Disk` (`DiskId` SHORT NOT NULL, `Cabinet` CHAR(255) PRIMARY KEY `DiskId`)",
    "INSERT INTO `Disk` (`DiskId`, `Cabinet`) VALUES (1, 'one.cab')",
    "CREATE TABLE `Blob` (`Name` CHAR(72) NOT NULL, `Note` CHAR(10), `Data` OBJECT PRIMARY KEY `Name`)",
};

class MsiTableTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", kPackage);
    db_.Open(path_, false);
  }
  void TearDown() override {
    db_.Close();
    MsiTest::TearDown();
  }
  // Commits and closes, then exports a table with msiinfo.
  std::string Written(const std::string& table) {
    db_.Commit();
    db_.Close();
    return ExportTable("p", table);
  }
  // How many select views the next calls open.
  Msi::MsiRow* StoreNew(Msi::MsiTable& t, const std::u16string& key, const std::u16string& value, bool now = false) {
    Msi::MsiRow* row = t.NewRow();
    row->Value(0) = key;
    row->Value(1) = value;
    t.Store(row, now);
    return row;
  }

  std::u16string path_;
  Msi::MsiDatabaseInterface db_;
};

TEST_F(MsiTableTest, GeneratedTexts) {
  Msi::MsiTable& prop = db_.GetTable(u"Prop");
  EXPECT_EQ(prop.SelectSql(), u"Select `Property`,`Value` From `Prop`");
  EXPECT_EQ(prop.InsertSql(), u"Insert into `Prop` (`Property`,`Value`) Values (?,?)");
  EXPECT_EQ(prop.UpdateSql(), u"Update `Prop` Set `Value` = ? Where `Property` = ?");
  EXPECT_EQ(prop.DeleteSql(), u"Delete From `Prop` Where `Property` = ?");
  EXPECT_EQ(prop.SetFilter(u"`Property` = 'X'"), u"");
  EXPECT_EQ(prop.SelectSql(), u"Select `Property`,`Value` From `Prop` Where `Property` = 'X'");
  EXPECT_EQ(prop.SetFilter(u"`Property` = 'X'"), u"`Property` = 'X'");
  EXPECT_EQ(prop.SetFilter(u""), u"`Property` = 'X'");

  Msi::MsiTable& pair = db_.GetTable(u"Pair");
  EXPECT_EQ(pair.BuildKeyCondition(), u"`Feature_` = ? And `Component_` = ?");
  EXPECT_EQ(pair.InsertSql(), u"Insert into `Pair` (`Feature_`,`Component_`,`Note`) Values (?,?,?)");
  EXPECT_EQ(pair.UpdateSql(), u"Update `Pair` Set `Note` = ? Where `Feature_` = ? And `Component_` = ?");
  std::uint64_t views = ViewsOpened();
  EXPECT_EQ(pair.FindRow(u"F"), nullptr);  // not single-key: nothing is read
  EXPECT_EQ(ViewsOpened(), views);
}

TEST_F(MsiTableTest, LoadAndFindRow) {
  Msi::MsiTable& prop = db_.GetTable(u"Prop");
  prop.Load();
  EXPECT_EQ(prop.RowCount(), 2u);

  Msi::MsiTable& disk = db_.GetTable(u"Disk");  // an integer key
  std::uint64_t views = ViewsOpened();
  Msi::MsiRow* one = disk.FindRow(u"1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->Value(u"Cabinet"), u"one.cab");
  EXPECT_EQ(disk.FindRow(u"1"), one);
  EXPECT_EQ(ViewsOpened(), views + 1);  // the second find reads nothing
  EXPECT_EQ(disk.FindRow(u"2"), nullptr);
  EXPECT_EQ(disk.RowCount(), 1u);  // a missing key caches nothing

  // A filtered load with its parameter, cleared afterwards.
  prop.SetFilter(u"`Property` = ?");
  prop.AddFilterParameter(u"B");
  prop.Load();
  ASSERT_EQ(prop.RowCount(), 1u);
  EXPECT_EQ((*prop.RowsBegin())->Value(u"Value"), u"b");
}

TEST_F(MsiTableTest, StoreMergesByKey) {
  struct Case {
    const char* name;
    bool cached_new;      // the cached row of the key is itself new (else read and unchanged)
    bool store_deleted;   // the stored row is marked deleted
    const char* exported; // the row msiinfo shows afterwards, or null for none
  };
  const Case cases[] = {
      {"new over an unchanged row updates it", false, false, "A\tnewer"},
      {"new over a new row stays one insert", true, false, "N\tnewer"},
      {"deleted over a cached row deletes it", false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PackageHostPath("p"));
    BuildPackage("p", kPackage);
    Msi::MsiDatabaseInterface db;
    db.Open(path_, false);
    Msi::MsiTable& prop = db.GetTable(u"Prop");
    std::u16string key = c.cached_new ? u"N" : u"A";
    Msi::MsiRow* cached = nullptr;
    if (c.cached_new) {
      cached = StoreNew(prop, key, u"older");
    } else {
      cached = prop.FindRow(key);
    }
    Msi::MsiRow* row = prop.NewRow();
    row->Value(0) = key;
    row->Value(1) = u"newer";
    if (c.store_deleted) row->MarkDeleted();
    prop.Store(row, false);
    EXPECT_EQ(row, cached);  // the new object is gone; the reference names the cached row
    EXPECT_EQ(cached->GetState(), c.store_deleted ? Msi::MsiRow::kDeleted
                                  : c.cached_new  ? Msi::MsiRow::kNew
                                                  : Msi::MsiRow::kModified);
    EXPECT_EQ(prop.RowCount(), 1u);
    prop.Flush();
    EXPECT_EQ(prop.RowCount(), c.store_deleted ? 0u : 1u);  // a written delete leaves the cache
    EXPECT_EQ(prop.FindRow(key) == nullptr, c.store_deleted);
    db.Commit();
    db.Close();
    std::string exported = ExportTable("p", "Prop");
    std::string k(1, static_cast<char>(key[0]));
    if (c.exported != nullptr) {
      EXPECT_NE(exported.find(c.exported), std::string::npos) << exported;
    } else {
      EXPECT_EQ(exported.find("\n" + k + "\t"), std::string::npos) << exported;
    }
  }
}

TEST_F(MsiTableTest, RowReadElsewhereIsUpdatedNotInsertedTwice) {
  // The row was read through a statement, so this table has not cached it.
  Msi::MsiStatement read(db_);
  read.SetSql(u"Select `Value` From `Prop` Where `Property` = ?");
  read.AddParameter(u"B");
  Msi::MsiRecordset result;
  read.Execute(&result);
  ASSERT_EQ(result.RowCount(), 1u);

  Msi::MsiTable& prop = db_.GetTable(u"Prop");
  Msi::MsiRow* row = StoreNew(prop, u"B", u"changed");
  EXPECT_EQ(row->GetState(), Msi::MsiRow::kModified);
  std::string exported = Written("Prop");
  EXPECT_NE(exported.find("B\tchanged"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("B\tb"), std::string::npos);
}

TEST_F(MsiTableTest, WriteNow) {
  Msi::MsiTable& prop = db_.GetTable(u"Prop");
  Msi::MsiRow* row = StoreNew(prop, u"W", u"w", true);
  EXPECT_EQ(row->GetState(), Msi::MsiRow::kUnchanged);  // written at once
  Msi::MsiRow* gone = prop.NewRow();
  gone->Value(0) = u"A";
  gone->MarkDeleted();
  prop.Store(gone, true);
  EXPECT_EQ(gone, nullptr);  // the written delete took the row with it
  EXPECT_EQ(prop.RowCount(), 1u);
  std::string exported = Written("Prop");
  EXPECT_NE(exported.find("W\tw"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("A\ta"), std::string::npos) << exported;
}

TEST_F(MsiTableTest, StreamsAreWrittenOnlyWhenNamed) {
  std::ofstream(root() + "/drive_c/first.bin", std::ios::binary) << "first";
  std::ofstream(root() + "/drive_c/second.bin", std::ios::binary) << "second";
  Msi::MsiTable& blob = db_.GetTable(u"Blob");
  Msi::MsiRow* row = blob.NewRow();
  row->Value(u"Name") = u"X";
  row->Value(u"Note") = u"one";
  row->Value(u"Data") = u"C:\\first.bin";
  blob.Store(row, true);

  // Reading the row back gives no stream text; changing another column keeps
  // the stream.
  blob.Load();
  Msi::MsiRow* read = blob.FindRow(u"X");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Value(u"Data"), u"");
  read->Value(u"Note") = u"two";
  read->MarkModified();
  blob.Flush();
  db_.Commit();
  std::string extract = std::string(MSIINFO_PATH) + " extract " + Quote(PackageHostPath("p")) + " Blob.X";
  EXPECT_EQ(Run(extract), "first");

  read->Value(u"Data") = u"C:\\second.bin";
  read->MarkModified();
  EXPECT_NE(Written("Blob").find("X\ttwo"), std::string::npos);
  EXPECT_EQ(Run(extract), "second");
}

TEST_F(MsiTableTest, CopiesAreReadOnlyAndFailuresKeepRowsPending) {
  Msi::MsiTable& prop = db_.GetTable(u"Prop");
  Msi::MsiTable copy(prop);
  EXPECT_TRUE(copy.IsReadOnly());
  EXPECT_EQ(copy.RowCount(), 0u);
  EXPECT_EQ(copy.SelectSql(), prop.SelectSql());
  EXPECT_EQ(Chain([&] { copy.NewRow(); }), (Codes{1150}));
  std::unique_ptr<Msi::MsiTable> opened = Msi::OpenTable<Msi::PropertyTableDescription>(db_);
  EXPECT_TRUE(opened->IsReadOnly());
  EXPECT_EQ(opened->Name(), u"Property");
  EXPECT_EQ(Chain([&] { opened->NewRow(); }), (Codes{1150}));

  // A new row that collides with a cached deleted one is refused, both left
  // as they were.
  Msi::MsiRow* a = prop.FindRow(u"A");
  a->MarkDeleted();
  Msi::MsiRow* again = prop.NewRow();
  again->Value(0) = u"A";
  EXPECT_EQ(Chain([&] { prop.Store(again, false); }), (Codes{1171}));
  EXPECT_EQ(a->GetState(), Msi::MsiRow::kDeleted);
  EXPECT_EQ(again->GetState(), Msi::MsiRow::kNew);

  // A failed write leaves the row in its state for the next flush.
  a->MarkClean();
  Msi::MsiRow* b = StoreNew(prop, u"C", u"c");
  {
    platform::ScopedFault f("MsiViewExecute", ERROR_FUNCTION_FAILED);
    EXPECT_EQ(Chain([&] { prop.Flush(); }), (Codes{1145, 1122}));
  }
  EXPECT_EQ(b->GetState(), Msi::MsiRow::kNew);
  prop.Flush();
  EXPECT_EQ(b->GetState(), Msi::MsiRow::kUnchanged);
  EXPECT_NE(Written("Prop").find("C\tc"), std::string::npos);
}

}  // namespace
