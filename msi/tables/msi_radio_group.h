// The RadioButton row and the control kind that owns such rows: a
// radio-button group is a control and an iterator over its buttons, the
// RadioButton rows of its property, read when the group is loaded or added.
//
//   Msi::IMsiRadioGroup* group = dialog->AddRadioButtonGroup(u"Mode", package->FindProperty(u"MODE", false));
//   for (group->First(); group->IsValid(); group->Next()) use(group->Current()->Text());
//   group->Select(chosen);   // MODE takes the button's value, saved by the next commit
//
// Buttons have no setter and are never written. Their key is a digest of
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

class IMsiRadioButton : public IMsiObject {
 public:
  virtual std::int32_t Order() = 0;
  virtual const std::u16string& Value() = 0;
  virtual std::int32_t X() = 0;
  virtual std::int32_t Y() = 0;
  virtual std::int32_t Width() = 0;
  virtual std::int32_t Height() = 0;
  virtual const std::u16string& Text() = 0;
  virtual const std::u16string& Help() = 0;
};

class IMsiRadioGroup : public virtual IMsiControl, public IMsiIterator<IMsiRadioButton> {
 public:
  // The group's property takes the button's value; nothing when the
  // package has no such property. The button need not be one of the group's.
  virtual void Select(IMsiRadioButton* button) = 0;
};

class MsiRadioButton;
class MsiRadioGroup;

template <>
struct RowTraits<MsiRadioButton> : RowTraitsBase<MsiRadioButton> {
  using Description = RadioButtonTableDescription;
  using Interface = IMsiRadioButton;
  static constexpr RowLayout kLayout{9, ColumnSet({0, 1}), KeyPolicy::Digest, ColumnSet({1, 3, 4, 5, 6})};
};

class MsiRadioButton : public TextRow<MsiRadioButton> {
 public:
  enum Column { kProperty = 0, kOrder = 1, kValue = 2, kX = 3, kY = 4, kWidth = 5, kHeight = 6, kText = 7, kHelp = 8 };

  explicit MsiRadioButton(MsiPackage* package = nullptr) : TextRow(package) {}

  std::int32_t Order() override { return Integer(kOrder); }
  const std::u16string& Value() override { return TextRow::Text(kValue); }
  std::int32_t X() override { return Integer(kX); }
  std::int32_t Y() override { return Integer(kY); }
  std::int32_t Width() override { return Integer(kWidth); }
  std::int32_t Height() override { return Integer(kHeight); }
  const std::u16string& Text() override { return TextRow::Text(kText); }
  const std::u16string& Help() override { return TextRow::Text(kHelp); }

  // Storable: the numbers are checked when read (Msi::Error 5) and kept as
  // their decimal texts, which MatchesRow compares.
  void ReadRow(MsiRow& row) override {
    TextRow::ReadRow(row);
    CheckIntegers(0);
  }
};

// Lives in a map of its own when a dialog adds it, in the control map when
// its dialog is loaded; counts as a control.
template <>
struct RowTraits<MsiRadioGroup> : RowTraits<MsiControl> {
  using Interface = IMsiRadioGroup;
  using IdentityMapOf = MsiRadioGroup;
};

class MsiRadioGroup : public ItemControl<IMsiRadioGroup, MsiRadioButton> {
 public:
  explicit MsiRadioGroup(MsiPackage* package = nullptr) : ItemControl(package) {}
  // A new group on the dialog for the property, its buttons read at once.
  MsiRadioGroup(MsiPackage* package, IMsiDialog* dialog, const std::u16string& name, IMsiProperty* property)
      : ItemControl(package, dialog, name, kTypeRadioButtonGroup, property) {}
};

}  // namespace Msi
