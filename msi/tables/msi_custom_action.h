// The CustomAction row, and its kind for an action that calls a function of
// a library stored in the Binary table.
//
//   for (auto it = package->CustomActions(); it->IsValid(); it->Next()) {
//     if (auto* dll = dynamic_cast<Msi::IMsiCustomActionDll*>(it->Current())) use(dll->Target());
//   }
//   Msi::IMsiCustomActionDll* ca = package->AddDllCustomAction(u"Check", package->AddBinary(path));
//   ca->SetTarget(u"CheckEntry");   // the library's function; written by the next Commit
//
// A row is the library kind exactly when its type says "a library in the
// Binary table": (Type & 0x37) == 1, whatever the flag bits above (65 is such
// an action that ignores its return code). New actions get a generated name
// ("_" and a packed GUID), never the text they are made with. Flag1, Flag2,
// Number1 and Number2 live only in the object; their setters register the
// row, so it is written again unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiDll;

class IMsiCustomAction : public IMsiObject {
 public:
  virtual const std::u16string& Action() = 0;
  virtual std::int32_t Type() = 0;
  virtual void SetFlag1(bool value) = 0;
  virtual void SetFlag2(bool value) = 0;
  virtual void SetNumber1(std::int32_t value) = 0;
  virtual void SetNumber2(std::int32_t value) = 0;
  // Sets or clears the type's "ignore the return code" bit (0x40); registers.
  virtual void SetContinue(bool value) = 0;
  virtual bool Flag1() = 0;
  virtual bool Flag2() = 0;
  virtual std::int32_t Number1() = 0;
  virtual std::int32_t Number2() = 0;
  virtual bool Continue() = 0;
};

class IMsiCustomActionDll : public virtual IMsiCustomAction {
 public:
  // The library function's name: the stored text evaluated as formatted
  // text against the package, anew on every call (its errors pass out as
  // they are); the stored text is what a save writes.
  virtual std::u16string Target() = 0;
  virtual void SetTarget(const std::u16string& target) = 0;
};

class MsiCustomAction;
class MsiCustomActionDll;

template <>
struct RowTraits<MsiCustomAction> : RowTraitsBase<MsiCustomAction> {
  using Description = CustomActionTableDescription;
  using Interface = IMsiCustomAction;
  static constexpr RowLayout kLayout{4, ColumnSet({0}), KeyPolicy::Column, ColumnSet({1})};
};

template <>
struct RowTraits<MsiCustomActionDll> : RowTraits<MsiCustomAction> {
  using Interface = IMsiCustomActionDll;
};

// The custom-action type of a function in a library of the Binary table.
constexpr bool IsBinaryDllType(std::int32_t type) { return (type & 0x37) == 1; }

class MsiCustomAction : public TextRow<MsiCustomAction> {
 public:
  enum Column { kAction = 0, kType = 1, kSource = 2, kTarget = 3 };

  // The loading form: texts empty.
  explicit MsiCustomAction(MsiPackage* package);
  // A new action of the type with a generated name; the text is not its
  // name. Msi::Error code 110 when no name can be made.
  MsiCustomAction(MsiPackage* package, std::int32_t type, const std::u16string& text);

  const std::u16string& Action() override { return Text(kAction); }
  std::int32_t Type() override { return Integer(kType); }
  void SetFlag1(bool value) override;
  void SetFlag2(bool value) override;
  void SetNumber1(std::int32_t value) override;
  void SetNumber2(std::int32_t value) override;
  void SetContinue(bool value) override;
  bool Flag1() override { return flag1_; }
  bool Flag2() override { return flag2_; }
  std::int32_t Number1() override { return number1_; }
  std::int32_t Number2() override { return number2_; }
  bool Continue() override { return (Type() & kContinueBit) != 0; }

  // A Type that is no decimal number is refused here (Msi::Error code 5).
  void ReadRow(MsiRow& row) override;

 protected:
  void SetStoredTarget(const std::u16string& target) { SetText(kTarget, target); }
  void AssignSource(const std::u16string& source) { AssignText(kSource, source); }

 private:
  static constexpr std::int32_t kContinueBit = 0x40;

  bool flag1_ = false;
  bool flag2_ = false;
  std::int32_t number1_ = -1;
  std::int32_t number2_ = -1;
};

class MsiCustomActionDll : public MsiCustomAction, public IMsiCustomActionDll {
 public:
  // The loading form.
  explicit MsiCustomActionDll(MsiPackage* package) : MsiCustomAction(package) {}
  // A new action of type 1 calling into the library of `dll` (its name
  // becomes the Source; empty without one).
  MsiCustomActionDll(MsiPackage* package, const std::u16string& text, IMsiDll* dll);

  std::u16string Target() override;
  void SetTarget(const std::u16string& target) override { SetStoredTarget(target); }
};

// A custom-action row becomes the library kind when its type says so, a
// plain action otherwise; a Type that is no number raises code 5.
template <>
std::unique_ptr<MsiCustomAction> LoadRowObject<MsiCustomAction>(MsiRow& row, MsiPackage* package);

}  // namespace Msi
