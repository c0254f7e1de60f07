// The Registry row: a registry value written when its component installs,
// described by root, key path, value name and value.
//
//   auto row = std::make_unique<Msi::MsiRegistry>(package);   // a generated key
//   row->SetRoot(Msi::MsiRegistry::kLocalMachine);
//   row->SetKey(u"Software\\[Manufacturer]");
//   Msi::IMsiRegistry& value = *row;
//   value.Key();    // the key path evaluated: "Software\\Widget Corp."
//   row->Key();     // the row's identity, its Registry text
//
// Root is the installer's root number: 0-3 are kept, anything else read
// from a row becomes kPerInstall and is written back as -1. The component can be set only once
// (Msi::Error 70 on a second attempt).
#pragma once

#include <cstdint>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class MsiComponent;

// The one row interface without IMsiObject as its base.
class IMsiRegistry {
 public:
  virtual const std::u16string& Registry() = 0;
  // 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU, 4 HKCU for a per-user installation and
  // HKLM for a per-machine one. A setter may store other numbers; those are
  // returned unchanged.
  virtual std::int32_t Root() = 0;
  // The key path and the value name evaluated against the package, new
  // texts on every call. Key is const: every row's non-const Key is its
  // identity, the Registry text.
  virtual std::u16string Key() const = 0;
  virtual std::u16string Name() = 0;
  // The value evaluated with the extended references, without its type
  // prefix ("#x" binary, "#%" expandable, "##" a text that begins with
  // "#", "#" a number).
  virtual std::u16string Value() = 0;
  // 4 binary, 1 a number, 3 a list of texts ("[~]" anywhere), else 0.
  virtual std::int32_t ValueType() = 0;
  // Store the text or number as given, then register the row. SetRoot
  // takes the column's roots -1 (kept as 4) to 3; any other number raises
  // Msi::Error 5 and changes nothing.
  virtual void SetRoot(std::int32_t root) = 0;
  virtual void SetKey(const std::u16string& key) = 0;
  virtual void SetName(const std::u16string& name) = 0;
  virtual void SetValue(const std::u16string& value) = 0;
  virtual ~IMsiRegistry() = default;
};

class MsiRegistry;

template <>
struct RowTraits<MsiRegistry> : RowTraitsBase<MsiRegistry> {
  using Description = RegistryTableDescription;
  using Interface = IMsiRegistry;
  static constexpr RowLayout kLayout{6, ColumnSet({0}), KeyPolicy::Column, ColumnSet({1})};
};

class MsiRegistry : public TextRow<MsiRegistry> {
 public:
  // Component_ (5) names the owning component.
  enum Column {
    kRegistry = 0,
    kRoot = 1,
    kKey = 2,
    kName = 3,
    kValue = 4,
    kComponent = 5,
  };
  enum RootValue : std::int32_t {
    kClassesRoot = 0,
    kCurrentUser = 1,
    kLocalMachine = 2,
    kUsers = 3,
    kPerInstall = 4,
  };

  // With a package: all columns empty except a newly generated key
  // (Msi::Error 110 if generation fails). With none: an empty prototype used
  // only to read and match rows.
  explicit MsiRegistry(MsiPackage* package = nullptr);

  // Sets the owning component and registers the row. May be done once: a
  // second call raises Msi::Error 70 and leaves the row as it was.
  void SetComponent(MsiComponent& component);
  const std::u16string& ComponentKey() const { return Text(kComponent); }
  // The texts as the row holds them, before any evaluation.
  const std::u16string& KeyText() const { return Text(kKey); }
  const std::u16string& NameText() const { return Text(kName); }
  const std::u16string& ValueText() const { return Text(kValue); }

  // The type code and the text of an evaluated value by its prefix.
  static std::int32_t TypeOfValue(const std::u16string& evaluated);
  static std::u16string WithoutTypePrefix(const std::u16string& evaluated);

  // IMsiRegistry. The row's Key stays reachable on the class: a non-const
  // row gives its identity, a const one the evaluated key path.
  using TextRow::Key;
  const std::u16string& Registry() override { return Text(kRegistry); }
  std::int32_t Root() override { return root_; }
  std::u16string Key() const override;
  std::u16string Name() override;
  std::u16string Value() override;
  std::int32_t ValueType() override;
  void SetRoot(std::int32_t root) override;
  void SetKey(const std::u16string& key) override { SetText(kKey, key); }
  void SetName(const std::u16string& name) override { SetText(kName, name); }
  void SetValue(const std::u16string& value) override { SetText(kValue, value); }

  // Storable: Root is translated when read (non-numeric text raises
  // Msi::Error 5) and translated back when written.
  void ReadRow(MsiRow& row) override;
  void WriteRow(MsiRow& row) override;

 private:
  std::int32_t root_ = kClassesRoot;
};

}  // namespace Msi
