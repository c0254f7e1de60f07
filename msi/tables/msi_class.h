// The Class row: one COM class that a component registers, with the rows
// it points at and its ProgIds. Read-only; its key is a digest of CLSID,
// Context and Component_, made once all three are set, so a class is found
// only once a component's or a feature's list has read it.
//
//   for (auto it = component->Classes(); it->IsValid(); it->Next()) {
//     Msi::IMsiClass* c = it->Current();
//     use(c->CLSID(), c->ProgIdDefault());   // "{...}", the Widget.Document.1 row
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/msi_app_id.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiProgId;
class MsiComponent;
class MsiFeature;
class MsiIcon;
class MsiProgId;

class IMsiClass : public IMsiObject {
 public:
  virtual const std::u16string& CLSID() = 0;
  virtual const std::u16string& Context() = 0;
  // The rows the columns name, or null.
  virtual MsiComponent* Component() = 0;
  virtual MsiProgId* ProgIdDefault() = 0;
  virtual const std::u16string& Description() = 0;
  virtual MsiAppId* AppId() = 0;
  virtual const std::u16string& FileTypeMask() = 0;
  virtual MsiIcon* Icon() = 0;
  virtual std::u16string IconIndex() = 0;
  virtual const std::u16string& DefInprocHandler() = 0;
  // Evaluated as a formatted text, a new text on every call.
  virtual std::u16string Argument() = 0;
  virtual MsiFeature* Feature() = 0;
  // 0 when the column is null; Msi::Error 5 when it is not a number.
  virtual std::int32_t Attributes() = 0;
  // The ProgId rows whose Class_ is this class's CLSID, read on first use
  // (keys only: the objects are made when the iterator reaches them) and
  // kept.
  virtual std::unique_ptr<IMsiIterator<IMsiProgId>> ProgIds() = 0;
};

class MsiClass;

template <>
struct RowTraits<MsiClass> : RowTraitsBase<MsiClass> {
  using Description = ClassTableDescription;
  using Interface = IMsiClass;
  // Several key columns: a digest key, made once every key column holds a text.
  static constexpr RowLayout kLayout{13, ColumnSet({0, 1, 2}), KeyPolicy::DigestWhenComplete, ColumnSet({8, 12})};
};

class MsiClass : public TextRow<MsiClass> {
 public:
  // Component_ (2) names the owning component.
  enum Column {
    kClsid = 0,
    kContext = 1,
    kComponent = 2,
    kProgIdDefault = 3,
    kDescription = 4,
    kAppId = 5,
    kFileTypeMask = 6,
    kIcon = 7,
    kIconIndex = 8,
    kDefInprocHandler = 9,
    kArgument = 10,
    kFeature = 11,
    kAttributes = 12,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiClass(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& CLSID() override { return Text(kClsid); }
  const std::u16string& Context() override { return Text(kContext); }
  MsiComponent* Component() override;
  MsiProgId* ProgIdDefault() override;
  const std::u16string& Description() override { return Text(kDescription); }
  MsiAppId* AppId() override { return Related<MsiAppId>(kAppId); }
  const std::u16string& FileTypeMask() override { return Text(kFileTypeMask); }
  MsiIcon* Icon() override;
  std::u16string IconIndex() override { return Text(kIconIndex); }
  const std::u16string& DefInprocHandler() override { return Text(kDefInprocHandler); }
  std::u16string Argument() override { return Formatted(kArgument); }
  MsiFeature* Feature() override;
  std::int32_t Attributes() override { return NullableInteger(kAttributes); }
  std::unique_ptr<IMsiIterator<IMsiProgId>> ProgIds() override;

 private:
  LazyKeyList prog_ids_;
};

}  // namespace Msi
