// The CustomAction row and its library kind.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_custom_action.h"

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_binary.h"

namespace Msi {

MsiCustomAction::MsiCustomAction(MsiPackage* package) : TextRow(package) {}

MsiCustomAction::MsiCustomAction(MsiPackage* package, std::int32_t type, const std::u16string& /*text*/)
    : TextRow(package) {
  std::u16string name;
  if (!CreateIdentifier(name)) throw Error(0x2D84C6F100000C01, kCodeNoIdentifier);
  AssignText(kAction, name);
  AssignText(kType, IntToString(type, 10));
}

void MsiCustomAction::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  // Parsed now, so a bad type fails the load rather than a later getter.
  static_cast<void>(Integer(kType));
}

void MsiCustomAction::SetFlag1(bool value) {
  flag1_ = value;
  Register();
}

void MsiCustomAction::SetFlag2(bool value) {
  flag2_ = value;
  Register();
}

void MsiCustomAction::SetNumber1(std::int32_t value) {
  number1_ = value;
  Register();
}

void MsiCustomAction::SetNumber2(std::int32_t value) {
  number2_ = value;
  Register();
}

void MsiCustomAction::SetContinue(bool value) {
  std::int32_t type = Type();
  SetInteger(kType, value ? (type | kContinueBit) : (type & ~kContinueBit));
}

MsiCustomActionDll::MsiCustomActionDll(MsiPackage* package, const std::u16string& text, IMsiDll* dll)
    : MsiCustomAction(package, 1, text) {
  if (dll != nullptr) AssignSource(dll->Name());
}

std::u16string MsiCustomActionDll::Target() { return Formatted(kTarget); }

template <>
std::unique_ptr<MsiCustomAction> LoadRowObject<MsiCustomAction>(MsiRow& row, MsiPackage* package) {
  std::int32_t type = StringToInt(RowField<CustomActionTableDescription>(row, MsiCustomAction::kType));
  std::unique_ptr<MsiCustomAction> object;
  if (IsBinaryDllType(type)) {
    object = std::make_unique<MsiCustomActionDll>(package);
  } else {
    object = std::make_unique<MsiCustomAction>(package);
  }
  object->ReadRow(row);
  return object;
}

}  // namespace Msi
