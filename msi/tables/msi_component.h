// The Component row and its kinds. A component is presented as one of five
// kinds, chosen from its Attributes and KeyPath by one rule (KindOf): ODBC
// (bit 0x20), registry (bit 0x04), directory (no key path), assembly (the
// package knows an assembly of it) and file (everything else).
//
//   Msi::MsiComponent* c = package->GetComponent(u"Main");   // made by MsiComponent::Create
//   if (auto* files = dynamic_cast<Msi::IMsiFileComponent*>(c)) use(files->KeyPath());
//
//   auto file = std::make_unique<Msi::MsiFile>(package);            // authoring: the key-path file,
//   auto made = std::make_unique<Msi::MsiFileComponent>(package,    // then its component
//       u"{6b29fc40-ca47-1067-b31d-00dd010662da}", file.get(), package->GetDirectory(u"INSTALLDIR"));
//
// Every kind shares the package's one identity map and the statistics of
// MsiComponent. A component that is saved while registered writes its
// Component row and one FeatureComponents row per feature it was added to;
// the file and assembly kinds then save their key-path file, the registry
// and ODBC kinds their key-path Registry or ODBCDataSource row. An ODBC
// component takes its cached data source along when it dies. Attributes keep
// all sixteen bits of the column.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiAssemblyComponent;
class IMsiComponentVisitor;
class IMsiDirectory;
class IMsiDirectoryComponent;
class IMsiFeature;
class IMsiFileComponent;
class IMsiODBCComponent;
class IMsiRegistryComponent;
class MsiAssembly;
class MsiDirectory;
class MsiFile;

class IMsiComponent : public IMsiObject {
 public:
  virtual const std::u16string& Component() = 0;
  virtual const std::u16string& ComponentId() = 0;
  // The full 16-bit Attributes value; an empty or non-numeric text raises
  // Msi::Error 5.
  virtual std::int32_t Attributes() = 0;
  virtual const std::u16string& Condition() = 0;
  // The directory of Directory_; null when it is empty or names no row.
  virtual MsiDirectory* Directory() = 0;
  // The target path of the directory; empty without one.
  virtual std::u16string TargetPath() = 0;
  // Assigns the text as it stands, then registers.
  virtual void SetComponentId(const std::u16string& id) = 0;
  // Stores the low sixteen bits, then registers.
  virtual void SetAttributes(std::int32_t flags) = 0;
  virtual void SetCondition(const std::u16string& condition) = 0;
  // Directory_ becomes the directory's key, or empty for null; registers.
  virtual void SetDirectory(IMsiDirectory* directory) = 0;
  // Calls the visitor's operation of the component's kind.
  virtual void Accept(IMsiComponentVisitor& visitor) = 0;

  // Component child tables: a new iterator over each child list (Files,
  // Registries, Classes ... CreateFolders), the list read on first use and
  // kept; an iterator must not outlive its component.
#define MSI_DECLARE_CHILD_ITERATOR(Plural, Name) virtual std::unique_ptr<IMsiIterator<IMsi##Name>> Plural() = 0;
  MSI_COMPONENT_CHILD_LISTS(MSI_DECLARE_CHILD_ITERATOR)
#undef MSI_DECLARE_CHILD_ITERATOR
};

// The kind interfaces. Each derives virtually from IMsiComponent, so a
// component holds one IMsiComponent shared by its kind and its row class.
class IMsiFileComponent : public virtual IMsiComponent {
 public:
  // The File row the key path names, or null.
  virtual MsiFile* KeyPath() = 0;
  virtual const MsiFile* KeyPath() const = 0;
};

class IMsiRegistryComponent : public virtual IMsiComponent {
 public:
  // The Registry row the key path names, or null.
  virtual MsiRegistry* KeyPath() = 0;
  virtual const MsiRegistry* KeyPath() const = 0;
};

class IMsiODBCComponent : public virtual IMsiComponent {
 public:
  // The ODBCDataSource row the key path names, or null.
  virtual MsiODBCDataSource* KeyPath() = 0;
  virtual const MsiODBCDataSource* KeyPath() const = 0;
};

