// The Upgrade row: which versions of a product family (by upgrade code) the
// package looks for or replaces.
//
//   auto it = package->MajorUpgrades();
//   for (; it->IsValid(); it->Next()) use(it->Current()->UpgradeCode(), it->Current()->VersionMin());
//
// Attributes packs the six flags the model understands into adjacent bits;
// any other bits in the column are lost when the row is written back. The
// key is a digest over the key columns, taking the attribute column as the
// row holds it; it is computed on first use and then cached.
#pragma once

#include <cstdint>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiMajorUpgrade : public IMsiObject {
 public:
  virtual const std::u16string& UpgradeCode() = 0;
  virtual const std::u16string& VersionMin() = 0;
  virtual const std::u16string& VersionMax() = 0;
  virtual const std::u16string& Language() = 0;
  // The compact flags (MsiMajorUpgrade::kMigrateFeatures ...), not the column value.
  virtual std::int32_t Attributes() = 0;
  virtual const std::u16string& Remove() = 0;
  virtual const std::u16string& ActionProperty() = 0;
  // Setters mark the row dirty, so the next save writes it.
  virtual void SetUpgradeCode(const std::u16string& code) = 0;
  virtual void SetVersionMin(const std::u16string& version) = 0;
  virtual void SetVersionMax(const std::u16string& version) = 0;
  virtual void SetLanguage(const std::u16string& languages) = 0;
  // Compact flags; bits outside the six known ones are dropped.
  virtual void SetAttributes(std::int32_t flags) = 0;
  virtual void SetRemove(const std::u16string& features) = 0;
  virtual void SetActionProperty(const std::u16string& property) = 0;
  // A value kept for the object's user: neither a column nor part of the
  // key; 1 when the object is made. Setting it registers nothing.
  virtual std::int32_t Tag() = 0;
  virtual void SetTag(std::int32_t tag) = 0;
};

class MsiMajorUpgrade;

template <>
struct RowTraits<MsiMajorUpgrade> : RowTraitsBase<MsiMajorUpgrade> {
  using Description = UpgradeTableDescription;
  using Interface = IMsiMajorUpgrade;
  static constexpr RowLayout kLayout{7, ColumnSet({0, 1, 2, 3, 4}), KeyPolicy::Digest, ColumnSet({4})};
};

class MsiMajorUpgrade : public TextRow<MsiMajorUpgrade> {
 public:
  enum Column {
    kUpgradeCode = 0,
    kVersionMin = 1,
    kVersionMax = 2,
    kLanguage = 3,
    kAttributesColumn = 4,
    kRemove = 5,
    kActionProperty = 6,
  };
  // The compact flags.
  static constexpr std::int32_t kMigrateFeatures = 0x1;
  static constexpr std::int32_t kOnlyDetect = 0x2;
  static constexpr std::int32_t kIgnoreRemoveFailure = 0x4;
  static constexpr std::int32_t kVersionMinInclusive = 0x8;
  static constexpr std::int32_t kVersionMaxInclusive = 0x10;
  static constexpr std::int32_t kLanguagesExclusive = 0x20;

  // The compact flags of a column value (unknown bits dropped), and back.
  static std::int32_t CompactFlags(std::int32_t column_value);
  static std::int32_t ColumnValue(std::int32_t flags);

  // For a package: empty texts, no flags, not registered.
  explicit MsiMajorUpgrade(MsiPackage* package);
  // An authored row of the upgrade code, registered. Its key is fixed now,
  // before the other columns are set, and `ordinal` keeps it apart from the
  // keys of the package's other authored rows of the same code.
  MsiMajorUpgrade(MsiPackage* package, const std::u16string& upgrade_code, std::uint32_t ordinal);

  const std::u16string& UpgradeCode() override { return Text(kUpgradeCode); }
  const std::u16string& VersionMin() override { return Text(kVersionMin); }
  const std::u16string& VersionMax() override { return Text(kVersionMax); }
  const std::u16string& Language() override { return Text(kLanguage); }
  std::int32_t Attributes() override { return CompactFlags(Integer(kAttributesColumn)); }
  const std::u16string& Remove() override { return Text(kRemove); }
  const std::u16string& ActionProperty() override { return Text(kActionProperty); }
  void SetUpgradeCode(const std::u16string& code) override { SetText(kUpgradeCode, code); }
  void SetVersionMin(const std::u16string& version) override { SetText(kVersionMin, version); }
  void SetVersionMax(const std::u16string& version) override { SetText(kVersionMax, version); }
  void SetLanguage(const std::u16string& languages) override { SetText(kLanguage, languages); }
  void SetAttributes(std::int32_t flags) override { SetInteger(kAttributesColumn, ColumnValue(flags)); }
  void SetRemove(const std::u16string& features) override { SetText(kRemove, features); }
  void SetActionProperty(const std::u16string& property) override { SetText(kActionProperty, property); }
  std::int32_t Tag() override { return tag_; }
  void SetTag(std::int32_t tag) override { tag_ = tag; }

  // The attribute column must be a number (Msi::Error code 5 otherwise); it
  // is kept as it stands, for the key.
  void ReadRow(MsiRow& row) override;
  // The attribute column gets only the known bits.
  void WriteRow(MsiRow& row) override;
  // The four text key columns, and the attribute column against the value
  // this object writes: a row with unknown bits is not this object's row.
  bool MatchesRow(MsiRow& row) override;

 private:
  std::int32_t tag_ = 1;
};

}  // namespace Msi
