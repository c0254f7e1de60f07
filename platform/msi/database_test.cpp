// Databases and views over real packages built with msibuild; changes are
// checked with msiinfo export.
#include "platform/msi/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/msi/msi.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

const std::vector<std::string> kPackage = {
    "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE "
    "PRIMARY KEY `Property`)",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('Manufacturer', 'Maker')",
    "CREATE TABLE `FeatureComponents` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL "
    "PRIMARY KEY `Feature_`, `Component_`)",
    "CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `LastSequence` SHORT NOT NULL, `Cabinet` CHAR(255) "
    "PRIMARY KEY `DiskId`)",
    "INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES (1, 7, 'data.cab')",
    "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)",
};

class DatabaseTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", kPackage);
  }
  void TearDown() override {
    for (MSIHANDLE h : handles_) MsiCloseHandle(h);
    MsiTest::TearDown();
  }
  MSIHANDLE Keep(MSIHANDLE h) {
    handles_.push_back(h);
    return h;
  }
  MSIHANDLE Open(LPCWSTR mode) {
    MSIHANDLE db = 0;
    EXPECT_EQ(MsiOpenDatabaseW(path_.c_str(), mode, &db), ERROR_SUCCESS);
    return Keep(db);
  }
  MSIHANDLE View(MSIHANDLE db, const char16_t* sql) {
    MSIHANDLE view = 0;
    EXPECT_EQ(MsiDatabaseOpenViewW(db, sql, &view), ERROR_SUCCESS);
    return Keep(view);
  }
  MSIHANDLE Strings(std::vector<std::u16string> values) {
    MSIHANDLE r = Keep(MsiCreateRecord(static_cast<UINT>(values.size())));
    for (UINT i = 0; i < values.size(); ++i) MsiRecordSetStringW(r, i + 1, values[i].c_str());
    return r;
  }
  static std::u16string Text(MSIHANDLE record, UINT field) {
    DWORD size = 0;
    if (MsiRecordGetStringW(record, field, nullptr, &size) != ERROR_SUCCESS) return u"<error>";
    std::u16string out(size + 1, u'\0');
    ++size;
    if (MsiRecordGetStringW(record, field, out.data(), &size) != ERROR_SUCCESS) return u"<error>";
    out.resize(size);
    return out;
  }
  // Every row of a select, fields joined by "|", rows by ";".
  std::u16string Rows(MSIHANDLE db, const char16_t* sql, MSIHANDLE params = 0) {
    MSIHANDLE view = View(db, sql);
    EXPECT_EQ(MsiViewExecute(view, params), ERROR_SUCCESS);
    std::u16string out;
    MSIHANDLE row = 0;
    UINT r;
    while ((r = MsiViewFetch(view, &row)) == ERROR_SUCCESS) {
      if (!out.empty()) out += u";";
      for (UINT f = 1; f <= MsiRecordGetFieldCount(row); ++f) out += (f > 1 ? u"|" : u"") + Text(row, f);
      MsiCloseHandle(row);
    }
    EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(MsiViewClose(view), ERROR_SUCCESS);
    return out;
  }
  static std::u16string LastErrorText() {
    MSIHANDLE record = MsiGetLastErrorRecord();
    if (record == 0) return u"<none>";
    DWORD size = 0;
    MsiFormatRecordW(0, record, nullptr, &size);
    std::u16string out(size + 1, u'\0');
    ++size;
    MsiFormatRecordW(0, record, out.data(), &size);
    out.resize(size);
    MsiCloseHandle(record);
    return out;
  }

  std::u16string path_;
  std::vector<MSIHANDLE> handles_;
};

TEST_F(DatabaseTest, QueriesWithBoundParameters) {
  MSIHANDLE db = Open(MSIDBOPEN_READONLY);
  MSIHANDLE key = Strings({u"ProductName"});
  EXPECT_EQ(Rows(db, u"SELECT `Value` FROM `Property` WHERE `Property` = ?", key), u"Widget");
  // A value that looks like SQL stays a value.
  MSIHANDLE hostile = Strings({u"x' OR '1'='1"});
  EXPECT_EQ(Rows(db, u"SELECT `Value` FROM `Property` WHERE `Property` = ?", hostile), u"");
  std::u16string all = Rows(db, u"SELECT `Property`, `Value` FROM `Property`");
  EXPECT_TRUE(all == u"Manufacturer|Maker;ProductName|Widget" || all == u"ProductName|Widget;Manufacturer|Maker");
  // Integer columns come back as integers.
  MSIHANDLE view = View(db, u"SELECT `DiskId`, `LastSequence`, `Cabinet` FROM `Media`");
  ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
  MSIHANDLE row = 0;
  ASSERT_EQ(MsiViewFetch(view, &row), ERROR_SUCCESS);
  Keep(row);
  EXPECT_EQ(MsiRecordGetInteger(row, 2), 7);
  EXPECT_EQ(MsiRecordDataSize(row, 2), 4u);
  EXPECT_EQ(Text(row, 3), u"data.cab");
  EXPECT_EQ(MsiViewFetch(view, &row), ERROR_NO_MORE_ITEMS);
}

