// The Feature row: authoring, display numbers, the feature tree with its
// depth-first load, its components by kind, removal and subtree saves.
#include "msi/tables/internal/generated_key.h"
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_feature.h"

#include <algorithm>
#include <set>

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_recordset.h"
#include "msi/core/msi_statement.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_child_tables.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_registry.h"
// Shortcut rows.
#include "msi/tables/msi_shortcut.h"

namespace Msi {

namespace {

constexpr std::int32_t kAttributeMask = 0x3F;

std::int32_t NumberOrZero(const std::u16string& text) {
  try {
    return StringToInt(text);
  } catch (const Error&) {
    return 0;
  }
}

// The listed components of one kind, as the kind's interface; the factory
// made each object by the same rule, so its class is its kind.
template <class I>
std::unique_ptr<IMsiIterator<I>> KindIterator(MsiPackage* package, const std::vector<std::u16string>* keys,
                                              MsiComponent::Kind kind, bool needs_directory = false) {
  return std::make_unique<MsiPickIterator<MsiComponent, I>>(
      package, keys, [package, kind, needs_directory](MsiComponent& component) -> I* {
        if (component.GetKind() != kind) return nullptr;
        if (needs_directory && package->GetDirectory(component.DirectoryKey()) == nullptr) return nullptr;
        return dynamic_cast<I*>(&component);
      });
}

}  // namespace

MsiFeature::MsiFeature(MsiPackage* package) : TextRow(package) {
  AssignText(kFeature, KeyOrGenerated({}, 0x5B9E2F6100000101));
}

MsiFeature::MsiFeature(MsiPackage* package, MsiRow& row) : TextRow(package) { ReadRow(row); }

template <>
std::unique_ptr<MsiFeature> LoadRowObject<MsiFeature>(MsiRow& row, MsiPackage* package) {
  return std::make_unique<MsiFeature>(package, row);
}

MsiFeature::MsiFeature(MsiPackage* package, const std::u16string& name, const std::u16string& title,
                       IMsiDirectory* directory)
    : TextRow(package) {
  AssignText(kFeature, KeyOrGenerated(name, 0x5B9E2F6100000106));
  AssignText(kTitle, title);
  if (directory != nullptr) AssignText(kDirectory, directory->Directory());
  AssignText(kLevel, u"100");
  AssignText(kAttributes, u"8");
  // Expanded: the odd number below the package's next even one.
  AssignText(kDisplay, IntToString(package->NextFeatureDisplay() - 1, 10));
}

MsiFeature* MsiFeature::AddChild(const std::u16string& name, const std::u16string& title, IMsiDirectory* directory) {
  if (std::find(children_.begin(), children_.end(), name) != children_.end() &&
      Package()->Lookup<MsiFeature>(name) != nullptr) {
    throw Error(0x5B9E2F6100000102, kCodeChildExists);
  }
  IMsiDirectory* in = directory != nullptr ? directory : Directory();
  auto child = std::make_unique<MsiFeature>(Package(), name, title, in);
  MsiFeature* raw = child.get();
  std::u16string key = raw->Feature();
  // A key another feature of the package holds: the new one could never be
  // reached, so it is refused like a second child of the name.
  if (!Package()->Attach(child)) throw Error(0x5B9E2F6100000103, kCodeChildExists);
  children_.push_back(key);
  raw->SetParent(this);
  return raw;
}

template <class R, class C>
C* MsiFeature::AddKeyPathComponent(const std::u16string& component_id) {
  std::u16string directory = FoundDirectoryKey();
  auto row = std::make_unique<R>(Package());
  // Made before either is attached: a component id that is refused leaves
  // no key-path row behind to be saved without its component.
  auto component = std::make_unique<C>(Package(), component_id, row.get(), directory);
  C* raw = component.get();
  std::u16string key = raw->Key();
  // Both keys are generated: nothing holds them.
  Package()->Attach(row);
  Package()->Attach(component);
  raw->AddFeature(Feature(), directory);
  components_.push_back(key);
  raw->Register();
  return raw;
}

MsiFileComponent* MsiFeature::AddFileComponent(const std::u16string& component_id) {
  return AddKeyPathComponent<MsiFile, MsiFileComponent>(component_id);
}

MsiRegistryComponent* MsiFeature::AddRegistryComponent(const std::u16string& component_id) {
  return AddKeyPathComponent<MsiRegistry, MsiRegistryComponent>(component_id);
}

void MsiFeature::AddComponent(IMsiComponent* component) {
  if (component == nullptr) return;
  std::u16string name = component->Component();
  MsiComponent* known = Package()->GetComponent(name);
  if (known == nullptr) return;
  if (std::find(components_.begin(), components_.end(), name) != components_.end()) {
    throw Error(0x5B9E2F6100000104, kCodeComponentListed);
  }
  // A component listed here before and removed keeps its link: it is not
  // linked twice.
  const std::vector<std::u16string>& linked = known->FeatureKeys();
  if (std::find(linked.begin(), linked.end(), Feature()) == linked.end()) known->AddFeature(Feature(), FoundDirectoryKey());
  components_.push_back(name);
}

void MsiFeature::RemoveComponent(IMsiComponent* component) {
  auto at = component == nullptr ? components_.end()
                                 : std::find(components_.begin(), components_.end(), component->Component());
  if (at == components_.end()) throw Error(0x5B9E2F6100000105, kCodeComponentNotListed);
  components_.erase(at);
}

void MsiFeature::Remove() {
  if (Text(kParent).empty()) {
    Package()->RemoveFeature(this);
    return;
  }
  if (MsiFeature* parent = Parent()) parent->RemoveChild(this);
}

std::u16string MsiFeature::Display() {
  if (!visible_ && !Text(kDisplay).empty()) return u"0";
  return Text(kDisplay);
}

std::int32_t MsiFeature::Attributes() { return Integer(kAttributes) & kAttributeMask; }

MsiDirectory* MsiFeature::Directory() { return Related<MsiDirectory>(kDirectory); }

void MsiFeature::SetAttributes(std::int32_t attributes) { SetInteger(kAttributes, attributes & kAttributeMask); }

void MsiFeature::SetParent(IMsiFeature* parent) {
  SetText(kParent, parent != nullptr ? parent->Feature() : std::u16string());
}

void MsiFeature::SetDirectory(IMsiDirectory* directory) {
  SetText(kDirectory, KeyOf(directory));
}

void MsiFeature::SetExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  std::int32_t display = NumberOrZero(Text(kDisplay));
  SetInteger(kDisplay, expanded ? display - 1 : display + 1);
}

