// The Verb row: one command of the shortcut menu of a file extension.
// Read-only; its key is a digest of Extension_ and Verb, made once both are
// set, so it is found only once an extension's list has read it.
//
//   for (auto it = extension->Verbs(); it->IsValid(); it->Next()) use(it->Current()->Command());
#pragma once

#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiExtension;

class IMsiVerb : public IMsiObject {
 public:
  // The Extension_ text.
  virtual const std::u16string& Extension() = 0;
  virtual const std::u16string& Verb() = 0;
  virtual const std::u16string& Sequence() = 0;
  // Evaluated as formatted texts, new texts on every call.
  virtual std::u16string Command() = 0;
  virtual std::u16string Argument() = 0;
  // The Extension rows of the verb's extension name (one per component that
  // registers it), read on first use and kept.
  virtual std::unique_ptr<IMsiIterator<IMsiExtension>> Extensions() = 0;
};

class MsiVerb;

template <>
struct RowTraits<MsiVerb> : RowTraitsBase<MsiVerb> {
  using Description = VerbTableDescription;
  using Interface = IMsiVerb;
  static constexpr RowLayout kLayout{5, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete, ColumnSet({2})};
};

class MsiVerb : public TextRow<MsiVerb> {
 public:
  enum Column { kExtension = 0, kVerb = 1, kSequence = 2, kCommand = 3, kArgument = 4 };

  explicit MsiVerb(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& Extension() override { return Text(kExtension); }
  const std::u16string& Verb() override { return Text(kVerb); }
  const std::u16string& Sequence() override { return Text(kSequence); }
  std::u16string Command() override { return Formatted(kCommand); }
  std::u16string Argument() override { return Formatted(kArgument); }
  std::unique_ptr<IMsiIterator<IMsiExtension>> Extensions() override;

 private:
  LazyKeyList extensions_;
};

}  // namespace Msi
