// The Feature row: an installable feature (title, description, display
// number, install level, attributes, parent, directory). Its child features
// are loaded along with it, depth-first.
//
//   Msi::MsiFeature* main = package->AddFeature(u"Main", u"Main program", nullptr);  // Level 100, Display 1
//   Msi::MsiFeature* help = main->AddChild(u"Help", u"Help files", nullptr);        // Display 3
//   help->SetExpanded(false);                                                      // Display 4
//   package->Commit();
//
// Display numbers: odd shows a feature expanded, even collapsed, 0 hidden;
// a new feature takes the package's next even number minus one. Removing a
// feature deletes its object and those of its subtree; the table rows stay.
// Components are listed by key; the first feature to load or add one links
// it (the component writes the FeatureComponents rows). Errors are
// Msi::Error: 110 no key could be generated, 21 a child under a key already
// taken, 31 a component listed already, 30 one that is not listed, 5
// attributes that are not a number.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "msi/core/msi_iterator.h"
#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiAssemblyComponent;
class IMsiComponent;
class IMsiDirectory;
class IMsiDirectoryComponent;
class IMsiFileComponent;
class IMsiODBCComponent;
class IMsiRegistryComponent;
class MsiComponent;
class MsiDirectory;
class MsiFeature;
class MsiFileComponent;
class MsiRegistryComponent;
// Shortcut rows.
class IMsiAdvertisedShortcut;

class IMsiFeature : public IMsiObject {
 public:
  // A new file component in this feature's directory, with a new File row
  // as its key path: attached, linked to this feature, listed and
  // registered.
  virtual MsiFileComponent* AddFileComponent(const std::u16string& component_id) = 0;
  // The same with a new Registry row as the key path.
  virtual MsiRegistryComponent* AddRegistryComponent(const std::u16string& component_id) = 0;
  // Looks the component up in the package by name, adds it to this
  // feature's list and links it here; Msi::Error 31 if it is on the list
  // already. Unknown to the package: no change.
  virtual void AddComponent(IMsiComponent* component) = 0;
  // Drops the component from the list (Msi::Error 30 when it is not
  // listed); the component keeps its link to this feature.
  virtual void RemoveComponent(IMsiComponent* component) = 0;
  // A new child feature, attached, listed, parented to this feature and
  // registered; a null directory takes this feature's.
  virtual MsiFeature* AddChild(const std::u16string& name, const std::u16string& title, IMsiDirectory* directory) = 0;
  // A root leaves the package's features (Msi::Error 20 when the package
  // does not list it); a child leaves its parent. Either way the feature
  // and its subtree are deleted. A parent key that finds nothing does
  // nothing.
  virtual void Remove() = 0;
  virtual const std::u16string& Feature() = 0;
  virtual const std::u16string& Title() = 0;
  virtual const std::u16string& Description() = 0;
  // "0" for a hidden feature with a display number.
  virtual std::u16string Display() = 0;
  virtual const std::u16string& Level() = 0;
  // The six attribute bits of the row.
  virtual std::int32_t Attributes() = 0;
  virtual MsiFeature* Parent() = 0;
  virtual MsiDirectory* Directory() = 0;
  virtual bool IsExpanded() = 0;
  virtual bool IsVisible() = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual void SetDescription(const std::u16string& description) = 0;
  virtual void SetLevel(const std::u16string& level) = 0;
  virtual void SetAttributes(std::int32_t attributes) = 0;
  virtual void SetParent(IMsiFeature* parent) = 0;
  virtual void SetDirectory(IMsiDirectory* directory) = 0;
  // Moves the display number to the odd (expanded) or even (collapsed)
  // neighbour; nothing when the flag does not change.
  virtual void SetExpanded(bool expanded) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiComponent>> Components() = 0;
  // The listed components of one kind each.
  virtual std::unique_ptr<IMsiIterator<IMsiFileComponent>> FileComponents() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiRegistryComponent>> RegistryComponents() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiODBCComponent>> ODBCComponents() = 0;
  // Only those whose directory the package finds.
  virtual std::unique_ptr<IMsiIterator<IMsiDirectoryComponent>> DirectoryComponents() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiAssemblyComponent>> AssemblyComponents() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiFeature>> Features() = 0;
  // The first listed component whose key is the name exactly; null when none.
  virtual MsiComponent* FindComponent(const std::u16string& name) = 0;
  // Case-sensitive search of the children by title; the first match, or null.
  virtual MsiFeature* FindChild(const std::u16string& title) = 0;

  // Shortcut rows: the shortcuts whose Target is this feature, read on
  // first use.
  virtual std::unique_ptr<IMsiIterator<IMsiAdvertisedShortcut>> AdvertisedShortcuts() = 0;

  // COM class rows: the Class, Extension and TypeLib rows whose Feature_ is
  // this feature, each list read on first use and kept.
  virtual std::unique_ptr<IMsiIterator<IMsiClass>> Classes() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiExtension>> Extensions() = 0;
  virtual std::unique_ptr<IMsiIterator<IMsiTypeLib>> TypeLibs() = 0;
};

template <>
struct RowTraits<MsiFeature> : RowTraitsBase<MsiFeature> {
  using Description = FeatureTableDescription;
  using Interface = IMsiFeature;
  static constexpr RowLayout kLayout{8, ColumnSet({0}), KeyPolicy::Column, ColumnSet({4, 5, 7})};
};

