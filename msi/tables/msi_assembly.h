// The MsiAssembly row: a component that installs an assembly, with its
// feature, manifest file, application file and kind. The package reads every
// row when it opens and finds a component's row by its key (FindAssembly).
//
//   if (Msi::MsiAssembly* a = package->FindAssembly(u"Core.Assembly")) {
//     if (a->IsWin32Assembly()) use(a->ManifestFile());
//   }
//
// The interface is read-only: rows are read and written back as they stand.
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiAssemblyComponent;
class MsiFeature;
class MsiFile;

class IMsiAssembly : public IMsiObject {
 public:
  // The rows the columns name, through the package; null for an empty key
  // or a row the package does not have (and, for Component, for a
  // component that is not of the assembly kind).
  virtual IMsiAssemblyComponent* Component() = 0;
  virtual MsiFeature* Feature() = 0;
  virtual MsiFile* ManifestFile() = 0;
  virtual MsiFile* ApplicationFile() = 0;
  // A Win32 assembly (Attributes 1) rather than a .NET one (0 or null);
  // Msi::Error code 5 for attributes that are not a number.
  virtual bool IsWin32Assembly() = 0;
};

class MsiAssembly;

template <>
struct RowTraits<MsiAssembly> : RowTraitsBase<MsiAssembly> {
  using Description = MsiAssemblyTableDescription;
  using Interface = IMsiAssembly;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column, ColumnSet({4})};
};

class MsiAssembly : public TextRow<MsiAssembly> {
 public:
  enum Column { kComponent = 0, kFeature = 1, kFileManifest = 2, kFileApplication = 3, kAttributes = 4 };

  explicit MsiAssembly(MsiPackage* package) : TextRow(package) {}

  const std::u16string& ComponentKey() const { return Text(kComponent); }
  const std::u16string& FeatureKey() const { return Text(kFeature); }
  const std::u16string& ManifestFileKey() const { return Text(kFileManifest); }
  const std::u16string& ApplicationFileKey() const { return Text(kFileApplication); }

  IMsiAssemblyComponent* Component() override;
  MsiFeature* Feature() override;
  MsiFile* ManifestFile() override;
  MsiFile* ApplicationFile() override;
  bool IsWin32Assembly() override { return NullableInteger(kAttributes) != 0; }
};

}  // namespace Msi
