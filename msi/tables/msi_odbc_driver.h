// The ODBCDriver row: one ODBC driver that a component installs.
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

class IMsiODBCDriver : public IMsiObject {};

class MsiODBCDriver;

template <>
struct RowTraits<MsiODBCDriver> : RowTraitsBase<MsiODBCDriver> {
  using Description = ODBCDriverTableDescription;
  using Interface = IMsiODBCDriver;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column};
};

class MsiODBCDriver : public TextRow<MsiODBCDriver> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kDriver = 0,
    kComponent = 1,
    kDescription = 2,
    kFile = 3,
    kFileSetup = 4,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiODBCDriver(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
