// The ODBCTranslator row: one ODBC translator that a component installs.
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

class IMsiODBCTranslator : public IMsiObject {};

class MsiODBCTranslator;

template <>
struct RowTraits<MsiODBCTranslator> : RowTraitsBase<MsiODBCTranslator> {
  using Description = ODBCTranslatorTableDescription;
  using Interface = IMsiODBCTranslator;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column};
};

class MsiODBCTranslator : public TextRow<MsiODBCTranslator> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kTranslator = 0,
    kComponent = 1,
    kDescription = 2,
    kFile = 3,
    kFileSetup = 4,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiODBCTranslator(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
