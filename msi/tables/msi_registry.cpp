// The Registry row: its generated key, the decoded root and its component.
#include "msi/tables/msi_registry.h"

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_component.h"

namespace Msi {

namespace {

constexpr std::uint32_t kCodeHasComponent = 70;
constexpr std::uint32_t kCodeNoIdentifier = 110;

// The column's per-install root; every number the row does not know reads
// as it too.
constexpr std::int32_t kColumnPerInstall = -1;

}  // namespace

MsiRegistry::MsiRegistry(MsiPackage* package) : TextRow(package) {
  if (package == nullptr) return;
  std::u16string key;
  if (!CreateIdentifier(key)) throw Error(0x3E7C51A900000101, kCodeNoIdentifier);
  AssignText(kRegistry, key);
}

void MsiRegistry::SetComponent(MsiComponent& component) {
  if (!Text(kComponent).empty()) throw Error(0x3E7C51A900000102, kCodeHasComponent);
  SetText(kComponent, component.GetKey());
}

void MsiRegistry::SetRoot(std::int32_t root) {
  root_ = root;
  Register();
}

void MsiRegistry::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  std::int32_t root = Integer(kRoot);
  root_ = root >= kClassesRoot && root <= kUsers ? root : kPerInstall;
}

void MsiRegistry::WriteRow(MsiRow& row) {
  TextRow::WriteRow(row);
  std::int32_t root = root_ >= kClassesRoot && root_ <= kUsers ? root_ : kColumnPerInstall;
  RowField<Description>(row, kRoot) = IntToString(root, 10);
}

}  // namespace Msi
