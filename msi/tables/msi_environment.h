// The Environment row: one environment variable that a component sets.
// Read-only: nothing changes the row through the object.
//
//   for (auto it = component->Environments(); it->IsValid(); it->Next()) {
//     use(it->Current()->Name(), it->Current()->Value());   // "PATH", "[INSTALLDIR]bin"
//   }
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class MsiComponent;

class IMsiEnvironment : public IMsiObject {
 public:
  virtual const std::u16string& Environment() = 0;
  virtual const std::u16string& Name() = 0;
  // The value evaluated as a formatted text, a new text on every call.
  virtual std::u16string Value() = 0;
  // The component Component_ names, or null.
  virtual MsiComponent* Component() = 0;
  virtual const MsiComponent* Component() const = 0;
};

class MsiEnvironment;

template <>
struct RowTraits<MsiEnvironment> : RowTraitsBase<MsiEnvironment> {
  using Description = EnvironmentTableDescription;
  using Interface = IMsiEnvironment;
  static constexpr RowLayout kLayout{4, ColumnSet({0}), KeyPolicy::Column};
};

class MsiEnvironment : public TextRow<MsiEnvironment> {
 public:
  // Component_ (3) names the owning component.
  enum Column {
    kEnvironment = 0,
    kName = 1,
    kValue = 2,
    kComponent = 3,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiEnvironment(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& Environment() override { return Text(kEnvironment); }
  const std::u16string& Name() override { return Text(kName); }
  std::u16string Value() override { return Formatted(kValue); }
  MsiComponent* Component() override;
  const MsiComponent* Component() const override;
};

}  // namespace Msi
