// The Registry row: one registry value that a component writes.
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

class IMsiRegistry : public IMsiObject {};

class MsiRegistry;

template <>
struct RowTraits<MsiRegistry> {
  using Description = RegistryTableDescription;
  using Interface = IMsiRegistry;
  using IdentityMapOf = MsiRegistry;
  using StatisticsOf = MsiRegistry;
  static constexpr RowLayout kLayout{6, ColumnSet({0}), KeyPolicy::Column, ColumnSet({1})};
};

class MsiRegistry : public TextRow<MsiRegistry> {
 public:
  // Component_ (5) names the owning component.
  enum Column {
    kRegistry = 0,
    kRoot = 1,
    kKey = 2,
    kName = 3,
    kValue = 4,
    kComponent = 5,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiRegistry(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
