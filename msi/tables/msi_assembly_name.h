// The MsiAssemblyName row: one name-value pair of an assembly component's strong name.
//
//   if (Msi::IMsiAssemblyName* n = assembly_component->FindAssemblyName(u"version")) use(n->Value());
//
// The rows are read through their component's list (AssemblyNames); the
// interface is read-only.
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiAssemblyComponent;

class IMsiAssemblyName : public IMsiObject {
 public:
  // The component of Component_ when the package finds it and it is of the
  // assembly kind; null otherwise.
  virtual IMsiAssemblyComponent* Component() = 0;
  virtual const std::u16string& Name() = 0;
  virtual const std::u16string& Value() = 0;
};

class MsiAssemblyName;

template <>
struct RowTraits<MsiAssemblyName> : RowTraitsBase<MsiAssemblyName> {
  using Description = MsiAssemblyNameTableDescription;
  using Interface = IMsiAssemblyName;
  // Several key columns: a digest key, made once every key column holds a text.
  static constexpr RowLayout kLayout{3, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

class MsiAssemblyName : public TextRow<MsiAssemblyName> {
 public:
  // Component_ (0) names the owning component.
  enum Column {
    kComponent = 0,
    kName = 1,
    kValue = 2,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiAssemblyName(MsiPackage* package = nullptr) : TextRow(package) {}

  IMsiAssemblyComponent* Component() override;
  const std::u16string& Name() override { return Text(kName); }
  const std::u16string& Value() override { return Text(kValue); }
};

}  // namespace Msi
