// The ODBCDataSource row: one ODBC data source that a component installs.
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

class IMsiODBCDataSource : public IMsiObject {};

class MsiODBCDataSource;

template <>
struct RowTraits<MsiODBCDataSource> : RowTraitsBase<MsiODBCDataSource> {
  using Description = ODBCDataSourceTableDescription;
  using Interface = IMsiODBCDataSource;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column, ColumnSet({4})};
};

class MsiODBCDataSource : public TextRow<MsiODBCDataSource> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kDataSource = 0,
    kComponent = 1,
    kDescription = 2,
    kDriverDescription = 3,
    kRegistration = 4,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiODBCDataSource(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
