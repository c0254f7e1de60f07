// The TypeLib row: a type library that a component registers. Read-only; its
// key is a digest of LibID, Language and Component_ (the language as its
// text), made once all three are set, so a type library is found only once a
// component's or a feature's list has read it.
//
//   for (auto it = component->TypeLibs(); it->IsValid(); it->Next()) use(it->Current()->Version());
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class MsiComponent;
class MsiDirectory;
class MsiFeature;

class IMsiTypeLib : public IMsiObject {
 public:
  virtual const std::u16string& LibID() = 0;
  // Msi::Error 5 when the column is not a number.
  virtual std::int32_t Language() = 0;
  // The rows the columns name, or null.
  virtual MsiComponent* Component() = 0;
  // No number for a null column; Msi::Error 5 when it is not a number.
  virtual std::optional<std::int32_t> Version() = 0;
  virtual const std::u16string& Description() = 0;
  virtual MsiDirectory* Directory() = 0;
  virtual MsiFeature* Feature() = 0;
  virtual std::optional<std::int32_t> Cost() = 0;
};

class MsiTypeLib;

template <>
struct RowTraits<MsiTypeLib> : RowTraitsBase<MsiTypeLib> {
  using Description = TypeLibTableDescription;
  using Interface = IMsiTypeLib;
  // Several key columns: a digest key, made once every key column holds a
  // text; Language enters it as its text, so it is no integer column here.
  static constexpr RowLayout kLayout{8, ColumnSet({0, 1, 2}), KeyPolicy::DigestWhenComplete, ColumnSet({3, 7})};
};

class MsiTypeLib : public TextRow<MsiTypeLib> {
 public:
  // Component_ (2) names the owning component.
  enum Column {
    kLibId = 0,
    kLanguage = 1,
    kComponent = 2,
    kVersion = 3,
    kDescription = 4,
    kDirectory = 5,
    kFeature = 6,
    kCost = 7,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiTypeLib(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& LibID() override { return Text(kLibId); }
  std::int32_t Language() override { return Integer(kLanguage); }
  MsiComponent* Component() override;
  std::optional<std::int32_t> Version() override { return OptionalInteger(kVersion); }
  const std::u16string& Description() override { return Text(kDescription); }
  MsiDirectory* Directory() override;
  MsiFeature* Feature() override;
  std::optional<std::int32_t> Cost() override { return OptionalInteger(kCost); }
};

}  // namespace Msi
