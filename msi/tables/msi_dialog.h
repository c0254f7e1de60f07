// The Dialog and Control rows: a dialog of the package's own user interface
// and its controls. Loading a dialog loads all its controls (and the items of
// its radio-button groups and combo boxes) into the package, keyed by a
// digest of dialog and control name; from then on nothing more is read.
//
//   Msi::MsiDialog* welcome = package->GetDialog(u"WelcomeDlg");
//   for (auto it = welcome->Controls(Msi::MsiControl::kTypePushButton); it->IsValid(); it->Next()) {
//     use(it->Current()->Control());   // in tab order: "Back", "Next", "Cancel"
//   }
//
// Both row classes are read-only: no setter, and loaded rows are clean, so a
// commit writes neither. Controls added through a dialog live in memory only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiComboBox;
class IMsiControl;
class IMsiProperty;
class IMsiRadioGroup;
class MsiDialog;

// The control types, one flag each, in the order of their names; the list
// drives the type table and the dialog's add operations. K names the two
// kinds that own items (their add operations take a property).
#define MSI_CONTROL_TYPES(X, K)                                                                                 \
  X(Billboard) X(Bitmap) X(CheckBox) K(ComboBox) X(DirectoryCombo) X(DirectoryList) X(Edit) X(GroupBox) X(Icon) \
  X(Line) X(ListBox) X(ListView) X(MaskedEdit) X(PathEdit) X(ProgressBar) X(PushButton) K(RadioButtonGroup)     \
  X(ScrollableText) X(SelectionTree) X(Text) X(VolumeCostList) X(VolumeSelectCombo)
#define MSI_CONTROL_NO_TYPE(Type)

class IMsiDialog : public IMsiObject {
 public:
  virtual const std::u16string& Dialog() = 0;
  virtual std::int32_t HCentering() = 0;
  virtual std::int32_t VCentering() = 0;
  virtual std::int32_t Width() = 0;
  virtual std::int32_t Height() = 0;
  // 0 when the column is null.
  virtual std::int32_t Attributes() = 0;
  virtual const std::u16string& Title() = 0;
  // The controls Control_First, Control_Default and Control_Cancel name on
  // this dialog; null when the name finds no loaded control.
  virtual IMsiControl* ControlFirst() = 0;
  virtual IMsiControl* ControlDefault() = 0;
  virtual IMsiControl* ControlCancel() = 0;
  // The controls of the tab chain, from ControlFirst along Control_Next,
  // whose type has a bit of the mask, in tab order. The walk ends at a
  // control without a next one or at a control it has already visited, so
  // a chain closed into a loop lists each control once. The iterator holds
  // its own list.
  virtual std::unique_ptr<IMsiIterator<IMsiControl>> Controls(std::uint32_t type_mask) = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiControl>> RadioGroups() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiControl>> ComboBoxes() = 0;
  // A new control of the type on this dialog, in memory only (not written by
  // a commit, not on the tab chain); null when the dialog has a control of
  // that name. A combo box and a radio-button group read the items of the
  // property.
#define MSI_DECLARE_ADD_CONTROL(Type) virtual IMsiControl* Add##Type(const std::u16string& name) = 0;
  MSI_CONTROL_TYPES(MSI_DECLARE_ADD_CONTROL, MSI_CONTROL_NO_TYPE)
#undef MSI_DECLARE_ADD_CONTROL
  virtual IMsiComboBox* AddComboBox(const std::u16string& name, IMsiProperty* property) = 0;
  virtual IMsiRadioGroup* AddRadioButtonGroup(const std::u16string& name, IMsiProperty* property) = 0;
};

class IMsiControl : public IMsiObject {
 public:
  // The dialog Dialog_ names, or null.
  virtual IMsiDialog* Dialog() = 0;
  virtual const std::u16string& Control() = 0;
  // One flag of MsiControl's type table.
  virtual std::uint32_t Type() = 0;
  virtual std::int32_t X() = 0;
  virtual std::int32_t Y() = 0;
  virtual std::int32_t Width() = 0;
  virtual std::int32_t Height() = 0;
  // 0 when the column is null.
  virtual std::int32_t Attributes() = 0;
  // The property the Property column names, or null.
  virtual IMsiProperty* Property() = 0;
  // The control Control_Next names on the same dialog, or null.
  virtual IMsiControl* ControlNext() = 0;
  virtual const std::u16string& Help() = 0;
};

template <>
struct RowTraits<MsiDialog> : RowTraitsBase<MsiDialog> {
  using Description = DialogTableDescription;
  using Interface = IMsiDialog;
  static constexpr RowLayout kLayout{10, ColumnSet({0}), KeyPolicy::Column, ColumnSet({1, 2, 3, 4, 5})};
};

class MsiControl;

template <>
struct RowTraits<MsiControl> : RowTraitsBase<MsiControl> {
  using Description = ControlTableDescription;
  using Interface = IMsiControl;
  // A digest of Dialog_ and Control, made at the first request whatever the
  // texts are.
  static constexpr RowLayout kLayout{12, ColumnSet({0, 1}), KeyPolicy::Digest, ColumnSet({3, 4, 5, 6, 7})};
};

