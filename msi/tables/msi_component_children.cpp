// A component's sixteen child lists: each read from its table once, on first
// use, and walked by typed iterators.
#include <type_traits>

#include "msi/tables/msi_assembly.h"
#include "msi/tables/msi_child_tables.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_file.h"

namespace Msi {

template <class R>
std::unique_ptr<IMsiIterator<typename RowTraits<R>::Interface>> MsiComponent::ChildIterator(LazyKeyList& list,
                                                                                           ChildLoader load) {
  std::vector<std::u16string>& keys = list.Get([&](std::vector<std::u16string>& loaded) { (this->*load)(loaded); });
  return std::make_unique<MsiIterator<R>>(Package(), &keys);
}

template <class R>
void MsiComponent::LoadChildList(std::vector<std::u16string>& keys) {
  MsiPackage* package = Package();
  if (package == nullptr) return;
  if constexpr (std::is_same_v<R, MsiAppId>) {
    // No table of its own: the application ids the component's classes
    // name, in class order, one per class.
    std::vector<std::u16string>& classes =
        child_Classes_.Get([&](std::vector<std::u16string>& loaded) { LoadClasses(loaded); });
    for (const std::u16string& key : classes) {
      MsiClass* owner = package->GetClass(key);
      if (MsiAppId* app = owner != nullptr ? owner->AppId() : nullptr) keys.push_back(app->Key());
    }
  } else if constexpr (std::is_same_v<R, MsiFile> || std::is_same_v<R, MsiRegistry>) {
    // Keys only: the objects are made when an iterator asks for them.
    package->LoadChildKeys<R>(R::kComponent, Key(), keys);
  } else {
    package->LoadChildren<R>(R::kComponent, Key(), keys);
  }
}

#define MSI_DEFINE_CHILD_LIST(Plural, Name)                                                    \
  std::unique_ptr<IMsiIterator<IMsi##Name>> MsiComponent::Plural() {                           \
    return ChildIterator<Msi##Name>(child_##Plural##_, &MsiComponent::Load##Plural);           \
  }                                                                                            \
  void MsiComponent::Load##Plural(std::vector<std::u16string>& keys) { LoadChildList<Msi##Name>(keys); }
MSI_COMPONENT_CHILD_LISTS(MSI_DEFINE_CHILD_LIST)
#undef MSI_DEFINE_CHILD_LIST

// Assembly names and files of the assembly kind.
std::unique_ptr<IMsiIterator<IMsiAssemblyName>> MsiAssemblyComponent::AssemblyNames() {
  return ChildIterator<MsiAssemblyName>(assembly_names_,
                                        static_cast<ChildLoader>(&MsiAssemblyComponent::LoadAssemblyNames));
}

void MsiAssemblyComponent::LoadAssemblyNames(std::vector<std::u16string>& keys) {
  LoadChildList<MsiAssemblyName>(keys);
}

IMsiAssemblyName* MsiAssemblyComponent::FindAssemblyName(const std::u16string& name) {
  for (auto it = AssemblyNames(); it->IsValid(); it->Next()) {
    IMsiAssemblyName* row = it->Current();
    if (row != nullptr && row->Name() == name) return row;
  }
  return nullptr;
}

const IMsiAssemblyName* MsiAssemblyComponent::FindAssemblyName(const std::u16string& name) const {
  // The list is read on first use, also through a read-only view.
  return const_cast<MsiAssemblyComponent*>(this)->FindAssemblyName(name);
}

void MsiAssemblyComponent::LoadFiles(std::vector<std::u16string>& keys) {
  std::vector<std::u16string> all;
  MsiFileComponent::LoadFiles(all);
  // The manifest and the application file belong to the assembly, not to
  // the component's own files; a getter that finds no file skips nothing.
  MsiFile* manifest = assembly_ != nullptr ? assembly_->ManifestFile() : nullptr;
  MsiFile* application = assembly_ != nullptr ? assembly_->ApplicationFile() : nullptr;
  for (const std::u16string& key : all) {
    if (manifest != nullptr && key == manifest->File()) continue;
    if (application != nullptr && key == application->File()) continue;
    keys.push_back(key);
  }
}

}  // namespace Msi
