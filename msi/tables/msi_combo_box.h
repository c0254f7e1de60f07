// The ComboBox row and the control kind that owns such rows: a combo box is
// a control and an iterator over its entries, the ComboBox rows of its
// property, read when the control is loaded or added.
//
//   Msi::IMsiComboBox* box = dialog->AddComboBox(u"Drive", package->FindProperty(u"DRIVE", false));
//   for (box->First(); box->IsValid(); box->Next()) use(box->Current()->Text());
//
// Entries have no setter and are never written. Their key is a digest of
// Property and Order, the number entering as its four bytes.
#pragma once

#include <cstdint>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/internal/item_control.h"
#include "msi/tables/msi_dialog.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiComboBoxValue : public IMsiObject {
 public:
  virtual std::int32_t Order() = 0;
  virtual const std::u16string& Value() = 0;
  virtual const std::u16string& Text() = 0;
};

class IMsiComboBox : public virtual IMsiControl, public IMsiIterator<IMsiComboBoxValue> {
 public:
  // The control's property takes the entry's value; nothing when the
  // package has no such property.
  virtual void Select(IMsiComboBoxValue* value) = 0;
};

class MsiComboBoxValue;
class MsiComboBox;

template <>
struct RowTraits<MsiComboBoxValue> : RowTraitsBase<MsiComboBoxValue> {
  using Description = ComboBoxTableDescription;
  using Interface = IMsiComboBoxValue;
  static constexpr RowLayout kLayout{4, ColumnSet({0, 1}), KeyPolicy::Digest, ColumnSet({1})};
};

class MsiComboBoxValue : public TextRow<MsiComboBoxValue> {
 public:
  enum Column { kProperty = 0, kOrder = 1, kValue = 2, kText = 3 };

  explicit MsiComboBoxValue(MsiPackage* package = nullptr) : TextRow(package) {}

  std::int32_t Order() override { return Integer(kOrder); }
  const std::u16string& Value() override { return TextRow::Text(kValue); }
  const std::u16string& Text() override { return TextRow::Text(kText); }

  // Storable: Order is checked when read (Msi::Error 5) and kept as its
  // decimal text, which MatchesRow compares.
  void ReadRow(MsiRow& row) override {
    TextRow::ReadRow(row);
    CheckIntegers(0);
  }
};

template <>
struct RowTraits<MsiComboBox> : RowTraits<MsiControl> {
  using Interface = IMsiComboBox;
  using IdentityMapOf = MsiComboBox;
};

class MsiComboBox : public ItemControl<IMsiComboBox, MsiComboBoxValue> {
 public:
  explicit MsiComboBox(MsiPackage* package = nullptr) : ItemControl(package) {}
  MsiComboBox(MsiPackage* package, IMsiDialog* dialog, const std::u16string& name, IMsiProperty* property)
      : ItemControl(package, dialog, name, kTypeComboBox, property) {}
};

}  // namespace Msi
