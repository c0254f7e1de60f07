// The Property row.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_property.h"

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"

namespace Msi {

MsiProperty::MsiProperty() : TextRow(nullptr) {}

MsiProperty::MsiProperty(MsiPackage* package) : TextRow(package) {
  std::u16string name;
  if (!CreateIdentifier(name)) throw Error(0x3C5E21D700000A01, kCodeNoIdentifier);
  AssignText(kProperty, name);
}

MsiProperty::MsiProperty(const MsiProperty& other, MsiPackage* package) : TextRow(other, package) {}

MsiProperty::MsiProperty(MsiPackage* package, const std::u16string& name, const std::u16string& value)
    : TextRow(package) {
  AssignText(kProperty, name);
  AssignText(kValue, value);
}

}  // namespace Msi
