// The Directory row: a folder of the installation tree. It knows its
// parent, its target and source names (from DefaultDir) and the children
// added to it, and builds its paths by joining names up the tree.
//
//   Msi::MsiDirectory* root = package->CreateRootDirectory();      // TARGETDIR, "SourceDir"
//   Msi::MsiDirectory* app = root->AddChild(u"APPDIR");             // registered for the next save
//   app->SetSourceName(u"Program Files");
//   app->TargetPath();                                              // composed from the names
//
// DefaultDir is "target" or "target:source", each part a name or
// "SHORT|long". Only the long names are kept; short names are regenerated
// when the row is written ("SourceDir" and "." are written unchanged). Removing a
// directory deletes its object and those of its cached subtree; the table
// rows stay. Errors are Msi::Error: 110 no key could be generated, 60 a
// directory that is not a child, 61 a child under a key already cached.
#pragma once

#include <string>
#include <vector>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class MsiDirectory;

class IMsiDirectory : public IMsiObject {
 public:
  // A new child directory keyed by the name (a generated key when it is
  // empty), attached, listed among the children and registered.
  virtual MsiDirectory* AddChild(const std::u16string& name) = 0;
  virtual MsiDirectory* AddChild() = 0;
  // Detaches from the parent's child list (Msi::Error 60 if the parent does
  // not have it) or, for a root, from the package, and deletes this object.
  // If the parent key resolves to no directory, nothing happens.
  virtual void Remove() = 0;
  virtual void SetSourceName(const std::u16string& name) = 0;
  virtual const std::u16string& Directory() = 0;
  virtual MsiDirectory* Parent() = 0;
  virtual const std::u16string& SourceName() = 0;
  virtual const std::u16string& TargetName() = 0;
  virtual std::u16string SourcePath() = 0;
  // The short form of the path from the system; empty when it has none.
  virtual std::u16string ShortSourcePath() = 0;
  virtual std::u16string TargetPath() = 0;
  virtual std::u16string ShortTargetPath() = 0;
  // The first child whose key is the name exactly; null when none.
  virtual MsiDirectory* FindChild(const std::u16string& name) = 0;
};

template <>
struct RowTraits<MsiDirectory> : RowTraitsBase<MsiDirectory> {
  using Description = DirectoryTableDescription;
  using Interface = IMsiDirectory;
  static constexpr RowLayout kLayout{3, ColumnSet({0}), KeyPolicy::Column};
};

// The folders every authored package gets under its root, in this order.
const std::vector<std::u16string>& StandardFolderIds();

class MsiDirectory : public TextRow<MsiDirectory> {
 public:
  enum Column { kDirectory = 0, kParent = 1, kDefaultDir = 2 };

  // For a package: a generated key, no names, no parent.
  explicit MsiDirectory(MsiPackage* package);
  // For a package, from a table row (its key kept), not registered.
  MsiDirectory(MsiPackage* package, MsiRow& row);
  // The key given; an empty one is generated.
  MsiDirectory(MsiPackage* package, const std::u16string& key);
  // The same, with the name as both source and target name.
  MsiDirectory(MsiPackage* package, const std::u16string& key, const std::u16string& name);
  // Deletes the cached objects of the children (and so of the subtree),
  // unless the package is ending and its map is gone.
  ~MsiDirectory() override;

  MsiDirectory* AddChild(const std::u16string& name) override;
  MsiDirectory* AddChild() override;
  void Remove() override;
  void SetSourceName(const std::u16string& name) override;
  const std::u16string& Directory() override { return Text(kDirectory); }
  MsiDirectory* Parent() override { return Related<MsiDirectory>(kParent); }
  const std::u16string& SourceName() override { return source_name_; }
  const std::u16string& TargetName() override { return target_name_; }
  std::u16string SourcePath() override { return ComposePath(&MsiDirectory::source_name_); }
  std::u16string ShortSourcePath() override;
  // Composed from the target names: the layer has no install sessions, so
  // no installer handle can resolve it instead.
  std::u16string TargetPath() override { return ComposePath(&MsiDirectory::target_name_); }
  std::u16string ShortTargetPath() override;
  MsiDirectory* FindChild(const std::u16string& name) override;

  // Drops the child's key and deletes its object (Msi::Error 60 when it is
  // not a child).
  void RemoveChild(MsiDirectory* child);
  const std::vector<std::u16string>& Children() const { return children_; }

  // The DefaultDir texts: parsing keeps the long form of each non-empty part;
  // composing writes "SHORT|long" parts, joined by ":" when they differ.
  static void ParseDefaultDir(const std::u16string& text, std::u16string& target, std::u16string& source);
  static std::u16string ComposeDefaultDir(const std::u16string& target, const std::u16string& source);

  void ReadRow(MsiRow& row) override;
  void WriteRow(MsiRow& row) override;
  // Saves the subtree of children with the same flag.
  void OnSaved(bool write_now) override;

 private:
  std::u16string ComposePath(std::u16string MsiDirectory::*name);

  std::u16string source_name_;
  std::u16string target_name_;
  std::vector<std::u16string> children_;
};

// The key of a directory; the empty text for none (an unset Directory_).
inline std::u16string KeyOf(IMsiDirectory* directory) {
  return directory != nullptr ? directory->Directory() : std::u16string();
}

// A row read from the table brings its key: none is generated for it.
template <>
std::unique_ptr<MsiDirectory> LoadRowObject<MsiDirectory>(MsiRow& row, MsiPackage* package);

}  // namespace Msi
