// The UpgradeNonMsi row, a table of this system's own packages: a product
// installed by other means, the action that removes it and its sequence.
//
//   Msi::IMsiNonmsiUpgrade* u = package->AddNonmsiUpgrade(u"Old Backup 3.2");
//   u->SetAction(u"RemoveOldBackup");
//   u->SetSequence(1450);   // written by the next Commit
#pragma once

#include <cstdint>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiNonmsiUpgrade : public IMsiObject {
 public:
  virtual const std::u16string& Product() = 0;
  virtual const std::u16string& Action() = 0;
  // The sequence; 0 while it is null.
  virtual std::int32_t Sequence() = 0;
  // Setters mark the row dirty, so the next save writes it.
  virtual void SetProduct(const std::u16string& product) = 0;
  virtual void SetAction(const std::u16string& action) = 0;
  virtual void SetSequence(std::int32_t sequence) = 0;
};

class MsiNonmsiUpgrade;

template <>
struct RowTraits<MsiNonmsiUpgrade> : RowTraitsBase<MsiNonmsiUpgrade> {
  using Description = UpgradeNonMsiTableDescription;
  using Interface = IMsiNonmsiUpgrade;
  static constexpr RowLayout kLayout{3, ColumnSet({0}), KeyPolicy::Column, ColumnSet({2})};
};

class MsiNonmsiUpgrade : public TextRow<MsiNonmsiUpgrade> {
 public:
  enum Column { kProduct = 0, kAction = 1, kSequence = 2 };

  explicit MsiNonmsiUpgrade(MsiPackage* package) : TextRow(package) {}

  const std::u16string& Product() override { return Text(kProduct); }
  const std::u16string& Action() override { return Text(kAction); }
  std::int32_t Sequence() override { return NullableInteger(kSequence); }
  void SetProduct(const std::u16string& product) override { SetText(kProduct, product); }
  void SetAction(const std::u16string& action) override { SetText(kAction, action); }
  void SetSequence(std::int32_t sequence) override { SetInteger(kSequence, sequence); }
};

}  // namespace Msi
