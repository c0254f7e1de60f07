// The RestrictedProducts row (our own table, not an installer one): a
// version range of a product family, read by the installer alongside the
// Upgrade rows.
//
//   auto it = package->RestrictedProducts();
//   for (; it->IsValid(); it->Next()) use(it->Current()->UpgradeCode(), it->Current()->VersionMax());
//
// Its key is a digest of the three key columns, made at the first request
// and kept.
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiRestrictedProduct : public IMsiObject {
 public:
  virtual const std::u16string& UpgradeCode() = 0;
  virtual const std::u16string& VersionMin() = 0;
  virtual const std::u16string& VersionMax() = 0;
  virtual const std::u16string& ActionProperty() = 0;
  // Setters mark the row dirty, so the next save writes it.
  virtual void SetUpgradeCode(const std::u16string& code) = 0;
  virtual void SetVersionMin(const std::u16string& version) = 0;
  virtual void SetVersionMax(const std::u16string& version) = 0;
  virtual void SetActionProperty(const std::u16string& property) = 0;
};

class MsiRestrictedProduct;

template <>
struct RowTraits<MsiRestrictedProduct> : RowTraitsBase<MsiRestrictedProduct> {
  using Description = RestrictedProductsTableDescription;
  using Interface = IMsiRestrictedProduct;
  static constexpr RowLayout kLayout{4, ColumnSet({0, 1, 2}), KeyPolicy::Digest};
};

class MsiRestrictedProduct : public TextRow<MsiRestrictedProduct> {
 public:
  enum Column { kUpgradeCode = 0, kVersionMin = 1, kVersionMax = 2, kActionProperty = 3 };

  explicit MsiRestrictedProduct(MsiPackage* package) : TextRow(package) {}

  const std::u16string& UpgradeCode() override { return Text(kUpgradeCode); }
  const std::u16string& VersionMin() override { return Text(kVersionMin); }
  const std::u16string& VersionMax() override { return Text(kVersionMax); }
  const std::u16string& ActionProperty() override { return Text(kActionProperty); }
  void SetUpgradeCode(const std::u16string& code) override { SetText(kUpgradeCode, code); }
  void SetVersionMin(const std::u16string& version) override { SetText(kVersionMin, version); }
  void SetVersionMax(const std::u16string& version) override { SetText(kVersionMax, version); }
  void SetActionProperty(const std::u16string& property) override { SetText(kActionProperty, property); }
};

}  // namespace Msi
