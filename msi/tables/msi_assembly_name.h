// The MsiAssemblyName row: one name-value pair of an assembly component's strong name.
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

class IMsiAssemblyName : public IMsiObject {};

class MsiAssemblyName;

template <>
struct RowTraits<MsiAssemblyName> {
  using Description = MsiAssemblyNameTableDescription;
  using Interface = IMsiAssemblyName;
  using IdentityMapOf = MsiAssemblyName;
  using StatisticsOf = MsiAssemblyName;
  // Several key columns: a digest key, made once every key column holds a text.
  static constexpr RowLayout kLayout{3, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

class MsiAssemblyName : public TextRow<MsiAssemblyName> {
 public:
  // Component_ (0) names the owning component.
  enum Column {
    kComponent = 0,
    kName = 1,
    kValue = 2,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiAssemblyName(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
