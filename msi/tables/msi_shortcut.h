// The Shortcut row: one shortcut that a component installs.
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

class IMsiShortcut : public IMsiObject {};

class MsiShortcut;

template <>
struct RowTraits<MsiShortcut> {
  using Description = ShortcutTableDescription;
  using Interface = IMsiShortcut;
  using IdentityMapOf = MsiShortcut;
  using StatisticsOf = MsiShortcut;
  static constexpr RowLayout kLayout{12, ColumnSet({0}), KeyPolicy::Column, ColumnSet({7, 9, 10})};
};

class MsiShortcut : public TextRow<MsiShortcut> {
 public:
  // Component_ (3) names the owning component.
  enum Column {
    kShortcut = 0,
    kDirectory = 1,
    kName = 2,
    kComponent = 3,
    kTarget = 4,
    kArguments = 5,
    kDescription = 6,
    kHotkey = 7,
    kIcon = 8,
    kIconIndex = 9,
    kShowCmd = 10,
    kWkDir = 11,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiShortcut(MsiPackage* package = nullptr) : TextRow(package) {}
};

}  // namespace Msi
