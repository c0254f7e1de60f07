// The folder a row's folder column names: the installer property of that
// name when it has a value, evaluated as a formatted text; otherwise the
// target path of the Directory row of that key; otherwise (and for an empty
// name) the empty text.
#pragma once

#include <string>

#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_formatted_string.h"
#include "msi/tables/msi_package.h"

namespace Msi {

inline std::u16string PropertyFolder(MsiPackage* package, const std::u16string& name) {
  if (name.empty() || package == nullptr) return {};
  const std::u16string value = package->GetInstallerProperty(name);
  if (!value.empty()) return MsiFormattedString(package, value).Value();
  MsiDirectory* directory = package->GetDirectory(name);
  return directory != nullptr ? directory->TargetPath() : std::u16string();
}

}  // namespace Msi
