// The Upgrade row.
#include "msi/tables/internal/flag_bits.h"
#include "msi/tables/msi_major_upgrade.h"

#include <iterator>

#include "msi/core/digest_key.h"
#include "msi/core/msi_text.h"

namespace Msi {

namespace {

// The attribute bits the object knows, by compact bit.
constexpr FlagBit<std::int32_t> kUpgradeFlagBits[] = {
    {MsiMajorUpgrade::kMigrateFeatures, 0x1},        {MsiMajorUpgrade::kOnlyDetect, 0x2},
    {MsiMajorUpgrade::kIgnoreRemoveFailure, 0x4},    {MsiMajorUpgrade::kVersionMinInclusive, 0x100},
    {MsiMajorUpgrade::kVersionMaxInclusive, 0x200},  {MsiMajorUpgrade::kLanguagesExclusive, 0x400},
};

}  // namespace

std::int32_t MsiMajorUpgrade::CompactFlags(std::int32_t column_value) {
  return FlagsOfBits(kUpgradeFlagBits, column_value);
}

std::int32_t MsiMajorUpgrade::ColumnValue(std::int32_t flags) {
  return BitsOfFlags(kUpgradeFlagBits, flags);
}

MsiMajorUpgrade::MsiMajorUpgrade(MsiPackage* package) : TextRow(package) { AssignText(kAttributesColumn, u"0"); }

MsiMajorUpgrade::MsiMajorUpgrade(MsiPackage* package, const std::u16string& upgrade_code, std::uint32_t ordinal)
    : MsiMajorUpgrade(package) {
  // A digest of the key columns alone would be the same for every upgrade
  // of one code authored here, and only the first could enter the package.
  KeepKey(DigestKey({DigestPart::Text(upgrade_code), DigestPart::Text(u""), DigestPart::Text(u""),
                     DigestPart::Text(u""), DigestPart::Integer(0),
                     DigestPart::Integer(static_cast<std::int32_t>(ordinal))}));
  SetUpgradeCode(upgrade_code);
}

void MsiMajorUpgrade::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  Integer(kAttributesColumn);
}

void MsiMajorUpgrade::WriteRow(MsiRow& row) {
  TextRow::WriteRow(row);
  RowField<Description>(row, kAttributesColumn) = IntToString(ColumnValue(Attributes()), 10);
}

bool MsiMajorUpgrade::MatchesRow(MsiRow& row) {
  for (int column : {kUpgradeCode, kVersionMin, kVersionMax, kLanguage}) {
    if (RowField<Description>(row, column) != Text(column)) return false;
  }
  return StringToInt(RowField<Description>(row, kAttributesColumn)) == ColumnValue(Attributes());
}

}  // namespace Msi
