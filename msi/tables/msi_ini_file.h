// The IniFile row: one entry that a component writes into an .ini file.
//
//   Msi::MsiIniFile* entry = package->GetIniFile(u"WidgetIni");
//   entry->SetValue(u"[INSTALLDIR]data");   // written by the next commit
//   use(entry->DirProperty());              // the folder the file is in
//
// Action is one of 0 (add a line), 1 (create it, only when absent) and 3
// (add a tag to a comma-separated value); the object takes no other value.
#pragma once

#include <cstdint>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiComponent;
class MsiComponent;

class IMsiIniFile : public IMsiObject {
 public:
  virtual const std::u16string& IniFile() = 0;
  virtual const std::u16string& FileName() = 0;
  // The folder DirProperty names: the installer property of that name when
  // it has a value (evaluated as a formatted text), else the target path of
  // the Directory row of that key, else the empty text.
  virtual std::u16string DirProperty() = 0;
  // Evaluated as formatted texts (Value with the extended references), new
  // texts on every call.
  virtual std::u16string Section() = 0;
  virtual std::u16string IniKey() = 0;
  virtual std::u16string Value() = 0;
  // 0, 1 or 3; Msi::Error 121 for another number, 5 for no number.
  virtual std::int32_t Action() = 0;
  virtual MsiComponent* Component() = 0;
  // Setters register the row.
  virtual void SetIniFile(const std::u16string& key) = 0;
  virtual void SetFileName(const std::u16string& name) = 0;
  virtual void SetDirProperty(const std::u16string& property) = 0;
  virtual void SetSection(const std::u16string& section) = 0;
  virtual void SetIniKey(const std::u16string& key) = 0;
  virtual void SetValue(const std::u16string& value) = 0;
  // 1 and 3 are kept; any other number stores 0.
  virtual void SetAction(std::int32_t action) = 0;
  // Component_ becomes the component's key, or empty for null.
  virtual void SetComponent(IMsiComponent* component) = 0;
};

class MsiIniFile;

template <>
struct RowTraits<MsiIniFile> : RowTraitsBase<MsiIniFile> {
  using Description = IniFileTableDescription;
  using Interface = IMsiIniFile;
  static constexpr RowLayout kLayout{8, ColumnSet({0}), KeyPolicy::Column, ColumnSet({6})};
};

class MsiIniFile : public TextRow<MsiIniFile> {
 public:
  // Component_ (7) names the owning component.
  enum Column {
    kIniFile = 0,
    kFileName = 1,
    kDirProperty = 2,
    kSection = 3,
    kKey = 4,
    kValue = 5,
    kAction = 6,
    kComponent = 7,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiIniFile(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& IniFile() override { return Text(kIniFile); }
  const std::u16string& FileName() override { return Text(kFileName); }
  std::u16string DirProperty() override;
  std::u16string Section() override { return Formatted(kSection); }
  std::u16string IniKey() override { return Formatted(kKey); }
  std::u16string Value() override { return Formatted<MsiFormattedStringExt>(kValue); }
  std::int32_t Action() override;
  MsiComponent* Component() override;
  void SetIniFile(const std::u16string& key) override { SetText(kIniFile, key); }
  void SetFileName(const std::u16string& name) override { SetText(kFileName, name); }
  void SetDirProperty(const std::u16string& property) override { SetText(kDirProperty, property); }
  void SetSection(const std::u16string& section) override { SetText(kSection, section); }
  void SetIniKey(const std::u16string& key) override { SetText(kKey, key); }
  void SetValue(const std::u16string& value) override { SetText(kValue, value); }
  void SetAction(std::int32_t action) override;
  void SetComponent(IMsiComponent* component) override;
};

}  // namespace Msi
