// Statements over real packages: markers and parameters, binding by kind,
// results into record sets, and failures with their causes. Written rows are
// read back with msiinfo.
#include "msi/core/msi_statement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/msi_database_interface.h"
#include "msi/core/testing/error_chain.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

using Msi::testing::Chain;
using Msi::testing::Codes;

// Runs statements against a package built afresh for each test and checks results in two ways:
// through the record set Execute fills, and, for inserts and deletes, through msiinfo after Commit
// and Close. SetUp creates the tables, a test that needs the database calls OpenTransacted, and
// RunSql wraps a single run of a temporary statement. Failures are compared as a chain of codes,
// outermost first, so a test pins both the step that failed and the cause beneath it.
class MsiStatementTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage(
        "p", {"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL "
              "PRIMARY KEY `Property`)",
              "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
              "INSERT INTO `Property` (`Property`, `Value`) VALUES ('a?b', 'quoted')",
              "CREATE TABLE `Numbers` (`Id` SHORT NOT NULL, `N` LONG PRIMARY KEY `Id`)",
              "CREATE TABLE `FeatureComponents` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL "
              "PRIMARY KEY `Feature_`, `Component_`)",
              "INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('F', 'C1')",
              "INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('F', 'C2')",
              "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)"});
  }
  void OpenTransacted() { db_.Open(path_, false); }
  // Binds every text with the same kind; mixed kinds need a statement of their own, as in the
  // stream test.
  void RunSql(const std::u16string& sql, const std::vector<std::u16string>& texts,
           Msi::ParameterKind kind = Msi::ParameterKind::Text, Msi::MsiRecordset* result = nullptr) {
    Msi::MsiStatement s(db_);
    s.SetSql(sql);
    for (const auto& t : texts) s.AddParameter(t, kind);
    s.Execute(result);
  }

  std::u16string path_;
  Msi::MsiDatabaseInterface db_;
};

TEST_F(MsiStatementTest, MarkersMustMatchTheParameters) {
  // Checked before the database is reached: this interface has none open,
  // so any database call would fail with another cause.
  Msi::MsiStatement s(db_);
  s.SetSql(u"Select `Value` From `Property` Where `Property` = ?");
  s.AddParameter(u"x");
  s.AddParameter(u"y");
  // One marker against two parameters: 1144 from the check, wrapped by Execute as 1145.
  EXPECT_EQ(Chain([&] { s.Execute(nullptr); }), (Codes{1145, 1144}));
  EXPECT_EQ(s.ParameterCount(), 2u);  // a failed run keeps them

  // A "?" inside a quoted literal counts as well.
  OpenTransacted();
  Msi::MsiRecordset result;
  EXPECT_EQ(Chain([&] { RunSql(u"Select `Value` From `Property` Where `Property` = 'a?b'", {}); }),
            (Codes{1145, 1144}));
  // The spare parameter only satisfies the count of one "?"; the literal is still compared as
  // plain text, so the 'a?b' row is found.
  RunSql(u"Select `Value` From `Property` Where `Property` = 'a?b'", {u"unused"}, Msi::ParameterKind::Text, &result);
  ASSERT_EQ(result.RowCount(), 1u);
  EXPECT_EQ(result.Row(0).Value(u"Value"), u"quoted");
}

TEST_F(MsiStatementTest, SelectIntoARecordSet) {
  OpenTransacted();
  Msi::MsiStatement s(db_);
  s.SetSql(u"Select `Property`, `Value` From `Property` Where `Property` = ?");
  s.AddParameter(u"ProductName");
  Msi::MsiRecordset result;
  result.AddColumn(Msi::MsiColumn::FromTypeCode(u"i2"));  // replaced by the view's columns
  result.NewRow();
  s.Execute(&result);
  ASSERT_EQ(result.Columns().Size(), 2u);
  EXPECT_EQ(result.Columns().At(0).name, u"Property");
  EXPECT_EQ(result.Columns().At(0).width, 72);
  EXPECT_EQ(result.Columns().At(1).name, u"Value");
  ASSERT_EQ(result.RowCount(), 1u);
  EXPECT_EQ(result.Row(0).Value(u"Value"), u"Widget");
  EXPECT_EQ(result.Row(0).GetState(), Msi::MsiRow::kUnchanged);
  EXPECT_FALSE(s.IsOpen());

  // The parameters stay for the next run, which may change one of them.
  s.SetParameter(0, u"missing");
  s.Execute(&result);
  EXPECT_EQ(result.RowCount(), 0u);
  // Index 1 is past the single parameter. The call does not go through Execute, so 1105 comes
  // without the 1145 around it.
  EXPECT_EQ(Chain([&] { s.SetParameter(1, u"x"); }), (Codes{1105}));
}

