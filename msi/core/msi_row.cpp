// Rows: values by position and by column name, and their state moves.
#include "msi/core/msi_row.h"

#include "msi/core/error.h"

namespace Msi {

// Holds a row's values and guards its state moves. Access by name resolves to a position through
// the column list and then takes the same range-checked path as access by index.
MsiRow::MsiRow(std::size_t count, const MsiColumnList* columns) : values_(count), columns_(columns) {}

std::u16string& MsiRow::Value(std::size_t index) {
  if (index >= values_.size()) throw DbError(0x72A0B50EEB8791BC, 1105);
  return values_[index];
}

// Shares the range check of the non-const overload, which changes nothing itself.
const std::u16string& MsiRow::Value(std::size_t index) const { return const_cast<MsiRow*>(this)->Value(index); }

std::size_t MsiRow::IndexOf(const std::u16string& column_name) const {
  if (columns_ == nullptr) throw DbError(0x72A0B50EEB8791D0, 1137);
  std::size_t index = columns_->Find(column_name);
  if (index == MsiColumnList::npos) throw DbError(0x72A0B50EEB8791D7, 1136);
  return index;
}

std::u16string& MsiRow::Value(const std::u16string& column_name) { return Value(IndexOf(column_name)); }

const std::u16string& MsiRow::Value(const std::u16string& column_name) const {
  return const_cast<MsiRow*>(this)->Value(column_name);
}

void MsiRow::MarkNew() {
  // Marking a new row as new again is accepted and has no effect.
  if (state_ == kDeleted || state_ == kModified) throw DbError(0x72A0B50EEB8791E3, 1170);
  state_ = kNew;
}

void MsiRow::MarkModified() {
  if (state_ == kDeleted) throw DbError(0x72A0B50EEB8791E9, 1171);
  // Turning a new row into a modified one would write it back as an update of a record that was
  // never inserted.
  if (state_ != kNew) state_ = kModified;
}

}  // namespace Msi
