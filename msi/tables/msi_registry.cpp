// The Registry row: its generated key, the decoded root and its component.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_registry.h"

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_formatted_string.h"

namespace Msi {

namespace {

// The column's per-install root; every number the row does not know reads
// as it too.
constexpr std::int32_t kColumnPerInstall = -1;

// Value types.
constexpr std::int32_t kString = 0;
constexpr std::int32_t kNumber = 1;
constexpr std::int32_t kStringList = 3;
constexpr std::int32_t kBinary = 4;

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

std::int32_t MsiRegistry::TypeOfValue(const std::u16string& evaluated) {
  if (evaluated.starts_with(u"#x")) return kBinary;
  if (evaluated.starts_with(u"#%") || evaluated.starts_with(u"##")) return kString;
  if (evaluated.starts_with(u"#")) return kNumber;
  if (evaluated.find(u"[~]") != std::u16string::npos) return kStringList;
  return kString;
}

std::u16string MsiRegistry::WithoutTypePrefix(const std::u16string& evaluated) {
  if (evaluated.starts_with(u"#x") || evaluated.starts_with(u"#%")) return evaluated.substr(2);
  if (evaluated.starts_with(u"#")) return evaluated.substr(1);
  return evaluated;
}

std::u16string MsiRegistry::Key() const { return Formatted(kKey); }

std::u16string MsiRegistry::Name() { return Formatted(kName); }

std::u16string MsiRegistry::Value() { return WithoutTypePrefix(Formatted<MsiFormattedStringExt>(kValue)); }

std::int32_t MsiRegistry::ValueType() { return TypeOfValue(Formatted<MsiFormattedStringExt>(kValue)); }

void MsiRegistry::SetRoot(std::int32_t root) {
  // The column holds -1 to 3; any other number would be written as -1, a
  // root the caller did not ask for.
  if (root < kColumnPerInstall || root > kUsers) {
    throw Error(0x3E7C51A900000103, kCodeNotANumber, u"A registry root is -1, 0, 1, 2 or 3");
  }
  root_ = root == kColumnPerInstall ? kPerInstall : root;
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
