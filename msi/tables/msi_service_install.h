// The ServiceInstall row: one service that a component installs.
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

class IMsiServiceInstall : public IMsiObject {};

class MsiServiceInstall;

template <>
struct RowTraits<MsiServiceInstall> : RowTraitsBase<MsiServiceInstall> {
  using Description = ServiceInstallTableDescription;
  using Interface = IMsiServiceInstall;
  static constexpr RowLayout kLayout{13, ColumnSet({0}), KeyPolicy::Column, ColumnSet({3, 4, 5})};
};

class MsiServiceInstall : public TextRow<MsiServiceInstall> {
 public:
  // Component_ (11) names the owning component.
  enum Column {
    kServiceInstall = 0,
    kName = 1,
    kDisplayName = 2,
    kServiceType = 3,
    kStartType = 4,
    kErrorControl = 5,
    kLoadOrderGroup = 6,
    kDependencies = 7,
    kStartName = 8,
    kPassword = 9,
    kArguments = 10,
    kComponent = 11,
    kDescription = 12,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiServiceInstall(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