TEST_F(DatabaseTest, TransactedChangesReachTheFileOnlyWithCommit) {
  MSIHANDLE db = Open(MSIDBOPEN_TRANSACT);
  MSIHANDLE insert = View(db, u"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)");
  ASSERT_EQ(MsiViewExecute(insert, Strings({u"ARPCONTACT", u"Grüße, €"})), ERROR_SUCCESS);
  MSIHANDLE update = View(db, u"UPDATE `Property` SET `Value` = ? WHERE `Property` = ?");
  ASSERT_EQ(MsiViewExecute(update, Strings({u"Gadget", u"ProductName"})), ERROR_SUCCESS);
  MSIHANDLE remove = View(db, u"DELETE FROM `Property` WHERE `Property` = ?");
  ASSERT_EQ(MsiViewExecute(remove, Strings({u"Manufacturer"})), ERROR_SUCCESS);
  // Not committed yet: the file is as built.
  EXPECT_NE(ExportTable("p", "Property").find("Manufacturer\tMaker"), std::string::npos);

  ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  std::string exported = ExportTable("p", "Property");
  EXPECT_NE(exported.find("ProductName\tGadget"), std::string::npos) << exported;
  EXPECT_NE(exported.find("ARPCONTACT\t"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("Manufacturer"), std::string::npos) << exported;

  // The database stays usable after a commit; a change then dropped by
  // closing without commit never reaches the file.
  ASSERT_EQ(MsiViewExecute(remove, Strings({u"ProductName"})), ERROR_SUCCESS);
  MSIHANDLE reopened = Open(MSIDBOPEN_READONLY);
  EXPECT_EQ(Rows(reopened, u"SELECT `Value` FROM `Property` WHERE `Property` = 'ARPCONTACT'"), u"Grüße, €");
  ASSERT_EQ(MsiCloseHandle(db), ERROR_SUCCESS);
  EXPECT_NE(ExportTable("p", "Property").find("ProductName\tGadget"), std::string::npos);
}

// New databases and direct writing: when each mode's changes reach the file.
TEST_F(DatabaseTest, CreatedAndDirectDatabasesReachTheFile) {
  struct Case {
    const char* name;
    LPCWSTR mode;
    bool commit;          // MsiDatabaseCommit before the handle closes
    bool kept_on_close;   // the change is in the file once the handle is closed
  };
  const Case cases[] = {
      {"create, committed", MSIDBOPEN_CREATE, true, true},
      {"create, closed without commit", MSIDBOPEN_CREATE, false, false},
      {"create direct, closed without commit", MSIDBOPEN_CREATEDIRECT, false, true},
      {"direct, closed without commit", MSIDBOPEN_DIRECT, false, true},
      {"transacted, closed without commit", MSIDBOPEN_TRANSACT, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool creates = c.mode == MSIDBOPEN_CREATE || c.mode == MSIDBOPEN_CREATEDIRECT;
    std::string name = creates ? "new" : "p";
    std::u16string path = creates ? u"C:\\pkg\\new.msi" : path_;
    std::filesystem::remove(PackageHostPath(name));
    if (!creates) path_ = BuildPackage("p", kPackage);
    MSIHANDLE db = 0;
    ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), c.mode, &db), ERROR_SUCCESS);
    if (creates) {
      MSIHANDLE make = 0;
      ASSERT_EQ(MsiDatabaseOpenViewW(db, u"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` "
                                         u"LONGCHAR NOT NULL PRIMARY KEY `Property`)", &make), ERROR_SUCCESS);
      ASSERT_EQ(MsiViewExecute(make, 0), ERROR_SUCCESS);
      MsiCloseHandle(make);
    }
    MSIHANDLE insert = 0;
    ASSERT_EQ(MsiDatabaseOpenViewW(db, u"INSERT INTO `Property` (`Property`, `Value`) VALUES ('Added', 'yes')",
                                   &insert), ERROR_SUCCESS);
    ASSERT_EQ(MsiViewExecute(insert, 0), ERROR_SUCCESS);
    MsiCloseHandle(insert);
    if (c.commit) {
      ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
    }
    ASSERT_EQ(MsiCloseHandle(db), ERROR_SUCCESS);
    std::error_code ec;
    bool exists = std::filesystem::exists(PackageHostPath(name), ec);
    bool added = exists && ExportTable(name, "Property").find("Added\tyes") != std::string::npos;
    EXPECT_EQ(added, c.kept_on_close);
    if (creates) {
      EXPECT_EQ(exists, c.kept_on_close);
    }
  }
}

