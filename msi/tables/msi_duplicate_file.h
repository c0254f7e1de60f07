// The DuplicateFile row: one extra copy of an installed file, under another
// name or in another folder. Read-only: nothing changes the row through the
// object.
//
//   Msi::MsiDuplicateFile* copy = package->GetDuplicateFile(u"ReadmeCopy");
//   use(copy->DestFolder());   // "C:\Users\Public\Desktop\"
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class MsiComponent;
class MsiFile;

class IMsiDuplicateFile : public IMsiObject {
 public:
  virtual const std::u16string& FileKey() = 0;
  // The rows Component_ and File_ name, or null.
  virtual MsiComponent* Component() = 0;
  virtual const MsiComponent* Component() const = 0;
  virtual MsiFile* File() = 0;
  virtual const MsiFile* File() const = 0;
  virtual const std::u16string& DestName() = 0;
  // The folder of the copy, by the first of: the installer property
  // DestFolder names (when it has a value), the package's property of that
  // name (also when empty), the target path of the Directory row of that
  // key; Msi::Error 101 when none of them exists.
  virtual std::u16string DestFolder() = 0;
};

class MsiDuplicateFile;

template <>
struct RowTraits<MsiDuplicateFile> : RowTraitsBase<MsiDuplicateFile> {
  using Description = DuplicateFileTableDescription;
  using Interface = IMsiDuplicateFile;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column};
};

class MsiDuplicateFile : public TextRow<MsiDuplicateFile> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kFileKey = 0,
    kComponent = 1,
    kFile = 2,
    kDestName = 3,
    kDestFolder = 4,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiDuplicateFile(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& FileKey() override { return Text(kFileKey); }
  MsiComponent* Component() override;
  const MsiComponent* Component() const override;
  MsiFile* File() override;
  const MsiFile* File() const override;
  const std::u16string& DestName() override { return Text(kDestName); }
  std::u16string DestFolder() override;
};

}  // namespace Msi
