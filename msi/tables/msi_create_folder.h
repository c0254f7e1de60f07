// The CreateFolder row: one folder that a component creates.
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

class IMsiCreateFolder : public IMsiObject {};

class MsiCreateFolder;

template <>
struct RowTraits<MsiCreateFolder> : RowTraitsBase<MsiCreateFolder> {
  using Description = CreateFolderTableDescription;
  using Interface = IMsiCreateFolder;
  // Several key columns: a digest key, made once every key column holds a text.
  static constexpr RowLayout kLayout{2, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

class MsiCreateFolder : public TextRow<MsiCreateFolder> {
 public:
  // Component_ (0) names the owning component.
  enum Column {
    kComponent = 0,
    kDirectory = 1,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiCreateFolder(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
