// The IniFile row: one entry that a component writes into an .ini file.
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

class IMsiIniFile : public IMsiObject {};

class MsiIniFile;

template <>
struct RowTraits<MsiIniFile> : RowTraitsBase<MsiIniFile> {
  using Description = IniFileTableDescription;
  using Interface = IMsiIniFile;
  static constexpr RowLayout kLayout{8, ColumnSet({0}), KeyPolicy::Column, ColumnSet({6})};
};

class MsiIniFile : public TextRow<MsiIniFile> {
 public:
  // Component_ (7) names the owning component.
  enum Column {
    kIniFile = 0,
    kFileName = 1,
    kDirProperty = 2,
    kSection = 3,
    kKey = 4,
    kValue = 5,
    kAction = 6,
    kComponent = 7,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiIniFile(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
