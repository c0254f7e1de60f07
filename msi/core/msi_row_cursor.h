// Walks a table's loaded rows through a single reusable row-class object:
// FindMatching returns the first row the probe object matches, and the
// buffer object is refilled only when the row asked for differs from the
// last one read.
//
//   Msi::MsiRowCursor<MsiProperty> cursor(table);
//   auto at = cursor.FindMatching(probe);
//   if (at != table.RowsEnd()) copy(cursor.Current(at));
//
// The buffer is made without a package. Current at the end position raises
// Msi::Error code 1105.
#pragma once

#include <memory>

#include "msi/core/error.h"
#include "msi/core/internal/msi_codes.h"
#include "msi/core/msi_table.h"

namespace Msi {

template <class T>
class MsiRowCursor {
 public:
  using Position = MsiRecordset::RowList::const_iterator;

  explicit MsiRowCursor(const MsiTable& table) : table_(table), buffer_(std::make_unique<T>()) {}
  MsiRowCursor(const MsiRowCursor&) = delete;
  MsiRowCursor& operator=(const MsiRowCursor&) = delete;

  // The first row, in table order, that the object matches, or the end.
  template <class Matcher>
  Position FindMatching(Matcher& object) const {
    for (Position it = table_.RowsBegin(); it != table_.RowsEnd(); ++it) {
      if (object.MatchesRow(**it)) return it;
    }
    return table_.RowsEnd();
  }

  T& Current(Position position) {
    if (position == table_.RowsEnd()) throw Error(0x97B3B932B7A97F6E, internal::codes::kCodeIndex);
    MsiRow* row = position->get();
    if (row != last_) {
      buffer_->ReadRow(*row);
      last_ = row;
    }
    return *buffer_;
  }

 private:
  const MsiTable& table_;
  std::unique_ptr<T> buffer_;
  const MsiRow* last_ = nullptr;
};

}  // namespace Msi
