// The Extension row: one file-name extension that a component registers.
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

class IMsiExtension : public IMsiObject {};

class MsiExtension;

template <>
struct RowTraits<MsiExtension> : RowTraitsBase<MsiExtension> {
  using Description = ExtensionTableDescription;
  using Interface = IMsiExtension;
  // Several key columns: a digest key, made once every key column holds a text.
  static constexpr RowLayout kLayout{5, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

class MsiExtension : public TextRow<MsiExtension> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kExtension = 0,
    kComponent = 1,
    kProgId = 2,
    kMime = 3,
    kFeature = 4,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiExtension(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
