// The Class row: one COM class that a component registers.
//
// The shared row machinery reads and writes every column of the row by its
// layout; what the row does beyond its plain columns is added to the class.
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/msi_app_id.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiClass : public IMsiObject {};

class MsiClass;

template <>
struct RowTraits<MsiClass> : RowTraitsBase<MsiClass> {
  using Description = ClassTableDescription;
  using Interface = IMsiClass;
  // Several key columns: a digest key, made once every key column holds a text.
  static constexpr RowLayout kLayout{13, ColumnSet({0, 1, 2}), KeyPolicy::DigestWhenComplete, ColumnSet({8, 12})};
};

class MsiClass : public TextRow<MsiClass> {
 public:
  // Component_ (2) names the owning component.
  enum Column {
    kClsid = 0,
    kContext = 1,
    kComponent = 2,
    kProgIdDefault = 3,
    kDescription = 4,
    kAppId = 5,
    kFileTypeMask = 6,
    kIcon = 7,
    kIconIndex = 8,
    kDefInprocHandler = 9,
    kArgument = 10,
    kFeature = 11,
    kAttributes = 12,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiClass(MsiPackage* package = nullptr) : TextRow(package) {}

  // The AppId row that AppId_ names, through the package's lookup; null
  // when the column is empty or names no row.
  MsiAppId* AppId() const { return Related<MsiAppId>(kAppId); }
};

}  // namespace Msi
