// The IsolatedComponent row: pairs a shared component with the application
// component beside which it gets a private copy.
//
//   for (auto it = package->IsolatedComponents(); it->IsValid(); it->Next()) {
//     if (Msi::IMsiFileComponent* shared = it->Current()->ComponentShared()) use(shared->KeyPath());
//   }
//
// Its key is a digest of both component keys, made once both are known.
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiFileComponent;

class IMsiIsolatedComponent : public IMsiObject {
 public:
  // The two components of the row, seen as file components (file and
  // assembly kinds). Null if the key is empty, unknown to the package, or
  // names a component of some other kind. The package keeps ownership.
  virtual IMsiFileComponent* ComponentShared() = 0;
  virtual IMsiFileComponent* ComponentApplication() = 0;
};

class MsiIsolatedComponent;

template <>
struct RowTraits<MsiIsolatedComponent> : RowTraitsBase<MsiIsolatedComponent> {
  using Description = IsolatedComponentTableDescription;
  using Interface = IMsiIsolatedComponent;
  static constexpr RowLayout kLayout{2, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

class MsiIsolatedComponent : public TextRow<MsiIsolatedComponent> {
 public:
  enum Column { kComponentShared = 0, kComponentApplication = 1 };

  explicit MsiIsolatedComponent(MsiPackage* package) : TextRow(package) {}

  const std::u16string& SharedKey() const { return Text(kComponentShared); }
  const std::u16string& ApplicationKey() const { return Text(kComponentApplication); }
  IMsiFileComponent* ComponentShared() override { return FileComponent(kComponentShared); }
  IMsiFileComponent* ComponentApplication() override { return FileComponent(kComponentApplication); }

 private:
  IMsiFileComponent* FileComponent(int column) const;
};

}  // namespace Msi
