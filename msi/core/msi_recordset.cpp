// Record sets: columns, owned rows, clearing and dropping clean rows.
#include "msi/core/msi_recordset.h"

#include "msi/core/error.h"

namespace Msi {

// Keeps a column list and the rows built on it, and moves row ownership in and out. Rows point at
// this object's column list, so a row handed out by DropCleanRows or TakeRow still depends on the
// record set for lookups by name.
MsiRecordset::~MsiRecordset() = default;

void MsiRecordset::AddColumn(const MsiColumn& column) {
  if (columns_.Find(column.name) != MsiColumnList::npos) throw DbError(0x2C36ADB691237140, 1135);
  columns_.Add(column);
}

MsiRow* MsiRecordset::NewRow() {
  // The row is sized for the columns present now; a column added later does not widen it.
  rows_.push_back(std::make_unique<MsiRow>(columns_.Size(), &columns_));
  return rows_.back().get();
}

void MsiRecordset::AppendRow(std::unique_ptr<MsiRow> row) { rows_.push_back(std::move(row)); }

MsiRow& MsiRecordset::Row(std::size_t index) {
  if (index >= rows_.size()) throw DbError(0x2C36ADB691237161, 1105);
  return *rows_[index];
}

void MsiRecordset::ClearRows() {
  // Rows go first: they refer to the columns.
  rows_.clear();
  columns_.Clear();
}

MsiRecordset::RowList MsiRecordset::DropCleanRows() {
  RowList dropped;
  RowList kept;
  // Both lists keep the original row order.
  for (auto& row : rows_) {
    (row->GetState() == MsiRow::kUnchanged ? dropped : kept).push_back(std::move(row));
  }
  rows_ = std::move(kept);
  return dropped;
}

std::unique_ptr<MsiRow> MsiRecordset::TakeRow(const MsiRow* row) {
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    if (it->get() == row) {
      // Ownership moves out before the erase, which would otherwise destroy the row.
      std::unique_ptr<MsiRow> taken = std::move(*it);
      rows_.erase(it);
      return taken;
    }
  }
  return nullptr;
}

}  // namespace Msi
