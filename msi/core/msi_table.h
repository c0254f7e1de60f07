// One database table: its columns and primary key, the parameterised ("?")
// SQL for select, insert, update and delete, a cache of rows (read from the
// database or stored by callers), and writing changed rows back.
//
//   Msi::MsiTable& t = db.GetTable(u"Property");
//   Msi::MsiRow* row = t.NewRow();               // pending, new
//   row->Value(u"Property") = u"ProductName";
//   row->Value(u"Value") = u"Widget";
//   t.Store(row, false);   // cached, or merged into the cached row of its key
//   t.Flush();             // insert, update or delete each changed row
//
// A stored row whose key is neither cached nor in the database is inserted;
// otherwise it updates the row of its key. Updates set only the columns
// outside the key, and a stream column is written only when its value names a
// file to read. A row whose delete was written leaves the table.
//
// Copies are read-only (NewRow raises code 1150) and start with no rows; Load
// reads the rows the Where clause and the filter parameters select.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msi/core/msi_column.h"
#include "msi/core/msi_recordset.h"
#include "msi/core/msi_row.h"
#include "msi/core/msi_statement.h"

namespace Msi {

class MsiDatabaseInterface;

class MsiTable {
 public:
  MsiTable(MsiDatabaseInterface& database, const std::u16string& table_name);
  // A read-only copy with its own columns and statements and no rows.
  MsiTable(const MsiTable& other);
  MsiTable& operator=(const MsiTable&) = delete;
  virtual ~MsiTable();

  const std::u16string& Name() const { return name_; }
  // The columns in table order with their key flags; the database interface
  // fills them, then calls PrepareStatements.
  MsiColumnList& Columns() { return columns_; }
  const MsiColumnList& Columns() const { return columns_; }
  void SetSingleKey(bool single_key) { single_key_ = single_key; }
  bool IsSingleKey() const { return single_key_; }
  bool IsReadOnly() const { return read_only_; }

  void PrepareStatements();
  const std::u16string& SelectSql() const { return select_.Sql(); }
  const std::u16string& InsertSql() const { return insert_.Sql(); }
  const std::u16string& UpdateSql() const { return update_sql_; }
  const std::u16string& DeleteSql() const { return delete_.Sql(); }
  std::u16string BuildKeyCondition() const;

  // Returns the previous Where clause; a different text rebuilds the statements.
  std::u16string SetFilter(const std::u16string& where_clause);
  std::u16string SetKeyFilter() { return SetFilter(BuildKeyCondition()); }
  void AddFilterParameter(const std::u16string& text, ParameterKind kind = ParameterKind::Text);
  void ClearFilterParameters() { filter_parameters_.clear(); }

  // Flushes, then replaces the cache with the rows the select gives.
  virtual void Load();
  // A new pending row (state new) that the table owns until Store or Flush.
  MsiRow* NewRow();
  // Takes a pending row. If a row with the same key exists (cached, or read
  // in from the database first), the pending row's changes go into that one
  // and the pending row is freed; otherwise the pending row joins the cache.
  // On return `row` points at the surviving row, or is null when a delete
  // was written and the row left the table.
  void Store(MsiRow*& row, bool write_now);
  // Writes one cached row by its state and marks it unchanged; a written
  // delete removes the row from the table.
  void FlushRow(MsiRow& row);
  // Writes back all cached rows, then frees the rows still pending.
  virtual void Flush();
  // The row of a key value of a single-key table, read from the database
  // when it is not cached; null for none (and for other tables).
  MsiRow* FindRow(const std::u16string& key);
  // The cached row of a key value of a single-key table, without reading
  // the database; null for none.
  MsiRow* CachedRow(const std::u16string& key) const;
  // Takes the unchanged rows out of the cache and its key index; they stay
  // alive until the next Load or the table's end, for holders of pointers.
  virtual void DropCleanRows();

  MsiRecordset::RowList::const_iterator RowsBegin() const { return rows_.RowsBegin(); }
  MsiRecordset::RowList::const_iterator RowsEnd() const { return rows_.RowsEnd(); }
  std::size_t RowCount() const { return rows_.RowCount(); }

 private:
  ParameterKind KindOf(const MsiColumn& column) const;
  // The cached row whose key values equal the row's, or null.
  MsiRow* CachedRowWithKeyOf(const MsiRow& row) const;
  // Reads the row of the same key from the database into the cache, or null.
  MsiRow* ReadRowWithKeyOf(const MsiRow& row);
  void Index(MsiRow* row, const std::u16string& key);
  void Forget(MsiRow* row);

  std::u16string name_;
  std::u16string where_;
  bool single_key_ = false;
  bool read_only_ = false;
  MsiColumnList columns_;
  MsiDatabaseInterface* database_;
  MsiStatement insert_;
  MsiStatement select_;
  MsiStatement update_;
  MsiStatement delete_;
  std::u16string update_sql_;
  MsiRecordset rows_;
  std::map<MsiRow*, std::unique_ptr<MsiRow>> pending_;
  std::map<std::u16string, MsiRow*> key_index_;
  MsiRecordset::RowList retired_;
  struct FilterParameter {
    std::u16string text;
    ParameterKind kind;
  };
  std::vector<FilterParameter> filter_parameters_;
};

}  // namespace Msi