// A directory component has no key path: its directory is.
class IMsiDirectoryComponent : public virtual IMsiComponent {};

class IMsiAssemblyComponent : public virtual IMsiComponent {
 public:
  virtual MsiFile* KeyPath() = 0;
  virtual const MsiFile* KeyPath() const = 0;
  // The package's MsiAssembly row of the component, or null.
  virtual MsiAssembly* Assembly() = 0;
  virtual const MsiAssembly* Assembly() const = 0;

  // Assembly names: a new iterator over the component's MsiAssemblyName
  // rows, read on first use and kept; the first of them whose Name is the
  // text exactly (case and length), or null.
  virtual std::unique_ptr<IMsiIterator<IMsiAssemblyName>> AssemblyNames() = 0;
  virtual IMsiAssemblyName* FindAssemblyName(const std::u16string& name) = 0;
  virtual const IMsiAssemblyName* FindAssemblyName(const std::u16string& name) const = 0;
};

class IMsiComponentVisitor {
 public:
  virtual ~IMsiComponentVisitor() = default;
  virtual void Visit(IMsiAssemblyComponent& component) = 0;
  virtual void Visit(IMsiODBCComponent& component) = 0;
  virtual void Visit(IMsiDirectoryComponent& component) = 0;
  virtual void Visit(IMsiRegistryComponent& component) = 0;
  virtual void Visit(IMsiFileComponent& component) = 0;
};

class MsiComponent;

template <>
struct RowTraits<MsiComponent> : RowTraitsBase<MsiComponent> {
  using Description = ComponentTableDescription;
  using Interface = IMsiComponent;
  static constexpr RowLayout kLayout{6, ColumnSet({0}), KeyPolicy::Column, ColumnSet({3})};
};

class MsiComponent : public TextRow<MsiComponent> {
 public:
  enum Column {
    kComponent = 0,
    kComponentId = 1,
    kDirectory = 2,
    kAttributes = 3,
    kCondition = 4,
    kKeyPath = 5,
  };
  enum class Kind { File, Registry, ODBC, Directory, Assembly };

  // The kind of a row by its Attributes text, its KeyPath text and its key
  // (Msi::Error code 5 when the attributes are not empty and not a number).
  // The factory and the feature's component loader both choose by it.
  static Kind KindOf(const std::u16string& attributes, const std::u16string& key_path,
                     const std::u16string& component, MsiPackage* package);
  // An empty component of the kind for the package, to be read from a row.
  static std::unique_ptr<MsiComponent> Make(Kind kind, MsiPackage* package);
  // The component of a Component row, of the row's kind, read from it; the
  // caller completes it (OnLoaded) and attaches it.
  static std::unique_ptr<MsiComponent> Create(MsiRow& row, MsiPackage* package);

  virtual Kind GetKind() const = 0;

  // IMsiComponent.
  const std::u16string& Component() override { return Text(kComponent); }
  const std::u16string& ComponentId() override { return Text(kComponentId); }
  std::int32_t Attributes() override;
  const std::u16string& Condition() override { return Text(kCondition); }
  void SetComponentId(const std::u16string& id) override { SetText(kComponentId, id); }
  void SetAttributes(std::int32_t flags) override;
  void SetCondition(const std::u16string& condition) override { SetText(kCondition, condition); }
  MsiDirectory* Directory() override;
  std::u16string TargetPath() override;
  void SetDirectory(IMsiDirectory* directory) override;

  const std::u16string& DirectoryKey() const { return Text(kDirectory); }
  const std::u16string& KeyPathKey() const { return Text(kKeyPath); }
  // Keys of the features the component was added to, in that order.
  const std::vector<std::u16string>& FeatureKeys() const { return features_; }

  // Links the component to a feature (Msi::Error code 21 when it is linked
  // already); an empty Directory_ takes the feature's directory. Registers.
  virtual void AddFeature(const std::u16string& feature, const std::u16string& feature_directory);
  // The same with the feature's key and directory.
  void AddFeature(IMsiFeature* feature);
  // Unlinks the component from its features, then hands it to the package to
  // delete, so `this` is invalid afterwards. Database rows are not touched.
  virtual void Remove();