TEST_F(MsiStatementTest, IntegerParametersAreReadStrictly) {
  OpenTransacted();
  struct Case {
    const char16_t* id;
    const char16_t* n;
    bool ok;
    const char* exported;  // the row msiinfo shows
  };
  // 4294967295 is the largest accepted text and wraps to -1, and 4294967296 is one too many. The
  // empty text becomes a null field, which exports as nothing after the tab.
  const Case cases[] = {
      {u"1", u"", true, "1\t\n"},
      {u"2", u"42", true, "2\t42\n"},
      {u"3", u"-2147483647", true, "3\t-2147483647\n"},
      {u"4", u"4294967295", true, "4\t-1\n"},
      {u"5", u"12x", false, nullptr},
      {u"6", u"4294967296", false, nullptr},
      {u"7", u" 1", false, nullptr},
      {u"8", u"-", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N = '" << std::string(c.n, c.n + std::char_traits<char16_t>::length(c.n)) << "'");
    auto run = [&] { RunSql(u"Insert into `Numbers` (`Id`,`N`) Values (?,?)", {c.id, c.n}, Msi::ParameterKind::Integer); };
    if (c.ok) {
      EXPECT_NO_THROW(run());
    } else {
      EXPECT_EQ(Chain(run), (Codes{1145, 1131}));
    }
  }
  // msiinfo reads the file from outside, so the rows have to be committed and the database closed
  // first.
  db_.Commit();
  db_.Close();
  std::string exported = ExportTable("p", "Numbers");
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_NE(exported.find(c.exported), std::string::npos) << c.exported << " in\n" << exported;
    }
  }
  // The leading newline ties the match to the start of a row; the refused row 5 must not be there.
  EXPECT_EQ(exported.find("\n5\t"), std::string::npos);
}

// Both rows share Feature_ 'F', so C2 survives only if the second parameter reaches its own
// marker.
TEST_F(MsiStatementTest, DeleteWithoutColumnsBindsEachParameterAsGiven) {
  OpenTransacted();
  // A delete view reports no columns: nothing to guess a kind from.
  RunSql(u"Delete From `FeatureComponents` Where `Feature_` = ? And `Component_` = ?", {u"F", u"C1"});
  db_.Commit();
  db_.Close();
  std::string exported = ExportTable("p", "FeatureComponents");
  EXPECT_EQ(exported.find("C1"), std::string::npos);
  EXPECT_NE(exported.find("F\tC2"), std::string::npos);
}

TEST_F(MsiStatementTest, StreamParametersAndStreamColumns) {
  std::string host_file = root() + "/drive_c/payload.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the insert reads it.
  std::ofstream(host_file, std::ios::binary) << "payload bytes";
  OpenTransacted();
  Msi::MsiStatement insert(db_);
  insert.SetSql(u"Insert into `Binary` (`Name`,`Data`) Values (?,?)");
  insert.AddParameter(u"Blob");
  // The text is the path of the file written above, as the installer sees it, not the content.
  insert.AddParameter(u"C:\\payload.bin", Msi::ParameterKind::Stream);
  insert.Execute(nullptr);

  Msi::MsiRecordset result;
  RunSql(u"Select * From `Binary`", {}, Msi::ParameterKind::Text, &result);
  ASSERT_EQ(result.RowCount(), 1u);
  EXPECT_EQ(result.Columns().At(1).kind, Msi::ColumnKind::Binary);
  EXPECT_EQ(result.Row(0).Value(u"Name"), u"Blob");
  EXPECT_EQ(result.Row(0).Value(u"Data"), u"");  // streams are not read as text
  db_.Commit();
  db_.Close();
  EXPECT_EQ(MsiTest::Run(std::string(MSIINFO_PATH) + " extract " + Quote(PackageHostPath("p")) + " Binary.Blob"),
            "payload bytes");
}

TEST_F(MsiStatementTest, FailuresNameTheirCause) {
  OpenTransacted();
  // The unknown table is refused when the view opens, so Open adds its 1142 between the cause and
  // Execute's 1145.
  EXPECT_EQ(Chain([&] { RunSql(u"Select * From `Nowhere`", {}); }), (Codes{1145, 1142, 1121}));
  // ProductName is already a key in Property. ExecuteView does no wrapping, so 1122 sits directly
  // under 1145.
  EXPECT_EQ(Chain([&] { RunSql(u"Insert into `Property` (`Property`,`Value`) Values (?,?)", {u"ProductName", u"x"}); }),
            (Codes{1145, 1122}));
  Msi::MsiStatement s(db_);
  EXPECT_EQ(Chain([&] { s.ExecuteView(nullptr); }), (Codes{1146}));
  s.SetSql(u"Select * From `Property`");
  s.Open();
  EXPECT_EQ(Chain([&] { s.Open(); }), (Codes{1142, 1141}));
  s.Close();

  // A fetch that fails other than at the end of the rows is an error, and the
  // statement can run again afterwards.
  Msi::MsiRecordset result;
  {
    // The first fetch delivers a row and the second fails, so the record set is left with one row.
    platform::ScopedFault f("MsiViewFetch", ERROR_FUNCTION_FAILED, {.nth = 2});
    EXPECT_EQ(Chain([&] { s.Execute(&result); }), (Codes{1145, 1123}));
  }
  EXPECT_FALSE(s.IsOpen());
  s.Execute(&result);
  // Two rows, not three: the row left by the failed run was cleared first.
  EXPECT_EQ(result.RowCount(), 2u);
}

}  // namespace