class MsiFeature : public TextRow<MsiFeature> {
 public:
  enum Column {
    kFeature = 0,
    kParent = 1,
    kTitle = 2,
    kDescription = 3,
    kDisplay = 4,
    kLevel = 5,
    kDirectory = 6,
    kAttributes = 7,
  };

  // For a package: a generated key, every text empty, visible and expanded.
  explicit MsiFeature(MsiPackage* package);
  // For a package, from a table row (its key kept), not registered.
  MsiFeature(MsiPackage* package, MsiRow& row);
  // A new feature to author: level 100, attributes 8, the package's next
  // expanded display number; not registered (its creator registers it).
  // An empty name gets a generated key.
  MsiFeature(MsiPackage* package, const std::u16string& name, const std::u16string& title, IMsiDirectory* directory);

  MsiFileComponent* AddFileComponent(const std::u16string& component_id) override;
  MsiRegistryComponent* AddRegistryComponent(const std::u16string& component_id) override;
  void AddComponent(IMsiComponent* component) override;
  void RemoveComponent(IMsiComponent* component) override;
  MsiFeature* AddChild(const std::u16string& name, const std::u16string& title, IMsiDirectory* directory) override;
  void Remove() override;
  const std::u16string& Feature() override { return Text(kFeature); }
  const std::u16string& Title() override { return Text(kTitle); }
  const std::u16string& Description() override { return Text(kDescription); }
  std::u16string Display() override;
  const std::u16string& Level() override { return Text(kLevel); }
  std::int32_t Attributes() override;
  MsiFeature* Parent() override { return Related<MsiFeature>(kParent); }
  MsiDirectory* Directory() override;
  bool IsExpanded() override { return expanded_; }
  bool IsVisible() override { return visible_; }
  void SetTitle(const std::u16string& title) override { SetText(kTitle, title); }
  void SetDescription(const std::u16string& description) override { SetText(kDescription, description); }
  void SetLevel(const std::u16string& level) override { SetText(kLevel, level); }
  void SetAttributes(std::int32_t attributes) override;
  void SetParent(IMsiFeature* parent) override;
  void SetDirectory(IMsiDirectory* directory) override;
  void SetExpanded(bool expanded) override;
  void SetVisible(bool visible) override;
  std::unique_ptr<IMsiIterator<IMsiComponent>> Components() override;
  std::unique_ptr<IMsiIterator<IMsiFileComponent>> FileComponents() override;
  std::unique_ptr<IMsiIterator<IMsiRegistryComponent>> RegistryComponents() override;
  std::unique_ptr<IMsiIterator<IMsiODBCComponent>> ODBCComponents() override;
  std::unique_ptr<IMsiIterator<IMsiDirectoryComponent>> DirectoryComponents() override;
  std::unique_ptr<IMsiIterator<IMsiAssemblyComponent>> AssemblyComponents() override;
  std::unique_ptr<IMsiIterator<IMsiFeature>> Features() override;
  MsiComponent* FindComponent(const std::u16string& name) override;
  MsiFeature* FindChild(const std::u16string& title) override;

  // Deletes `child` and everything under it; no-op unless it is a child of
  // this feature.
  void RemoveChild(MsiFeature* child);
  // RemoveChild for each child, front to back.
  void RemoveChildren();
  const std::vector<std::u16string>& Children() const { return children_; }
  const std::vector<std::u16string>& ComponentKeys() const { return components_; }

  void WriteRow(MsiRow& row) override;
  // Loads the child features, each with its own subtree, then the
  // components.
  void OnLoaded() override;
  // Saves the subtree of child features with the same flag.
  void OnSaved(bool write_now) override;

 private:
  void RemoveChildKey(const std::u16string& key);
  void LoadComponents();
  // A new row of R for the package as the key path of a new component of
  // kind C in this feature: attached, linked, listed and registered.
  template <class R, class C>
  C* AddKeyPathComponent(const std::u16string& component_id);
  // The feature's directory key when the package finds that directory.
  std::u16string FoundDirectoryKey();

  bool visible_ = true;
  bool expanded_ = true;
  std::vector<std::u16string> components_;
  std::vector<std::u16string> children_;

  // Shortcut rows.
 public:
  std::unique_ptr<IMsiIterator<IMsiAdvertisedShortcut>> AdvertisedShortcuts() override;

 protected:
  virtual void LoadAdvertisedShortcuts(std::vector<std::u16string>& keys);

 private:
  LazyKeyList advertised_shortcuts_;

  // COM class rows.
 public:
  std::unique_ptr<IMsiIterator<IMsiClass>> Classes() override;
  std::unique_ptr<IMsiIterator<IMsiExtension>> Extensions() override;
  std::unique_ptr<IMsiIterator<IMsiTypeLib>> TypeLibs() override;

 protected:
  virtual void LoadClasses(std::vector<std::u16string>& keys);
  virtual void LoadExtensions(std::vector<std::u16string>& keys);
  virtual void LoadTypeLibs(std::vector<std::u16string>& keys);

 private:
  LazyKeyList classes_;
  LazyKeyList extensions_;
  LazyKeyList type_libs_;
};

// A row read from the table brings its key: none is generated for it.
template <>
std::unique_ptr<MsiFeature> LoadRowObject<MsiFeature>(MsiRow& row, MsiPackage* package);

}  // namespace Msi
