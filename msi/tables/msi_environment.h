// The Environment row: one environment variable that a component sets.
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

class IMsiEnvironment : public IMsiObject {};

class MsiEnvironment;

template <>
struct RowTraits<MsiEnvironment> : RowTraitsBase<MsiEnvironment> {
  using Description = EnvironmentTableDescription;
  using Interface = IMsiEnvironment;
  static constexpr RowLayout kLayout{4, ColumnSet({0}), KeyPolicy::Column};
};

class MsiEnvironment : public TextRow<MsiEnvironment> {
 public:
  // Component_ (3) names the owning component.
  enum Column {
    kEnvironment = 0,
    kName = 1,
    kValue = 2,
    kComponent = 3,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiEnvironment(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
