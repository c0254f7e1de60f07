// The Dialog and Control rows: the control-type table, control keys, the
// loading of a dialog's controls, the tab chain and the add operations.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_dialog.h"

#include <set>

#include "msi/core/digest_key.h"
#include "msi/core/error.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_combo_box.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/msi_radio_group.h"

namespace Msi {

namespace {

const char16_t* const kTypeNames[] = {
#define MSI_CONTROL_TYPE_NAME(Type) u"" #Type,
    MSI_CONTROL_TYPES(MSI_CONTROL_TYPE_NAME, MSI_CONTROL_TYPE_NAME)
#undef MSI_CONTROL_TYPE_NAME
};
static_assert(std::size(kTypeNames) == MsiControl::kTypeCount);

// A walk over a list of control keys that the iterator owns.
class OwnedKeysIterator : public MsiIterator<MsiControl> {
 public:
  OwnedKeysIterator(MsiPackage* package, std::unique_ptr<std::vector<std::u16string>> keys)
      : MsiIterator(package, keys.get()), keys_(std::move(keys)) {}

 private:
  std::unique_ptr<std::vector<std::u16string>> keys_;
};

}  // namespace

std::uint32_t MsiControl::ParseType(const std::u16string& name) {
  for (std::uint32_t index = 0; index < kTypeCount; ++index) {
    if (name == kTypeNames[index]) return std::uint32_t{1} << index;
  }
  throw Error(0x2D6B90E400000101, kCodeUnknownControlType, u"Unknown control type " + name);
}

std::u16string MsiControl::FormatType(std::uint32_t type) {
  for (std::uint32_t index = 0; index < kTypeCount; ++index) {
    if (type == std::uint32_t{1} << index) return kTypeNames[index];
  }
  throw Error(0x2D6B90E400000102, kCodeUnknownControlType);
}

std::u16string MsiControl::KeyOf(const std::u16string& dialog, const std::u16string& control) {
  return DigestKey({DigestPart::Text(dialog), DigestPart::Text(control)});
}

MsiControl::MsiControl(MsiPackage* package, IMsiDialog* dialog, const std::u16string& name, std::uint32_t type)
    : TextRow(package), type_(type) {
  if (dialog != nullptr) AssignText(kDialog, dialog->Dialog());
  AssignText(kControl, name);
  AssignText(kType, FormatType(type));
  for (int column : {kX, kY, kWidth, kHeight, kAttributes}) AssignText(column, u"0");
}

IMsiDialog* MsiControl::Dialog() { return Package() != nullptr ? Package()->GetDialog(DialogName()) : nullptr; }

IMsiProperty* MsiControl::Property() { return Related<MsiProperty>(kProperty); }

IMsiControl* MsiControl::ControlNext() {
  return Package() != nullptr ? Package()->GetControl(KeyOf(DialogName(), Text(kControlNext))) : nullptr;
}

void MsiControl::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  type_ = ParseType(Text(kType));
  CheckIntegers(ColumnSet({kAttributes}));
}

void MsiControl::WriteRow(MsiRow& row) {
  TextRow::WriteRow(row);
  RowField<Description>(row, kType) = FormatType(type_);
}

MsiDialog::MsiDialog(MsiPackage* package, const std::u16string& name) : TextRow(package) {
  AssignText(kDialog, name);
  for (int column : {kHCentering, kVCentering, kWidth, kHeight, kAttributes}) AssignText(column, u"0");
}

void MsiDialog::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  CheckIntegers(ColumnSet({kAttributes}));
}

void MsiDialog::OnLoaded() {
  MsiPackage* package = Package();
  if (package == nullptr) return;
  for (MsiRow* row : package->OwnedRows<ControlTableDescription>(MsiControl::kDialog, Dialog())) {
    const std::u16string& type = RowField<ControlTableDescription>(*row, MsiControl::kType);
    std::unique_ptr<MsiControl> control;
    if (type == u"ComboBox") {
      control = std::make_unique<MsiComboBox>(package);
    } else if (type == u"RadioButtonGroup") {
      control = std::make_unique<MsiRadioGroup>(package);
    } else {
      control = std::make_unique<MsiControl>(package);
    }
    control->ReadRow(*row);
    control->OnLoaded();
    control->Unregister();
    // A control of the key already in the map stays; the new one goes.
    package->Attach(control);
  }
}

IMsiControl* MsiDialog::ControlNamed(int column) {
  return Package() != nullptr ? Package()->GetControl(MsiControl::KeyOf(Dialog(), Text(column))) : nullptr;
}

IMsiControl* MsiDialog::ControlFirst() { return ControlNamed(kControlFirst); }
IMsiControl* MsiDialog::ControlDefault() { return ControlNamed(kControlDefault); }
IMsiControl* MsiDialog::ControlCancel() { return ControlNamed(kControlCancel); }

std::unique_ptr<IMsiIterator<IMsiControl>> MsiDialog::Controls(std::uint32_t type_mask) {
  auto keys = std::make_unique<std::vector<std::u16string>>();
  // A tab order closes into a loop in a well-made package: the walk stops
  // where it has been before.
  std::set<std::u16string> visited;
  for (IMsiControl* control = ControlFirst(); control != nullptr; control = control->ControlNext()) {
    // What the map files the control under.
    std::u16string key = MsiControl::KeyOf(Dialog(), control->Control());
    if (!visited.insert(key).second) break;
    if ((control->Type() & type_mask) != 0) keys->push_back(key);
  }
  return std::make_unique<OwnedKeysIterator>(Package(), std::move(keys));
}

std::unique_ptr<IMsiIterator<IMsiControl>> MsiDialog::RadioGroups() { return Controls(MsiControl::kTypeRadioButtonGroup); }

std::unique_ptr<IMsiIterator<IMsiControl>> MsiDialog::ComboBoxes() { return Controls(MsiControl::kTypeComboBox); }

IMsiControl* MsiDialog::AddControl(const std::u16string& name, std::uint32_t type) {
  auto control = std::make_unique<MsiControl>(Package(), this, name, type);
  MsiControl* raw = control.get();
  return Package()->Attach(control) ? raw : nullptr;
}

#define MSI_DEFINE_ADD_CONTROL(Type) \
  IMsiControl* MsiDialog::Add##Type(const std::u16string& name) { return AddControl(name, MsiControl::kType##Type); }
MSI_CONTROL_TYPES(MSI_DEFINE_ADD_CONTROL, MSI_CONTROL_NO_TYPE)
#undef MSI_DEFINE_ADD_CONTROL

IMsiComboBox* MsiDialog::AddComboBox(const std::u16string& name, IMsiProperty* property) {
  auto box = std::make_unique<MsiComboBox>(Package(), this, name, property);
  MsiComboBox* raw = box.get();
  return Package()->Attach(box) ? raw : nullptr;
}

IMsiRadioGroup* MsiDialog::AddRadioButtonGroup(const std::u16string& name, IMsiProperty* property) {
  auto group = std::make_unique<MsiRadioGroup>(Package(), this, name, property);
  MsiRadioGroup* raw = group.get();
  return Package()->Attach(group) ? raw : nullptr;
}

}  // namespace Msi
