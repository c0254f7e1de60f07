// The Shortcut row: the kinds chosen by Target, shortcuts made for a file,
// the related rows and the write with its directory defaults.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_shortcut.h"

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_icon.h"
#include "msi/tables/msi_package.h"

namespace Msi {

MsiShortcut::MsiShortcut(MsiPackage* package) : TextRow(package) {
  if (package == nullptr) return;
  std::u16string key;
  if (!CreateIdentifier(key)) throw Error(0x7C2E5A9300000101, kCodeNoIdentifier);
  AssignText(kShortcut, key);
}

MsiShortcut::MsiShortcut(MsiPackage* package, IMsiFile* file) : MsiShortcut(package) {
  // Checked before anything is set: a shortcut without its component's row
  // could be written with neither a component nor a directory.
  IMsiComponent* component = file != nullptr ? file->Component() : nullptr;
  if (component == nullptr) throw Error(0x7C2E5A9300000102, kCodeNoComponent);
  SetText(kComponent, component->Component());
  MsiDirectory* directory = component->Directory();
  SetDirectory(directory);
  SetWorkingDirectory(directory);
  // The reference a plain shortcut of a file writes as its Target.
  AssignText(kTarget, u"[#" + file->File() + u"]");
}

MsiAdvertisedShortcut::MsiAdvertisedShortcut(MsiPackage* package, IMsiFeature* feature, IMsiFile* file)
    : MsiShortcut(package, file) {
  AssignText(kTarget, feature->Feature());
}

std::unique_ptr<MsiShortcut> MsiShortcut::Create(MsiPackage* package, MsiRow& row) {
  const std::u16string& target = RowField<ShortcutTableDescription>(row, kTarget);
  if (package->GetFeature(target) != nullptr) return std::make_unique<MsiAdvertisedShortcut>(package);
  return std::make_unique<MsiFileShortcut>(package);
}

template <>
std::unique_ptr<MsiShortcut> LoadListObject<MsiShortcut>(MsiRow& row, MsiPackage* package) {
  std::unique_ptr<MsiShortcut> shortcut = MsiShortcut::Create(package, row);
  shortcut->ReadRow(row);
  return shortcut;
}

MsiDirectory* MsiShortcut::Directory() { return Related<MsiDirectory>(kDirectory); }

MsiDirectory* MsiShortcut::WorkingDirectory() { return Related<MsiDirectory>(kWkDir); }

MsiComponent* MsiShortcut::Component() { return Related<MsiComponent>(kComponent); }

MsiIcon* MsiShortcut::Icon() { return Related<MsiIcon>(kIcon); }

MsiFeature* MsiAdvertisedShortcut::Feature() { return Related<MsiFeature>(kTarget); }

void MsiShortcut::SetName(const std::u16string& long_name) { SetText(kName, ShortFileName(long_name) + u"|" + long_name); }

void MsiShortcut::SetDirectory(IMsiDirectory* directory) { SetText(kDirectory, KeyOf(directory)); }

void MsiShortcut::SetWorkingDirectory(IMsiDirectory* directory) { SetText(kWkDir, KeyOf(directory)); }

void MsiShortcut::WriteRow(MsiRow& row) {
  // The table's Target is required, and a store replaces every column of
  // the row: an empty one would erase the target the row had.
  if (Text(kTarget).empty()) throw Error(0x7C2E5A9300000103, kCodeNoTarget);
  TextRow::WriteRow(row);
  for (int column : {kDirectory, kWkDir}) {
    if (Text(column).empty()) RowField<ShortcutTableDescription>(row, column) = u"TARGETDIR";
  }
}

}  // namespace Msi
