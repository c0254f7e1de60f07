// The DuplicateFile row and the folder of its copy.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_duplicate_file.h"

#include "msi/core/error.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_property.h"

namespace Msi {

MsiComponent* MsiDuplicateFile::Component() { return Related<MsiComponent>(kComponent); }

const MsiComponent* MsiDuplicateFile::Component() const { return Related<MsiComponent>(kComponent); }

MsiFile* MsiDuplicateFile::File() { return Related<MsiFile>(kFile); }

const MsiFile* MsiDuplicateFile::File() const { return Related<MsiFile>(kFile); }

std::u16string MsiDuplicateFile::DestFolder() {
  const std::u16string& name = Text(kDestFolder);
  MsiPackage* package = Package();
  if (package != nullptr) {
    // An installer session's value wins; it is a path already.
    std::u16string installer = package->GetInstallerProperty(name);
    if (!installer.empty()) return installer;
    if (IMsiProperty* property = package->FindProperty(name, false)) return property->Value();
    if (MsiDirectory* directory = package->GetDirectory(name)) return directory->TargetPath();
  }
  throw Error(0x58D3A60C00000101, kCodeUnknownProperty, u"No property or directory is named " + name);
}

}  // namespace Msi
