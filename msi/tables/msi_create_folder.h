// The CreateFolder row: an empty folder that a component creates. Read-only;
// its key is a digest of Component_ and Directory_, made once both are set.
//
//   for (auto it = component->CreateFolders(); it->IsValid(); it->Next()) use(it->Current()->Directory());
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class MsiComponent;
class MsiDirectory;

class IMsiCreateFolder : public IMsiObject {
 public:
  // The rows the columns name, or null.
  virtual MsiComponent* Component() = 0;
  virtual MsiDirectory* Directory() = 0;
};

class MsiCreateFolder;

template <>
struct RowTraits<MsiCreateFolder> : RowTraitsBase<MsiCreateFolder> {
  using Description = CreateFolderTableDescription;
  using Interface = IMsiCreateFolder;
  // Several key columns: a digest key, made once every key column holds a text.
  static constexpr RowLayout kLayout{2, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

class MsiCreateFolder : public TextRow<MsiCreateFolder> {
 public:
  // Component_ (0) names the owning component.
  enum Column {
    kComponent = 0,
    kDirectory = 1,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiCreateFolder(MsiPackage* package = nullptr) : TextRow(package) {}

  MsiComponent* Component() override;
  MsiDirectory* Directory() override;
};

}  // namespace Msi
