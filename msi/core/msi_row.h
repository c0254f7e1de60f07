// One row of a record set or table: a text value per column, and the state
// that decides what writing it back does (delete, insert, update, nothing).
//
//   Msi::MsiRow& row = *recordset.NewRow();   // unchanged, one empty value per column
//   row.Value(u"Value") = u"1.0";
//   row.MarkModified();                        // written back as an update
//
// Raises Msi::DbError with the row source id: 1105 an index past the values,
// 1137 a name asked of a row without columns, 1136 a name not among them,
// 1170 MarkNew on a row already deleted or modified, 1171 MarkModified on a
// deleted row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msi/core/msi_column.h"

namespace Msi {

class MsiRow {
 public:
  enum State : std::int32_t {
    kDeleted = 0,    // to be deleted from the database
    kNew = 1,        // to be inserted
    kModified = 2,   // to be updated
    kUnchanged = 3,
  };

  // `count` empty values, unchanged. The column list is not owned and must
  // not change while the row refers to it.
  MsiRow(std::size_t count, const MsiColumnList* columns);

  std::u16string& Value(std::size_t index);
  const std::u16string& Value(std::size_t index) const;
  // The value of the first column of exactly this name (case matters).
  std::u16string& Value(const std::u16string& column_name);
  const std::u16string& Value(const std::u16string& column_name) const;
  std::size_t ValueCount() const { return values_.size(); }
  const MsiColumnList* Columns() const { return columns_; }

  void MarkNew();
  // A new row stays new: it has not reached the database to be updated.
  void MarkModified();
  void MarkDeleted() { state_ = kDeleted; }
  void MarkClean() { state_ = kUnchanged; }
  State GetState() const { return state_; }

 private:
  std::size_t IndexOf(const std::u16string& column_name) const;

  std::vector<std::u16string> values_;
  State state_ = kUnchanged;
  const MsiColumnList* columns_;
};

}  // namespace Msi
