// The TypeLib row: one type library that a component registers.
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

class IMsiTypeLib : public IMsiObject {};

class MsiTypeLib;

template <>
struct RowTraits<MsiTypeLib> : RowTraitsBase<MsiTypeLib> {
  using Description = TypeLibTableDescription;
  using Interface = IMsiTypeLib;
  // Several key columns: a digest key, made once every key column holds a
  // text; Language enters it as its text, so it is no integer column here.
  static constexpr RowLayout kLayout{8, ColumnSet({0, 1, 2}), KeyPolicy::DigestWhenComplete, ColumnSet({3, 7})};
};

class MsiTypeLib : public TextRow<MsiTypeLib> {
 public:
  // Component_ (2) names the owning component.
  enum Column {
    kLibId = 0,
    kLanguage = 1,
    kComponent = 2,
    kVersion = 3,
    kDescription = 4,
    kDirectory = 5,
    kFeature = 6,
    kCost = 7,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiTypeLib(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
