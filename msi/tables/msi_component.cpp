// The Component row: the kind rule, authoring, feature links, the key-path
// row each kind loads, and the FeatureComponents rows it saves.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_component.h"

#include <algorithm>

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_recordset.h"
#include "msi/core/msi_statement.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_odbc_data_source.h"
#include "msi/tables/msi_registry.h"

namespace Msi {

namespace {

constexpr std::int32_t kRegistryKeyPath = 0x04;
constexpr std::int32_t kODBCKeyPath = 0x20;

}  // namespace

MsiComponent::Kind MsiComponent::KindOf(const std::u16string& attributes, const std::u16string& key_path,
                                        const std::u16string& component, MsiPackage* package) {
  if (!attributes.empty()) {
    std::int32_t bits = StringToInt(attributes);
    if ((bits & kODBCKeyPath) != 0) return Kind::ODBC;
    if ((bits & kRegistryKeyPath) != 0) return Kind::Registry;
  }
  if (key_path.empty()) return Kind::Directory;
  if (package != nullptr && package->FindAssembly(component) != nullptr) return Kind::Assembly;
  return Kind::File;
}

std::unique_ptr<MsiComponent> MsiComponent::Make(Kind kind, MsiPackage* package) {
  switch (kind) {
    case Kind::ODBC:
      return std::make_unique<MsiODBCComponent>(package);
    case Kind::Registry:
      return std::make_unique<MsiRegistryComponent>(package);
    case Kind::Directory:
      return std::make_unique<MsiDirectoryComponent>(package);
    case Kind::Assembly:
      return std::make_unique<MsiAssemblyComponent>(package);
    case Kind::File:
      break;
  }
  return std::make_unique<MsiFileComponent>(package);
}

std::unique_ptr<MsiComponent> MsiComponent::Create(MsiRow& row, MsiPackage* package) {
  using TD = ComponentTableDescription;
  Kind kind = KindOf(RowField<TD>(row, kAttributes), RowField<TD>(row, kKeyPath), RowField<TD>(row, kComponent),
                     package);
  std::unique_ptr<MsiComponent> component = Make(kind, package);
  component->ReadRow(row);
  return component;
}

template <>
std::unique_ptr<MsiComponent> LoadRowObject<MsiComponent>(MsiRow& row, MsiPackage* package) {
  return MsiComponent::Create(row, package);
}

MsiComponent::MsiComponent(MsiPackage* package) : TextRow(package) {}

MsiComponent::MsiComponent(MsiPackage* package, const std::u16string& component_id, const std::u16string& directory)
    : TextRow(package) {
  AssignText(kDirectory, directory);
  if (!IsGuid(component_id)) throw Error(0x5B2E9D4600000101, kCodeNotAGuid);
  // The installer wants the braced form; the braces are added when missing.
  AssignText(kComponentId, u"{" + ToUpper(StripGuidBraces(component_id)) + u"}");
  std::u16string key;
  if (!CreateIdentifier(key)) throw Error(0x5B2E9D4600000102, kCodeNoIdentifier);
  AssignText(kComponent, key);
  package->AddComponent(*this);
}

MsiDirectory* MsiComponent::Directory() { return Related<MsiDirectory>(kDirectory); }

std::u16string MsiComponent::TargetPath() {
  MsiDirectory* directory = Directory();
  return directory == nullptr ? std::u16string() : directory->TargetPath();
}

void MsiComponent::SetDirectory(IMsiDirectory* directory) {
  SetText(kDirectory, KeyOf(directory));
}

std::int32_t MsiComponent::Attributes() { return Integer(kAttributes) & 0xFFFF; }

void MsiComponent::SetAttributes(std::int32_t flags) {
  // The column is a signed 16-bit integer: bit 15 is its sign.
  SetInteger(kAttributes, static_cast<std::int16_t>(flags & 0xFFFF));
}

void MsiComponent::AddFeature(const std::u16string& feature, const std::u16string& feature_directory) {
  if (std::find(features_.begin(), features_.end(), feature) != features_.end()) {
    throw Error(0x5B2E9D4600000103, kCodeAlreadyLinked);
  }
  features_.push_back(feature);
  if (Text(kDirectory).empty()) AssignText(kDirectory, feature_directory);
  Register();
}

void MsiComponent::AddFeature(IMsiFeature* feature) {
  AddFeature(feature->Feature(), KeyOf(feature->Directory()));
}

void MsiComponent::Remove() {
  MsiPackage* package = Package();
  for (const std::u16string& key : std::vector<std::u16string>(features_)) {
    if (MsiFeature* feature = package->GetFeature(key)) feature->RemoveComponent(this);
  }
  package->RemoveComponent(*this);
}

void MsiComponent::WriteRow(MsiRow& row) {
  TextRow::WriteRow(row);
  if (Text(kDirectory).empty()) RowField<ComponentTableDescription>(row, kDirectory) = u"TARGETDIR";
}

void MsiComponent::OnSaved(bool write_now) {
  if (!IsRegistered()) return;
  using TD = FeatureComponentsTableDescription;
  MsiTable& table = Database()->GetTable(TableName<TD>());
  for (const std::u16string& feature : features_) {
    MsiRow* row = table.NewRow();
    RowField<TD>(*row, 0) = feature;
    RowField<TD>(*row, 1) = Key();
    table.Store(row, write_now);
  }
}

template <class R>
void MsiComponent::LoadKeyPathRow() {
  // The row of the key path's table whose key is this component's KeyPath,
  // when exactly one has it; from the package's one read of that table.
  const std::u16string& key_path = Text(kKeyPath);
  if (key_path.empty()) return;
  // A live object of the key stays, and reading the row again would only
  // make one to throw away.
  if (Package()->GetIdentityMap<typename RowTraits<R>::IdentityMapOf>().Find(key_path) != nullptr) return;
  std::vector<MsiRow*> rows = Package()->OwnedRows<typename RowTraits<R>::Description>(0, key_path);
  if (rows.size() != 1) return;
  std::unique_ptr<R> object = LoadRowObject<R>(*rows.front(), Package());
  object->OnLoaded();
  object->Unregister();
  AssignText(kKeyPath, object->Key());
  Package()->Attach(object);
}

MsiFile* MsiComponent::KeyPathFile() const { return Related<MsiFile>(kKeyPath); }

template <class R>
void MsiComponent::TakeKeyPathRow(R& row) {
  try {
    AssignText(kKeyPath, row.GetKey());
    row.SetComponent(*this);
  } catch (...) {
    // Nothing of a component that was never made stays listed.
    Package()->RemoveComponent(*this);
    throw;
  }
}

template <class R>
void MsiComponent::SaveWithKeyPathRow(bool write_now) {
  MsiComponent::OnSaved(write_now);
  if (R* row = KeyPathRow<R>()) row->Save(write_now);
}

MsiFileComponent::MsiFileComponent(MsiPackage* package, const std::u16string& component_id, MsiFile* file,
                                   IMsiDirectory* directory)
    : MsiFileComponent(package, component_id, file,
                       KeyOf(directory)) {}

MsiFileComponent::MsiFileComponent(MsiPackage* package, const std::u16string& component_id, MsiFile* file,
                                   const std::u16string& directory)
    : MsiComponent(package, component_id, directory) {
  if (file != nullptr) {
    TakeKeyPathRow(*file);
    // A package whose language is not known (0xFFFF) gives the file none.
    const std::uint16_t language = package->Language();
    file->SetLanguage(language == 0xFFFF ? std::u16string() : IntToString(language, 10));
  }
  SetAttributes(2);
}

void MsiFileComponent::Accept(IMsiComponentVisitor& visitor) { visitor.Visit(static_cast<IMsiFileComponent&>(*this)); }

void MsiFileComponent::OnLoaded() {
  LoadKeyPathRow<MsiFile>();
}

void MsiFileComponent::OnSaved(bool write_now) { SaveWithKeyPathRow<MsiFile>(write_now); }

void MsiRegistryComponent::Accept(IMsiComponentVisitor& visitor) {
  visitor.Visit(static_cast<IMsiRegistryComponent&>(*this));
}

void MsiODBCComponent::Accept(IMsiComponentVisitor& visitor) { visitor.Visit(static_cast<IMsiODBCComponent&>(*this)); }

// Registry and ODBC kinds: key-path rows.
MsiRegistryComponent::MsiRegistryComponent(MsiPackage* package, const std::u16string& component_id,
                                           MsiRegistry* registry, IMsiDirectory* directory)
    : MsiRegistryComponent(package, component_id, registry,
                           KeyOf(directory)) {}

MsiRegistryComponent::MsiRegistryComponent(MsiPackage* package, const std::u16string& component_id,
                                           MsiRegistry* registry, const std::u16string& directory)
    : MsiComponent(package, component_id, directory) {
  if (registry != nullptr) TakeKeyPathRow(*registry);
  SetAttributes(4);
}

MsiRegistry* MsiRegistryComponent::KeyPath() { return KeyPathRow<MsiRegistry>(); }
const MsiRegistry* MsiRegistryComponent::KeyPath() const { return KeyPathRow<MsiRegistry>(); }

void MsiRegistryComponent::OnLoaded() {
  LoadKeyPathRow<MsiRegistry>();
}

void MsiRegistryComponent::OnSaved(bool write_now) { SaveWithKeyPathRow<MsiRegistry>(write_now); }

MsiODBCComponent::~MsiODBCComponent() {
  // While the package ends, a map that went first took its objects along.
  if (MsiPackage* package = Package()) {
    if (IdentityMap<MsiODBCDataSource>* sources = package->FindIdentityMap<MsiODBCDataSource>()) {
      sources->Remove(KeyPathKey());
    }
  }
}

MsiODBCDataSource* MsiODBCComponent::KeyPath() { return KeyPathRow<MsiODBCDataSource>(); }
const MsiODBCDataSource* MsiODBCComponent::KeyPath() const { return KeyPathRow<MsiODBCDataSource>(); }

void MsiODBCComponent::OnLoaded() {
  LoadKeyPathRow<MsiODBCDataSource>();
}

void MsiODBCComponent::OnSaved(bool write_now) { SaveWithKeyPathRow<MsiODBCDataSource>(write_now); }

void MsiDirectoryComponent::Accept(IMsiComponentVisitor& visitor) {
  visitor.Visit(static_cast<IMsiDirectoryComponent&>(*this));
}

void MsiAssemblyComponent::Accept(IMsiComponentVisitor& visitor) {
  visitor.Visit(static_cast<IMsiAssemblyComponent&>(*this));
}

void MsiAssemblyComponent::OnLoaded() { assembly_ = Package()->FindAssembly(Component()); }

}  // namespace Msi