void MsiFeature::SetVisible(bool visible) {
  visible_ = visible;
  Register();
}

std::unique_ptr<IMsiIterator<IMsiComponent>> MsiFeature::Components() {
  return std::make_unique<MsiIterator<MsiComponent>>(Package(), &components_);
}

std::unique_ptr<IMsiIterator<IMsiFileComponent>> MsiFeature::FileComponents() {
  return KindIterator<IMsiFileComponent>(Package(), &components_, MsiComponent::Kind::File);
}

std::unique_ptr<IMsiIterator<IMsiRegistryComponent>> MsiFeature::RegistryComponents() {
  return KindIterator<IMsiRegistryComponent>(Package(), &components_, MsiComponent::Kind::Registry);
}

std::unique_ptr<IMsiIterator<IMsiODBCComponent>> MsiFeature::ODBCComponents() {
  return KindIterator<IMsiODBCComponent>(Package(), &components_, MsiComponent::Kind::ODBC);
}

std::unique_ptr<IMsiIterator<IMsiDirectoryComponent>> MsiFeature::DirectoryComponents() {
  return KindIterator<IMsiDirectoryComponent>(Package(), &components_, MsiComponent::Kind::Directory, true);
}

std::unique_ptr<IMsiIterator<IMsiAssemblyComponent>> MsiFeature::AssemblyComponents() {
  return KindIterator<IMsiAssemblyComponent>(Package(), &components_, MsiComponent::Kind::Assembly);
}

MsiComponent* MsiFeature::FindComponent(const std::u16string& name) {
  if (std::find(components_.begin(), components_.end(), name) == components_.end()) return nullptr;
  return Package()->GetComponent(name);
}

std::unique_ptr<IMsiIterator<IMsiFeature>> MsiFeature::Features() {
  return std::make_unique<MsiIterator<MsiFeature>>(Package(), &children_);
}

MsiFeature* MsiFeature::FindChild(const std::u16string& title) {
  for (const std::u16string& key : children_) {
    MsiFeature* child = Package()->Lookup<MsiFeature>(key);
    if (child != nullptr && child->Title() == title) return child;
  }
  return nullptr;
}

void MsiFeature::RemoveChild(MsiFeature* child) { RemoveChildKey(std::u16string(child->Feature())); }

void MsiFeature::RemoveChildren() {
  // A copy: each removal shortens the list.
  std::vector<std::u16string> keys = children_;
  for (const std::u16string& key : keys) RemoveChildKey(key);
}

void MsiFeature::RemoveChildKey(const std::u16string& key) {
  auto at = std::find(children_.begin(), children_.end(), key);
  if (at == children_.end()) return;
  children_.erase(at);
  // The cached subtree under the key, gathered before anything is deleted.
  // A malformed table can make the parents a cycle: each feature is taken
  // once, and this one, which may sit in the cycle, stays.
  IdentityMap<MsiFeature>& map = Package()->GetIdentityMap<MsiFeature>();
  std::vector<std::u16string> doomed;
  std::set<std::u16string> seen{Feature()};
  std::vector<std::u16string> pending{key};
  while (!pending.empty()) {
    std::u16string next = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(next).second) continue;
    doomed.push_back(next);
    if (MsiFeature* feature = map.Find(next)) {
      pending.insert(pending.end(), feature->children_.rbegin(), feature->children_.rend());
    }
  }
  for (const std::u16string& gone : doomed) Package()->Detach<MsiFeature>(gone);
}