class MsiDialog : public TextRow<MsiDialog> {
 public:
  enum Column {
    kDialog = 0,
    kHCentering = 1,
    kVCentering = 2,
    kWidth = 3,
    kHeight = 4,
    kAttributes = 5,
    kTitle = 6,
    kControlFirst = 7,
    kControlDefault = 8,
    kControlCancel = 9,
  };

  // For a package, to be filled by ReadRow.
  explicit MsiDialog(MsiPackage* package = nullptr) : TextRow(package) {}
  // A new dialog of the name: numbers 0, texts empty. Not registered.
  MsiDialog(MsiPackage* package, const std::u16string& name);

  const std::u16string& Dialog() override { return Text(kDialog); }
  std::int32_t HCentering() override { return Integer(kHCentering); }
  std::int32_t VCentering() override { return Integer(kVCentering); }
  std::int32_t Width() override { return Integer(kWidth); }
  std::int32_t Height() override { return Integer(kHeight); }
  std::int32_t Attributes() override { return NullableInteger(kAttributes); }
  const std::u16string& Title() override { return Text(kTitle); }
  IMsiControl* ControlFirst() override;
  IMsiControl* ControlDefault() override;
  IMsiControl* ControlCancel() override;
  std::unique_ptr<IMsiIterator<IMsiControl>> Controls(std::uint32_t type_mask) override;
  std::unique_ptr<IMsiIterator<IMsiControl>> RadioGroups() override;
  std::unique_ptr<IMsiIterator<IMsiControl>> ComboBoxes() override;
#define MSI_DECLARE_ADD_CONTROL(Type) IMsiControl* Add##Type(const std::u16string& name) override;
  MSI_CONTROL_TYPES(MSI_DECLARE_ADD_CONTROL, MSI_CONTROL_NO_TYPE)
#undef MSI_DECLARE_ADD_CONTROL
  IMsiComboBox* AddComboBox(const std::u16string& name, IMsiProperty* property) override;
  IMsiRadioGroup* AddRadioButtonGroup(const std::u16string& name, IMsiProperty* property) override;

  // Storable: the numbers are checked when read (Msi::Error 5; a null
  // Attributes is allowed) and kept as their decimal texts.
  void ReadRow(MsiRow& row) override;
  // Loads the dialog's controls: every Control row of the dialog, in table
  // order, each made by its type (a combo box or a radio-button group reads
  // its items), read, completed, left clean and attached to the package's
  // control map, where a control of the same key already there wins.
  void OnLoaded() override;

 private:
  IMsiControl* ControlNamed(int column);
  IMsiControl* AddControl(const std::u16string& name, std::uint32_t type);
};

class MsiControl : public TextRow<MsiControl> {
 public:
  enum Column {
    kDialog = 0,
    kControl = 1,
    kType = 2,
    kX = 3,
    kY = 4,
    kWidth = 5,
    kHeight = 6,
    kAttributes = 7,
    kProperty = 8,
    kText = 9,
    kControlNext = 10,
    kHelp = 11,
  };
  enum TypeFlag : std::uint32_t {
#define MSI_CONTROL_TYPE_FLAG(Type) kType##Type##Index,
    MSI_CONTROL_TYPES(MSI_CONTROL_TYPE_FLAG, MSI_CONTROL_TYPE_FLAG)
#undef MSI_CONTROL_TYPE_FLAG
    kTypeCount,
  };
#define MSI_CONTROL_TYPE_FLAG(Type) static constexpr std::uint32_t kType##Type = std::uint32_t{1} << kType##Type##Index;
  MSI_CONTROL_TYPES(MSI_CONTROL_TYPE_FLAG, MSI_CONTROL_TYPE_FLAG)
#undef MSI_CONTROL_TYPE_FLAG

  // The flag of a type name, compared exactly; Msi::Error 121 for a name
  // outside the table.
  static std::uint32_t ParseType(const std::u16string& name);
  // The name of one flag; Msi::Error 121 for anything else, a combination
  // of flags included.
  static std::u16string FormatType(std::uint32_t type);
  // The key of the control of that name on that dialog.
  static std::u16string KeyOf(const std::u16string& dialog, const std::u16string& control);

  // For a package, to be filled by ReadRow.
  explicit MsiControl(MsiPackage* package = nullptr) : TextRow(package) {}
  // A new control of the type on the dialog: numbers 0, texts empty. Not
  // registered.
  MsiControl(MsiPackage* package, IMsiDialog* dialog, const std::u16string& name, std::uint32_t type);

  IMsiDialog* Dialog() override;
  const std::u16string& Control() override { return Text(kControl); }
  std::uint32_t Type() override { return type_; }
  std::int32_t X() override { return Integer(kX); }
  std::int32_t Y() override { return Integer(kY); }
  std::int32_t Width() override { return Integer(kWidth); }
  std::int32_t Height() override { return Integer(kHeight); }
  std::int32_t Attributes() override { return NullableInteger(kAttributes); }
  IMsiProperty* Property() override;
  IMsiControl* ControlNext() override;
  const std::u16string& Help() override { return Text(kHelp); }
  const std::u16string& DialogName() const { return Text(kDialog); }
  const std::u16string& PropertyName() const { return Text(kProperty); }

  // Storable: Type goes through the type table both ways (Msi::Error 121);
  // the numbers as for a dialog.
  void ReadRow(MsiRow& row) override;
  void WriteRow(MsiRow& row) override;

 private:
  std::uint32_t type_ = 0;
};

}  // namespace Msi
