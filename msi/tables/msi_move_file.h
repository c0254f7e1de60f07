// The MoveFile row: files that a component moves or copies when it installs.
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

class IMsiMoveFile : public IMsiObject {};

class MsiMoveFile;

template <>
struct RowTraits<MsiMoveFile> : RowTraitsBase<MsiMoveFile> {
  using Description = MoveFileTableDescription;
  using Interface = IMsiMoveFile;
  static constexpr RowLayout kLayout{7, ColumnSet({0}), KeyPolicy::Column, ColumnSet({6})};
};

class MsiMoveFile : public TextRow<MsiMoveFile> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kFileKey = 0,
    kComponent = 1,
    kSourceName = 2,
    kDestName = 3,
    kSourceFolder = 4,
    kDestFolder = 5,
    kOptions = 6,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiMoveFile(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
