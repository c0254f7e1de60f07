// The InstallExecuteSequence row: one action of the execute sequence, with
// its condition and its number. Read-only: the row is never changed through
// the object, so a commit never writes it.
//
//   for (auto it = package->InstallExecuteSequences(); it->IsValid(); it->Next()) {
//     use(it->Current()->Action(), it->Current()->Sequence());   // "InstallFiles", 4000
//   }
#pragma once

#include <cstdint>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiInstallExecuteSequence : public IMsiObject {
 public:
  virtual const std::u16string& Action() = 0;
  // As the row holds it, never evaluated.
  virtual const std::u16string& Condition() = 0;
  // The Sequence column parsed on every call; Msi::Error 5 when it is not a
  // number.
  virtual std::int32_t Sequence() = 0;
};

class MsiInstallExecuteSequence;

template <>
struct RowTraits<MsiInstallExecuteSequence> : RowTraitsBase<MsiInstallExecuteSequence> {
  using Description = InstallExecuteSequenceTableDescription;
  using Interface = IMsiInstallExecuteSequence;
  static constexpr RowLayout kLayout{3, ColumnSet({0}), KeyPolicy::Column, ColumnSet({2})};
};

class MsiInstallExecuteSequence : public TextRow<MsiInstallExecuteSequence> {
 public:
  enum Column { kAction = 0, kCondition = 1, kSequence = 2 };

  explicit MsiInstallExecuteSequence(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& Action() override { return Text(kAction); }
  const std::u16string& Condition() override { return Text(kCondition); }
  std::int32_t Sequence() override { return Integer(kSequence); }
};

}  // namespace Msi
