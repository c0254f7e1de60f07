// The DuplicateFile row: one extra copy of an installed file.
//
// The shared row machinery reads and writes every column of the row by its
// layout; what the row does beyond its plain columns is added to the class.
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiDuplicateFile : public IMsiObject {};

class MsiDuplicateFile;

template <>
struct RowTraits<MsiDuplicateFile> : RowTraitsBase<MsiDuplicateFile> {
  using Description = DuplicateFileTableDescription;
  using Interface = IMsiDuplicateFile;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column};
};

class MsiDuplicateFile : public TextRow<MsiDuplicateFile> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kFileKey = 0,
    kComponent = 1,
    kFile = 2,
    kDestName = 3,
    kDestFolder = 4,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiDuplicateFile(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
