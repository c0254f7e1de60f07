// The COM class rows: Class, ProgId, Extension and Verb with the rows they
// point at and their lists; the type-library and created-folder rows' links.
#include "msi/tables/msi_class.h"

#include "msi/tables/msi_component.h"
#include "msi/tables/msi_create_folder.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_extension.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_icon.h"
#include "msi/tables/msi_mime.h"
#include "msi/tables/msi_prog_id.h"
#include "msi/tables/msi_type_lib.h"
#include "msi/tables/msi_verb.h"

namespace Msi {

namespace {

// The rows of R's table whose column holds the value, read once into the
// list; the iterator reads the list in place.
template <class R>
std::unique_ptr<IMsiIterator<typename RowTraits<R>::Interface>> ListOf(MsiPackage* package, LazyKeyList& list,
                                                                       std::int32_t column,
                                                                       const std::u16string& value) {
  std::vector<std::u16string>& keys = list.Get([&](std::vector<std::u16string>& loaded) {
    if (package != nullptr) package->LoadChildren<R>(column, value, loaded);
  });
  return std::make_unique<MsiIterator<R>>(package, &keys);
}

}  // namespace

MsiComponent* MsiClass::Component() { return Related<MsiComponent>(kComponent); }
MsiProgId* MsiClass::ProgIdDefault() { return Related<MsiProgId>(kProgIdDefault); }
MsiIcon* MsiClass::Icon() { return Related<MsiIcon>(kIcon); }
MsiFeature* MsiClass::Feature() { return Related<MsiFeature>(kFeature); }

std::unique_ptr<IMsiIterator<IMsiProgId>> MsiClass::ProgIds() {
  MsiPackage* package = Package();
  // Keys only: ProgId has one key column, so each is found by key later.
  std::vector<std::u16string>& keys = prog_ids_.Get([&](std::vector<std::u16string>& loaded) {
    if (package != nullptr) package->LoadChildKeys<MsiProgId>(MsiProgId::kClass, CLSID(), loaded);
  });
  return std::make_unique<MsiIterator<MsiProgId>>(package, &keys);
}

MsiIcon* MsiProgId::Icon() { return Related<MsiIcon>(kIcon); }

std::unique_ptr<IMsiIterator<IMsiProgId>> MsiProgId::ProgIds() {
  return ListOf<MsiProgId>(Package(), prog_ids_, kProgIdParent, ProgId());
}

std::unique_ptr<IMsiIterator<IMsiExtension>> MsiProgId::Extensions() {
  return ListOf<MsiExtension>(Package(), extensions_, MsiExtension::kProgId, ProgId());
}

MsiComponent* MsiExtension::Component() { return Related<MsiComponent>(kComponent); }
MsiProgId* MsiExtension::ProgId() { return Related<MsiProgId>(kProgId); }
MsiMIME* MsiExtension::MIME() { return Related<MsiMIME>(kMime); }
MsiFeature* MsiExtension::Feature() { return Related<MsiFeature>(kFeature); }

std::unique_ptr<IMsiIterator<IMsiVerb>> MsiExtension::Verbs() {
  return ListOf<MsiVerb>(Package(), verbs_, MsiVerb::kExtension, Extension());
}

std::unique_ptr<IMsiIterator<IMsiMIME>> MsiExtension::MIMEs() {
  return ListOf<MsiMIME>(Package(), mimes_, MsiMIME::kExtension, Extension());
}

std::unique_ptr<IMsiIterator<IMsiExtension>> MsiVerb::Extensions() {
  return ListOf<MsiExtension>(Package(), extensions_, MsiExtension::kExtension, Extension());
}

MsiComponent* MsiTypeLib::Component() { return Related<MsiComponent>(kComponent); }
MsiDirectory* MsiTypeLib::Directory() { return Related<MsiDirectory>(kDirectory); }
MsiFeature* MsiTypeLib::Feature() { return Related<MsiFeature>(kFeature); }

MsiComponent* MsiCreateFolder::Component() { return Related<MsiComponent>(kComponent); }
MsiDirectory* MsiCreateFolder::Directory() { return Related<MsiDirectory>(kDirectory); }

}  // namespace Msi