TEST_F(DatabaseTest, ReadOnlyChangesStayInTheOpenDatabase) {
  MSIHANDLE db = Open(MSIDBOPEN_READONLY);
  MSIHANDLE remove = View(db, u"DELETE FROM `Property` WHERE `Property` = 'Manufacturer'");
  ASSERT_EQ(MsiViewExecute(remove, 0), ERROR_SUCCESS);
  EXPECT_EQ(Rows(db, u"SELECT `Property` FROM `Property`"), u"ProductName");
  EXPECT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  EXPECT_NE(ExportTable("p", "Property").find("Manufacturer\tMaker"), std::string::npos);
}

TEST_F(DatabaseTest, FailuresGiveWindowsCodesAndAnErrorRecord) {
  MSIHANDLE db = 0;
  EXPECT_EQ(MsiOpenDatabaseW(u"C:\\pkg\\missing.msi", MSIDBOPEN_READONLY, &db), ERROR_OPEN_FAILED);
  EXPECT_EQ(LastErrorText(), u"1: 2203 2: C:\\pkg\\missing.msi 3: C:\\pkg\\missing.msi 4: 110 ");
  EXPECT_EQ(LastErrorText(), u"<none>");  // handed out once

  WriteHostFile(root() + "/drive_c/pkg/text.msi", "not a package");
  EXPECT_EQ(MsiOpenDatabaseW(u"C:\\pkg\\text.msi", MSIDBOPEN_READONLY, &db), ERROR_OPEN_FAILED);
  const char16_t output[] = u"C:\\pkg\\out.msi";  // an output database in place of a mode
  EXPECT_EQ(MsiOpenDatabaseW(path_.c_str(), output, &db), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(MsiOpenDatabaseW(u"C:\\nowhere\\new.msi", MSIDBOPEN_CREATE, &db), ERROR_CREATE_FAILED);
  EXPECT_EQ(MsiOpenDatabaseW(u"C:\\pkg\\missing.msi", MSIDBOPEN_DIRECT, &db), ERROR_OPEN_FAILED);
  EXPECT_EQ(MsiOpenDatabaseW(nullptr, MSIDBOPEN_READONLY, &db), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, nullptr), ERROR_INVALID_PARAMETER);

  db = Open(MSIDBOPEN_READONLY);
  MSIHANDLE view = 0;
  EXPECT_EQ(MsiDatabaseOpenViewW(db, u"SELEC `Value` FROM `Property`", &view), ERROR_BAD_QUERY_SYNTAX);
  EXPECT_EQ(LastErrorText(), u"1: 2227 2: C:\\pkg\\p.msi 3: SELEC `Value` FROM `Property` 4: 1615 ");
  EXPECT_EQ(MsiDatabaseOpenViewW(db, u"SELECT * FROM `Nowhere`", &view), ERROR_BAD_QUERY_SYNTAX);
  EXPECT_EQ(MsiDatabaseOpenViewW(db, nullptr, &view), ERROR_INVALID_PARAMETER);

  // A later call that succeeds leaves no record behind.
  EXPECT_EQ(MsiDatabaseOpenViewW(db, u"SELEC", &view), ERROR_BAD_QUERY_SYNTAX);
  View(db, u"SELECT * FROM `Property`");
  EXPECT_EQ(LastErrorText(), u"<none>");

  // A duplicate key fails the execution.
  MSIHANDLE insert = View(db, u"INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'x')");
  EXPECT_EQ(MsiViewExecute(insert, 0), ERROR_FUNCTION_FAILED);
  EXPECT_NE(LastErrorText().find(u"1: 2237 2: C:\\pkg\\p.msi 3: INSERT INTO"), std::u16string::npos);

  // Handles of another kind, or of none, are refused.
  MSIHANDLE record = Keep(MsiCreateRecord(1));
  EXPECT_EQ(MsiDatabaseCommit(record), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiDatabaseOpenViewW(record, u"SELECT * FROM `Property`", &view), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiViewExecute(db, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiViewExecute(View(db, u"SELECT * FROM `Property`"), db), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiViewFetch(record, &view), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiViewClose(record), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiViewGetColumnInfo(record, MSICOLINFO_NAMES, &view), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiDatabaseGetPrimaryKeysW(record, u"Property", &view), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiDatabaseImportW(record, u"C:\\pkg", u"x.idt"), ERROR_INVALID_HANDLE);
}

TEST_F(DatabaseTest, ColumnInfoOfEveryKindOfView) {
  MSIHANDLE db = Open(MSIDBOPEN_READONLY);
  struct Case {
    const char16_t* sql;
    std::vector<std::u16string> names;
    std::vector<std::u16string> types;
  };
  const Case cases[] = {
      {u"SELECT `Property`, `Value` FROM `Property`", {u"Property", u"Value"}, {u"s72", u"l0"}},
      {u"SELECT * FROM `Media`", {u"DiskId", u"LastSequence", u"Cabinet"}, {u"i2", u"i2", u"S255"}},
      {u"SELECT * FROM `Binary`", {u"Name", u"Data"}, {u"s72", u"v0"}},
      {u"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {u"Property", u"Value"}, {u"s72", u"l0"}},
      {u"UPDATE `Property` SET `Value` = ? WHERE `Property` = ?", {u"Value"}, {u"l0"}},
      // libmsi cannot describe these; Windows reports no columns.
      {u"DELETE FROM `Property` WHERE `Property` = ? AND `Value` = ?", {}, {}},
      {u"CREATE TABLE `Extra` (`Key` CHAR(10) NOT NULL PRIMARY KEY `Key`)", {}, {}},
      {u"  delete FROM `Media`", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sql, c.sql + std::char_traits<char16_t>::length(c.sql)));
    MSIHANDLE view = View(db, c.sql);
    for (MSICOLINFO info : {MSICOLINFO_NAMES, MSICOLINFO_TYPES}) {
      const auto& expected = info == MSICOLINFO_NAMES ? c.names : c.types;
      MSIHANDLE record = 0;
      ASSERT_EQ(MsiViewGetColumnInfo(view, info, &record), ERROR_SUCCESS);
      Keep(record);
      ASSERT_EQ(MsiRecordGetFieldCount(record), expected.size());
      for (UINT f = 0; f < expected.size(); ++f) EXPECT_EQ(Text(record, f + 1), expected[f]);
    }
  }
  MSIHANDLE record = 0;
  MSIHANDLE view = View(db, u"SELECT * FROM `Property`");
  EXPECT_EQ(MsiViewGetColumnInfo(view, static_cast<MSICOLINFO>(2), &record), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiViewGetColumnInfo(view, MSICOLINFO_NAMES, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(DatabaseTest, MarkersNeedTheirValues) {
  MSIHANDLE db = Open(MSIDBOPEN_READONLY);
  MSIHANDLE two = View(db, u"SELECT `Value` FROM `Property` WHERE `Property` = ? AND `Value` = ?");
  EXPECT_EQ(MsiViewExecute(two, 0), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(MsiViewExecute(two, Strings({u"ProductName"})), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(MsiViewExecute(two, Strings({u"ProductName", u"Widget"})), ERROR_SUCCESS);
  // A question mark inside a literal or a name is no marker.
  EXPECT_EQ(Rows(db, u"SELECT `Value` FROM `Property` WHERE `Value` = 'Wid?et'"), u"");
  // Fetching needs an executed select.
  MSIHANDLE view = View(db, u"SELECT `Value` FROM `Property`");
  MSIHANDLE row = 0;
  EXPECT_EQ(MsiViewFetch(view, &row), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(MsiViewFetch(view, nullptr), ERROR_INVALID_PARAMETER);
  MSIHANDLE insert = View(db, u"INSERT INTO `Property` (`Property`, `Value`) VALUES ('A', 'B')");
  ASSERT_EQ(MsiViewExecute(insert, 0), ERROR_SUCCESS);
  EXPECT_EQ(MsiViewFetch(insert, &row), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(MsiViewClose(view), ERROR_SUCCESS);  // never executed: nothing to close
}

TEST_F(DatabaseTest, PrimaryKeys) {
  MSIHANDLE db = Open(MSIDBOPEN_READONLY);
  struct Case {
    const char16_t* table;
    std::vector<std::u16string> keys;
  };
  const Case cases[] = {
      {u"Property", {u"Property"}},
      {u"FeatureComponents", {u"Feature_", u"Component_"}},
      {u"Media", {u"DiskId"}},
  };
  for (const Case& c : cases) {
    MSIHANDLE record = 0;
    ASSERT_EQ(MsiDatabaseGetPrimaryKeysW(db, c.table, &record), ERROR_SUCCESS);
    Keep(record);
    EXPECT_EQ(Text(record, 0), c.table);
    ASSERT_EQ(MsiRecordGetFieldCount(record), c.keys.size());
    for (UINT f = 0; f < c.keys.size(); ++f) EXPECT_EQ(Text(record, f + 1), c.keys[f]);
  }
  std::size_t handles = platform::msi::MsiHandleTable::Instance().CountForTesting();
  MSIHANDLE record = 0;
  EXPECT_EQ(MsiDatabaseGetPrimaryKeysW(db, u"Nowhere", &record), ERROR_INVALID_TABLE);
  EXPECT_EQ(record, 0u);
  EXPECT_EQ(platform::msi::MsiHandleTable::Instance().CountForTesting(), handles);
  EXPECT_EQ(LastErrorText(), u"1: 2228 2: C:\\pkg\\p.msi 3: Nowhere 4: 1628 ");
  EXPECT_EQ(MsiDatabaseGetPrimaryKeysW(db, nullptr, &record), ERROR_INVALID_PARAMETER);
}

TEST_F(DatabaseTest, ImportsTableFiles) {
  WriteHostFile(root() + "/drive_c/pkg/idt/Upgrade.idt",
                "UpgradeCode\tVersionMin\tActionProperty\r\n"
                "s38\tS20\ts72\r\n"
                "Upgrade\tUpgradeCode\tVersionMin\r\n"
                "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\t1.0.0\tOLDFOUND\r\n");
  MSIHANDLE db = Open(MSIDBOPEN_TRANSACT);
  ASSERT_EQ(MsiDatabaseImportW(db, u"C:\\pkg\\idt", u"Upgrade.idt"), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  std::string exported = ExportTable("p", "Upgrade");
  EXPECT_NE(exported.find("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\t1.0.0\tOLDFOUND"), std::string::npos) << exported;

  EXPECT_EQ(MsiDatabaseImportW(db, u"C:\\pkg\\nowhere", u"Upgrade.idt"), ERROR_BAD_PATHNAME);
  EXPECT_EQ(MsiDatabaseImportW(db, u"C:\\pkg\\idt", u"Missing.idt"), ERROR_BAD_PATHNAME);
  WriteHostFile(root() + "/drive_c/pkg/idt/Bad.idt", "garbage\r\n");
  EXPECT_EQ(MsiDatabaseImportW(db, u"C:\\pkg\\idt", u"Bad.idt"), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(MsiDatabaseImportW(db, nullptr, u"Bad.idt"), ERROR_INVALID_PARAMETER);
}

TEST_F(DatabaseTest, StreamsRoundTrip) {
  WriteHostFile(root() + "/drive_c/data/ca.dll", "MZ custom action bytes");
  MSIHANDLE db = Open(MSIDBOPEN_TRANSACT);
  MSIHANDLE insert = View(db, u"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)");
  MSIHANDLE params = Keep(MsiCreateRecord(2));
  MsiRecordSetStringW(params, 1, u"CustomDll");
  ASSERT_EQ(MsiRecordSetStreamW(params, 2, u"C:\\data\\ca.dll"), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(insert, params), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db), ERROR_SUCCESS);
  ASSERT_EQ(MsiCloseHandle(db), ERROR_SUCCESS);
  EXPECT_NE(ExportTable("p", "Binary").find("CustomDll"), std::string::npos);

  db = Open(MSIDBOPEN_READONLY);
  MSIHANDLE select = View(db, u"SELECT `Data` FROM `Binary` WHERE `Name` = ?");
  ASSERT_EQ(MsiViewExecute(select, Strings({u"CustomDll"})), ERROR_SUCCESS);
  MSIHANDLE row = 0;
  ASSERT_EQ(MsiViewFetch(select, &row), ERROR_SUCCESS);
  Keep(row);
  char data[64];
  DWORD size = sizeof data;
  ASSERT_EQ(MsiRecordReadStream(row, 1, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(data, size), "MZ custom action bytes");
}

TEST_F(DatabaseTest, InjectedFaultsReachTheCaller) {
  MSIHANDLE db = Open(MSIDBOPEN_TRANSACT);
  MSIHANDLE view = View(db, u"SELECT * FROM `Property`");
  platform::ScopedFault f("MsiViewExecute", ERROR_INVALID_HANDLE_STATE);
  EXPECT_EQ(MsiViewExecute(view, 0), ERROR_INVALID_HANDLE_STATE);
  platform::ScopedFault c("MsiDatabaseCommit", ERROR_FUNCTION_FAILED);
  EXPECT_EQ(MsiDatabaseCommit(db), ERROR_FUNCTION_FAILED);
}

}  // namespace
