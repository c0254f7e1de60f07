// A record set: the columns and rows a statement's select gives, or the rows
// a table caches. The record set owns its rows; each row refers to the record
// set's column list.
//
//   Msi::MsiRecordset result;
//   statement.Execute(&result);
//   for (auto it = result.RowsBegin(); it != result.RowsEnd(); ++it) use((*it)->Value(u"Value"));
//
// Raises Msi::DbError with the record-set source id: 1135 a column name
// already present, 1105 a row index past the rows.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "msi/core/msi_column.h"
#include "msi/core/msi_row.h"

namespace Msi {

class MsiRecordset {
 public:
  using RowList = std::vector<std::unique_ptr<MsiRow>>;

  MsiRecordset() = default;
  virtual ~MsiRecordset();
  MsiRecordset(const MsiRecordset&) = delete;
  MsiRecordset& operator=(const MsiRecordset&) = delete;

  void AddColumn(const MsiColumn& column);
  // Appends an unchanged row with one empty value per column.
  MsiRow* NewRow();
  void AppendRow(std::unique_ptr<MsiRow> row);
  MsiRow& Row(std::size_t index);
  RowList::const_iterator RowsBegin() const { return rows_.begin(); }
  RowList::const_iterator RowsEnd() const { return rows_.end(); }
  std::size_t RowCount() const { return rows_.size(); }
  const MsiColumnList& Columns() const { return columns_; }

  // Deletes every row and empties the column list.
  void ClearRows();
  // Takes the unchanged rows out of the list and hands them to the caller,
  // who decides how long they live.
  RowList DropCleanRows();
  // Takes one row out of the list; null when it is not in it.
  std::unique_ptr<MsiRow> TakeRow(const MsiRow* row);

 private:
  MsiColumnList columns_;
  RowList rows_;
};

}  // namespace Msi
