// The AppId row: the COM application settings that classes point to.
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

class IMsiAppId : public IMsiObject {};

class MsiAppId;

template <>
struct RowTraits<MsiAppId> : RowTraitsBase<MsiAppId> {
  using Description = AppIdTableDescription;
  using Interface = IMsiAppId;
  static constexpr RowLayout kLayout{7, ColumnSet({0}), KeyPolicy::Column, ColumnSet({5, 6})};
};

class MsiAppId : public TextRow<MsiAppId> {
 public:
  // Reached through a class's AppId_ column; it has no component link of its own.
  enum Column {
    kAppId = 0,
    kRemoteServerName = 1,
    kLocalService = 2,
    kServiceParameters = 3,
    kDllSurrogate = 4,
    kActivateAtStorage = 5,
    kRunAsInteractiveUser = 6,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiAppId(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
