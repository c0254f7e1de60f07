// The Property row: a name and a value.
//
//   Msi::IMsiProperty* p = package->FindProperty(u"ProductVersion", false);
//   p->SetValue(u"2.0");    // saved on the next Commit
//
// A property created for a package with no name is given one ("_" plus a
// packed GUID); if generating it fails, Msi::Error 110.
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiProperty : public IMsiObject {
 public:
  virtual const std::u16string& Name() = 0;
  virtual const std::u16string& Value() = 0;
  // Assigns the value and registers the property for the next save.
  virtual void SetValue(const std::u16string& value) = 0;
};

class MsiProperty;

template <>
struct RowTraits<MsiProperty> : RowTraitsBase<MsiProperty> {
  using Description = PropertyTableDescription;
  using Interface = IMsiProperty;
  static constexpr RowLayout kLayout{2, ColumnSet({0}), KeyPolicy::Column};
};

class MsiProperty : public TextRow<MsiProperty> {
 public:
  enum Column { kProperty = 0, kValue = 1 };

  // A prototype outside any package, to read and match table rows.
  MsiProperty();
  // For a package, with a generated name and an empty value.
  explicit MsiProperty(MsiPackage* package);
  MsiProperty(const MsiProperty& other, MsiPackage* package);
  MsiProperty(MsiPackage* package, const std::u16string& name, const std::u16string& value);

  const std::u16string& Name() override { return Text(kProperty); }
  const std::u16string& Value() override { return Text(kValue); }
  void SetValue(const std::u16string& value) override { SetText(kValue, value); }
};

}  // namespace Msi
