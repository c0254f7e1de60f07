// The Icon row: a named icon stream of the package, which classes, ProgIds
// and shortcuts name. Read-only; the object never holds the stream's bytes
// (Data of a loaded icon is empty), and a save leaves the stream as it is.
//
//   if (Msi::MsiIcon* icon = shortcut->Icon()) use(icon->Name());
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiIcon : public IMsiObject {
 public:
  virtual const std::u16string& Name() = 0;
  virtual const std::u16string& Data() = 0;
};

class MsiIcon;

template <>
struct RowTraits<MsiIcon> : RowTraitsBase<MsiIcon> {
  using Description = IconTableDescription;
  using Interface = IMsiIcon;
  // Data is a stream: neither read nor written, so a write of the row keeps
  // the icon it has.
  static constexpr RowLayout kLayout{2, ColumnSet({0}), KeyPolicy::Column, 0, ColumnSet({1})};
};

class MsiIcon : public TextRow<MsiIcon> {
 public:
  enum Column { kName = 0, kData = 1 };

  explicit MsiIcon(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& Name() override { return Text(kName); }
  const std::u16string& Data() override { return Text(kData); }
};

}  // namespace Msi