void MsiFeature::WriteRow(MsiRow& row) {
  TextRow::WriteRow(row);
  RowField<FeatureTableDescription>(row, kDisplay) = Display();
}

void MsiFeature::OnLoaded() {
  children_.clear();
  Package()->LoadChildren<MsiFeature>(kParent, Feature(), children_, true);
  // A row that names itself as its parent is a root of its own, never its
  // own child.
  children_.erase(std::remove(children_.begin(), children_.end(), Feature()), children_.end());
  LoadComponents();
}

std::u16string MsiFeature::FoundDirectoryKey() {
  return KeyOf(Directory());
}

void MsiFeature::LoadComponents() {
  components_.clear();
  // The links of this feature in table order, each to its Component row,
  // from the package's one read of each table (none without the tables).
  for (MsiRow* link : Package()->OwnedRows<FeatureComponentsTableDescription>(0, Feature())) {
    const std::u16string component_key = RowField<FeatureComponentsTableDescription>(*link, 1);
    for (MsiRow* row : Package()->OwnedRows<ComponentTableDescription>(MsiComponent::kComponent, component_key)) {
      std::unique_ptr<MsiComponent> component = MsiComponent::Create(*row, Package());
      std::u16string key = component->Key();
      MsiComponent* raw = component.get();
      // Only the first feature to load a component links it; every feature
      // lists it.
      components_.push_back(key);
      if (!Package()->Attach(component)) continue;
      raw->AddFeature(Feature(), FoundDirectoryKey());
      raw->OnLoaded();
      raw->Unregister();
    }
  }
}

void MsiFeature::OnSaved(bool write_now) {
  std::vector<std::u16string> keys = children_;
  for (const std::u16string& key : keys) {
    if (MsiFeature* child = Package()->Lookup<MsiFeature>(key)) child->Save(write_now);
  }
}

// Shortcut rows.

std::unique_ptr<IMsiIterator<IMsiAdvertisedShortcut>> MsiFeature::AdvertisedShortcuts() {
  std::vector<std::u16string>& keys =
      advertised_shortcuts_.Get([this](std::vector<std::u16string>& loaded) { LoadAdvertisedShortcuts(loaded); });
  // A key whose object is plain (a lookup made it before the list) is passed
  // by: it answers no advertised shortcut's interface.
  return std::make_unique<MsiPickIterator<MsiShortcut, IMsiAdvertisedShortcut>>(
      Package(), &keys, [](MsiShortcut& shortcut) { return dynamic_cast<IMsiAdvertisedShortcut*>(&shortcut); });
}

void MsiFeature::LoadAdvertisedShortcuts(std::vector<std::u16string>& keys) {
  // Made by kind, so each row whose Target is this feature's key is advertised.
  Package()->LoadChildren<MsiShortcut>(MsiShortcut::kTarget, Key(), keys);
}

// COM class rows.
std::unique_ptr<IMsiIterator<IMsiClass>> MsiFeature::Classes() {
  std::vector<std::u16string>& keys =
      classes_.Get([this](std::vector<std::u16string>& loaded) { LoadClasses(loaded); });
  return std::make_unique<MsiIterator<MsiClass>>(Package(), &keys);
}

std::unique_ptr<IMsiIterator<IMsiExtension>> MsiFeature::Extensions() {
  std::vector<std::u16string>& keys =
      extensions_.Get([this](std::vector<std::u16string>& loaded) { LoadExtensions(loaded); });
  return std::make_unique<MsiIterator<MsiExtension>>(Package(), &keys);
}

std::unique_ptr<IMsiIterator<IMsiTypeLib>> MsiFeature::TypeLibs() {
  std::vector<std::u16string>& keys =
      type_libs_.Get([this](std::vector<std::u16string>& loaded) { LoadTypeLibs(loaded); });
  return std::make_unique<MsiIterator<MsiTypeLib>>(Package(), &keys);
}

void MsiFeature::LoadClasses(std::vector<std::u16string>& keys) {
  Package()->LoadChildren<MsiClass>(MsiClass::kFeature, Key(), keys);
}

void MsiFeature::LoadExtensions(std::vector<std::u16string>& keys) {
  Package()->LoadChildren<MsiExtension>(MsiExtension::kFeature, Key(), keys);
}

void MsiFeature::LoadTypeLibs(std::vector<std::u16string>& keys) {
  Package()->LoadChildren<MsiTypeLib>(MsiTypeLib::kFeature, Key(), keys);
}

}  // namespace Msi
