// The Binary row.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_binary.h"

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"

namespace Msi {

MsiBinary::MsiBinary(MsiPackage* package) : TextRow(package) {}

MsiBinary::MsiBinary(MsiPackage* package, const std::u16string& data_path) : TextRow(package) {
  std::u16string name;
  if (!CreateIdentifier(name)) throw Error(0x5B1A7E9300000B01, kCodeNoIdentifier);
  AssignText(kName, name);
  SetData(data_path);
}

void MsiBinary::SetData(const std::u16string& path) {
  AssignText(kData, path);
  new_source_ = !path.empty();
}

void MsiBinary::WriteRow(MsiRow& row) {
  TextRow::WriteRow(row);
  // Left empty, the stream column is not written: the stream stays as it is.
  if (new_source_) RowField<BinaryTableDescription>(row, kData) = Text(kData);
}

void MsiBinary::OnSaved(bool /*write_now*/) {
  // A saved row has handed its file over; an unregistered one wrote nothing.
  if (IsRegistered()) new_source_ = false;
}

}  // namespace Msi