  // Storable: an empty Directory_ is written as "TARGETDIR"; saving writes
  // the FeatureComponents rows of a registered component.
  void WriteRow(MsiRow& row) override;
  void OnSaved(bool write_now) override;

 protected:
  // For a package: every text empty, not registered.
  explicit MsiComponent(MsiPackage* package);
  // Authoring: an upper-case braced ComponentId (Msi::Error code 111 when
  // the id is not a GUID), a generated key (code 110) and the directory; the
  // key enters the package's component list (code 31 when it is there).
  MsiComponent(MsiPackage* package, const std::u16string& component_id, const std::u16string& directory);

  // Reads the row of R's table whose key is this component's key path;
  // exactly one row makes an object of R, completed, clean and attached
  // (unless the package holds one of the key already, which stays).
  template <class R>
  void LoadKeyPathRow();

  MsiFile* KeyPathFile() const;

  // Registry and ODBC kinds: the row the key path names, looked up.
  template <class R>
  R* KeyPathRow() const {
    return Related<R>(kKeyPath);
  }
  // Authoring: the row becomes the key path and names this component
  // (its SetComponent's error when it names one already; then nothing of
  // the component stays listed).
  template <class R>
  void TakeKeyPathRow(R& row);
  // Saves the FeatureComponents rows, then the key-path row when found.
  template <class R>
  void SaveWithKeyPathRow(bool write_now);

 private:
  std::vector<std::u16string> features_;

  // Component child tables: the iterators, the loaders that fill each list
  // once (Files and Registries keys only, AppIds from the classes; a kind
  // may read a list its own way) and the lists.
 public:
#define MSI_DECLARE_CHILD_LIST(Plural, Name) std::unique_ptr<IMsiIterator<IMsi##Name>> Plural() override;
  MSI_COMPONENT_CHILD_LISTS(MSI_DECLARE_CHILD_LIST)
#undef MSI_DECLARE_CHILD_LIST

 protected:
#define MSI_DECLARE_CHILD_LOADER(Plural, Name) virtual void Load##Plural(std::vector<std::u16string>& keys);
  MSI_COMPONENT_CHILD_LISTS(MSI_DECLARE_CHILD_LOADER)
#undef MSI_DECLARE_CHILD_LOADER

 protected:
  using ChildLoader = void (MsiComponent::*)(std::vector<std::u16string>&);
  template <class R>
  std::unique_ptr<IMsiIterator<typename RowTraits<R>::Interface>> ChildIterator(LazyKeyList& list, ChildLoader load);
  template <class R>
  void LoadChildList(std::vector<std::u16string>& keys);

 private:
#define MSI_DECLARE_CHILD_KEYS(Plural, Name) LazyKeyList child_##Plural##_;
  MSI_COMPONENT_CHILD_LISTS(MSI_DECLARE_CHILD_KEYS)
#undef MSI_DECLARE_CHILD_KEYS
};

class MsiFileComponent : public IMsiFileComponent, public MsiComponent {
 public:
  explicit MsiFileComponent(MsiPackage* package) : MsiComponent(package) {}
  // Authoring: the file becomes the key path and names this component
  // (Msi::Error code 62 when it names one already), takes the package's
  // language, and the attributes become 2. Registered.
  MsiFileComponent(MsiPackage* package, const std::u16string& component_id, MsiFile* file,
                   const std::u16string& directory);
  // The same in the directory (none for null).
  MsiFileComponent(MsiPackage* package, const std::u16string& component_id, MsiFile* file, IMsiDirectory* directory);

  Kind GetKind() const override { return Kind::File; }
  MsiFile* KeyPath() override { return KeyPathFile(); }
  const MsiFile* KeyPath() const override { return KeyPathFile(); }
  void Accept(IMsiComponentVisitor& visitor) override;
  void OnLoaded() override;
  void OnSaved(bool write_now) override;
};

