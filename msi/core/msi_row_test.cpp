// Rows and record sets: values by position and name, state moves, row lists.
#include "msi/core/msi_row.h"

#include <gtest/gtest.h>

#include <functional>

#include "msi/core/error.h"
#include "msi/core/msi_recordset.h"
#include "msi/core/testing/error_chain.h"

namespace {

using Msi::testing::CodeOf;

// Exercises rows alone and then inside a record set. Columns come from this helper, which gives
// them one fixed type because the tests depend only on names. Failures are checked through CodeOf,
// which reduces what a call throws to its error code.
Msi::MsiColumn Named(const char16_t* name) {
  Msi::MsiColumn c = Msi::MsiColumn::FromTypeCode(u"s72");
  c.name = name;
  return c;
}

TEST(MsiRowTest, StateMoves) {
  using S = Msi::MsiRow::State;
  enum Op { kNew, kModified, kDeleted, kClean };
  struct Case {
    S from;
    Op op;
    S to;            // when no error
    std::uint32_t code;
  };
  // A refused move lists its starting state as the result, because the state is compared after
  // errors too: marking a modified row as new must give 1170 and leave it modified. Code 0 stands
  // for no error.
  const Case cases[] = {
      {S::kUnchanged, kNew, S::kNew, 0},          {S::kNew, kNew, S::kNew, 0},
      {S::kModified, kNew, S::kModified, 1170},   {S::kDeleted, kNew, S::kDeleted, 1170},
      {S::kUnchanged, kModified, S::kModified, 0}, {S::kModified, kModified, S::kModified, 0},
      {S::kNew, kModified, S::kNew, 0},           {S::kDeleted, kModified, S::kDeleted, 1171},
      {S::kNew, kDeleted, S::kDeleted, 0},        {S::kModified, kClean, S::kUnchanged, 0},
      {S::kDeleted, kClean, S::kUnchanged, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " op " << c.op);
    // State moves never consult the columns, so the row can do without a list.
    Msi::MsiRow row(1, nullptr);
    // A fresh row is unchanged, so each starting state is at most one call away and that call
    // cannot be refused.
    switch (c.from) {
      case S::kNew: row.MarkNew(); break;
      case S::kModified: row.MarkModified(); break;
      case S::kDeleted: row.MarkDeleted(); break;
      case S::kUnchanged: break;
    }
    std::uint32_t code = CodeOf([&] {
      switch (c.op) {
        case kNew: row.MarkNew(); break;
        case kModified: row.MarkModified(); break;
        case kDeleted: row.MarkDeleted(); break;
        case kClean: row.MarkClean(); break;
      }
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(row.GetState(), c.to);
  }
}

TEST(MsiRowTest, ValuesByPositionAndName) {
  Msi::MsiColumnList columns;
  columns.Add(Named(u"Property"));
  columns.Add(Named(u"Value"));
  Msi::MsiRow row(2, &columns);
  EXPECT_EQ(row.GetState(), Msi::MsiRow::kUnchanged);
  row.Value(u"Value") = u"1.0";
  EXPECT_EQ(row.Value(1), u"1.0");
  EXPECT_EQ(row.Value(0), u"");
  // The row has two values, so 2 is the first index out of range.
  EXPECT_EQ(CodeOf([&] { row.Value(2); }), 1105u);
  EXPECT_EQ(CodeOf([&] { row.Value(u"value"); }), 1136u);  // names are case-sensitive
  Msi::MsiRow loose(1, nullptr);
  // The missing column list is reported before any name is looked up, hence 1137 and not 1136.
  EXPECT_EQ(CodeOf([&] { loose.Value(u"Value"); }), 1137u);
}

TEST(MsiRecordsetTest, ColumnsAndRows) {
  Msi::MsiRecordset set;
  set.AddColumn(Named(u"A"));
  set.AddColumn(Named(u"B"));
  // The refused duplicate must leave the list as it was, which the count of two values in the next
  // row confirms.
  EXPECT_EQ(CodeOf([&] { set.AddColumn(Named(u"A")); }), 1135u);
  Msi::MsiRow* first = set.NewRow();
  EXPECT_EQ(first->ValueCount(), 2u);
  EXPECT_EQ(first->GetState(), Msi::MsiRow::kUnchanged);
  first->Value(u"B") = u"b";
  // The second row is modified so that DropCleanRows has one row to keep and one to hand over.
  set.NewRow()->MarkModified();
  // Adding the second row may move the list's storage, but rows are held by pointer, so `first`
  // stays valid.
  EXPECT_EQ(&set.Row(0), first);
  EXPECT_EQ(CodeOf([&] { set.Row(2); }), 1105u);

  Msi::MsiRecordset::RowList dropped = set.DropCleanRows();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].get(), first);
  EXPECT_EQ(dropped[0]->Value(u"B"), u"b");  // still alive for its holder
  ASSERT_EQ(set.RowCount(), 1u);
  // The kept row moves up from index 1 to 0 once the clean one is gone.
  EXPECT_EQ(set.Row(0).GetState(), Msi::MsiRow::kModified);

  set.ClearRows();
  EXPECT_EQ(set.RowCount(), 0u);
  EXPECT_EQ(set.Columns().Size(), 0u);
}

}  // namespace
