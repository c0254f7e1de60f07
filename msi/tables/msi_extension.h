// The Extension row: a file extension that a component registers, with its
// ProgId, content type, verbs and MIME rows. Read-only; its key is a digest
// of Extension and Component_, made once both are set, so an extension is
// found only once a list has read it.
//
//   for (auto it = extension->Verbs(); it->IsValid(); it->Next()) use(it->Current()->Verb());
#pragma once

#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiMIME;
class IMsiVerb;
class MsiComponent;
class MsiFeature;
class MsiMIME;
class MsiProgId;

class IMsiExtension : public IMsiObject {
 public:
  virtual const std::u16string& Extension() = 0;
  // The rows the columns name, or null.
  virtual MsiComponent* Component() = 0;
  virtual MsiProgId* ProgId() = 0;
  virtual MsiMIME* MIME() = 0;
  virtual MsiFeature* Feature() = 0;
  // The Verb and MIME rows of this extension name, each list read on first
  // use and kept; extensions of one name share their verb objects.
  virtual std::unique_ptr<IMsiIterator<IMsiVerb>> Verbs() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiMIME>> MIMEs() = 0;
};

class MsiExtension;

template <>
struct RowTraits<MsiExtension> : RowTraitsBase<MsiExtension> {
  using Description = ExtensionTableDescription;
  using Interface = IMsiExtension;
  // Several key columns: a digest key, made once every key column holds a text.
  static constexpr RowLayout kLayout{5, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

class MsiExtension : public TextRow<MsiExtension> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kExtension = 0,
    kComponent = 1,
    kProgId = 2,
    kMime = 3,
    kFeature = 4,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiExtension(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& Extension() override { return Text(kExtension); }
  MsiComponent* Component() override;
  MsiProgId* ProgId() override;
  MsiMIME* MIME() override;
  MsiFeature* Feature() override;
  std::unique_ptr<IMsiIterator<IMsiVerb>> Verbs() override;
  std::unique_ptr<IMsiIterator<IMsiMIME>> MIMEs() override;

 private:
  LazyKeyList verbs_;
  LazyKeyList mimes_;
};

}  // namespace Msi
