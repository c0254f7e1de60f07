// The Media row.
#include "msi/tables/msi_cab.h"

#include "msi/core/msi_text.h"

namespace Msi {

MsiCab::MsiCab(MsiPackage* package, const std::u16string& name, const std::u16string& directive_file)
    : TextRow(package), directive_file_(directive_file) {
  AssignText(kCabinet, name);
}

void MsiCab::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  StringToInt(Text(kLastSequence));
}

template <>
std::unique_ptr<MsiCab> LoadRowObject<MsiCab>(MsiRow& row, MsiPackage* package) {
  auto cab = std::make_unique<MsiCab>(package, MsiCab::kDefaultName, MsiCab::kDirectiveFile);
  cab->ReadRow(row);
  return cab;
}

}  // namespace Msi
