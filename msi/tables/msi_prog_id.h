// The ProgId row: a programmatic identifier of a COM class, with its parent,
// its child ProgIds and the extensions that open with it. Read-only.
//
//   Msi::MsiProgId* progid = package->GetProgId(u"Widget.Document.1");
//   for (auto it = progid->Extensions(); it->IsValid(); it->Next()) use(it->Current()->Extension());
#pragma once

#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiExtension;
class MsiIcon;
class MsiProgId;

class IMsiProgId : public IMsiObject {
 public:
  virtual const std::u16string& ProgId() = 0;
  // The ProgId ProgId_Parent names, or null.
  virtual MsiProgId* ProgIdParent() = 0;
  // The Class_ text as it stands: no class is looked up.
  virtual const std::u16string& Class() = 0;
  virtual const std::u16string& Description() = 0;
  // The Icon row Icon_ names, or null.
  virtual MsiIcon* Icon() = 0;
  virtual std::u16string IconIndex() = 0;
  // The ProgIds whose parent this is, and the extensions whose ProgId_ this
  // is; each list read on first use and kept.
  virtual std::unique_ptr<IMsiIterator<IMsiProgId>> ProgIds() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiExtension>> Extensions() = 0;
};

template <>
struct RowTraits<MsiProgId> : RowTraitsBase<MsiProgId> {
  using Description = ProgIdTableDescription;
  using Interface = IMsiProgId;
  static constexpr RowLayout kLayout{6, ColumnSet({0}), KeyPolicy::Column, ColumnSet({5})};
};

class MsiProgId : public TextRow<MsiProgId> {
 public:
  enum Column { kProgId = 0, kProgIdParent = 1, kClass = 2, kDescription = 3, kIcon = 4, kIconIndex = 5 };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiProgId(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& ProgId() override { return Text(kProgId); }
  MsiProgId* ProgIdParent() override { return Related<MsiProgId>(kProgIdParent); }
  const std::u16string& Class() override { return Text(kClass); }
  const std::u16string& Description() override { return Text(kDescription); }
  MsiIcon* Icon() override;
  std::u16string IconIndex() override { return Text(kIconIndex); }
  std::unique_ptr<IMsiIterator<IMsiProgId>> ProgIds() override;
  std::unique_ptr<IMsiIterator<IMsiExtension>> Extensions() override;

 private:
  LazyKeyList prog_ids_;
  LazyKeyList extensions_;
};

}  // namespace Msi