class MsiRegistryComponent : public IMsiRegistryComponent, public MsiComponent {
 public:
  explicit MsiRegistryComponent(MsiPackage* package) : MsiComponent(package) {}
  // Authoring: the registry row becomes the key path and names this
  // component (Msi::Error code 70 when it names one already), and the
  // attributes become 4. Registered.
  MsiRegistryComponent(MsiPackage* package, const std::u16string& component_id, MsiRegistry* registry,
                       const std::u16string& directory);
  // The same in the directory (none for null).
  MsiRegistryComponent(MsiPackage* package, const std::u16string& component_id, MsiRegistry* registry,
                       IMsiDirectory* directory);

  Kind GetKind() const override { return Kind::Registry; }
  MsiRegistry* KeyPath() override;
  const MsiRegistry* KeyPath() const override;
  void Accept(IMsiComponentVisitor& visitor) override;
  // Caches the key-path row, read through a join with this component's row.
  void OnLoaded() override;
  void OnSaved(bool write_now) override;
};

class MsiODBCComponent : public IMsiODBCComponent, public MsiComponent {
 public:
  explicit MsiODBCComponent(MsiPackage* package) : MsiComponent(package) {}
  // Deletes the cached key-path data source with the component, while the
  // package still holds the data sources.
  ~MsiODBCComponent() override;

  Kind GetKind() const override { return Kind::ODBC; }
  MsiODBCDataSource* KeyPath() override;
  const MsiODBCDataSource* KeyPath() const override;
  void Accept(IMsiComponentVisitor& visitor) override;
  // Caches the key-path data source, read through a join with this
  // component's row.
  void OnLoaded() override;
  void OnSaved(bool write_now) override;
};

class MsiDirectoryComponent : public IMsiDirectoryComponent, public MsiComponent {
 public:
  explicit MsiDirectoryComponent(MsiPackage* package) : MsiComponent(package) {}
  Kind GetKind() const override { return Kind::Directory; }
  void Accept(IMsiComponentVisitor& visitor) override;
};

class MsiAssemblyComponent : public IMsiAssemblyComponent, public MsiFileComponent {
 public:
  explicit MsiAssemblyComponent(MsiPackage* package) : MsiFileComponent(package) {}
  Kind GetKind() const override { return Kind::Assembly; }
  MsiFile* KeyPath() override { return KeyPathFile(); }
  const MsiFile* KeyPath() const override { return KeyPathFile(); }
  MsiAssembly* Assembly() override { return assembly_; }
  const MsiAssembly* Assembly() const override { return assembly_; }
  void Accept(IMsiComponentVisitor& visitor) override;
  // Looks the component's assembly up in the package.
  void OnLoaded() override;

 private:
  MsiAssembly* assembly_ = nullptr;

  // Assembly names and files: the names list, and the files without the
  // assembly's manifest and application files.
 public:
  std::unique_ptr<IMsiIterator<IMsiAssemblyName>> AssemblyNames() override;
  IMsiAssemblyName* FindAssemblyName(const std::u16string& name) override;
  const IMsiAssemblyName* FindAssemblyName(const std::u16string& name) const override;

 protected:
  void LoadFiles(std::vector<std::u16string>& keys) override;
  virtual void LoadAssemblyNames(std::vector<std::u16string>& keys);

 private:
  LazyKeyList assembly_names_;
};

// The kinds live in MsiComponent's identity map and count in its statistics.
template <>
struct RowTraits<MsiFileComponent> : RowTraits<MsiComponent> {};
template <>
struct RowTraits<MsiRegistryComponent> : RowTraits<MsiComponent> {};
template <>
struct RowTraits<MsiODBCComponent> : RowTraits<MsiComponent> {};
template <>
struct RowTraits<MsiDirectoryComponent> : RowTraits<MsiComponent> {};
template <>
struct RowTraits<MsiAssemblyComponent> : RowTraits<MsiComponent> {};

// Components are made by their kind's factory.
template <>
std::unique_ptr<MsiComponent> LoadRowObject<MsiComponent>(MsiRow& row, MsiPackage* package);

}  // namespace Msi
