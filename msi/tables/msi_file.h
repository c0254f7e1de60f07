// The File row: a file the package installs, with its component, short and
// long names, size, version, language, attributes, sequence, and its
// MsiFileHash entry.
//
//   Msi::MsiFile* file = package->GetFile(u"readme");
//   file->LongName();              // "Read me.txt" of "README~1.TXT|Read me.txt"
//   file->SetSourcePath(u"C:\\src\\Read me.txt");
//   package->Commit();             // size, version and hash taken from the source
//
// A new file for a package is registered from the start (setting its
// attributes to vital does that), so the next save writes it; a file loaded
// from the table stays unregistered until it is changed. On write, size,
// version and hash are taken from the source file again: with a version
// resource the file gets that version and no MsiFileHash row, without one it
// gets the installer's file hash in a MsiFileHash row. A Version that names another File
// row (a companion file) is kept as it stands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiComponent;
// Shortcut and DuplicateFile rows.
class IMsiAdvertisedShortcut;
class IMsiFeature;
class IMsiFileShortcut;
class IMsiShortcut;

class IMsiFile : public IMsiObject {
 public:
  // Interface attribute flags; each stands for one bit of the Attributes column.
  enum Flags : std::uint32_t {
    kReadOnly = 0x01,
    kHidden = 0x02,
    kSystem = 0x04,
    kVital = 0x08,
    kChecksum = 0x10,
    kPatchAdded = 0x20,
    kNonCompressed = 0x40,
    kCompressed = 0x80,
  };

  // The component's directory source path, "\" and the long name; empty
  // without a component.
  virtual std::u16string RelativeSourcePath() = 0;
  // The explicitly set source path, else the package's folder followed by
  // the relative source path.
  virtual std::u16string SourcePath() = 0;
  // The explicit source path as it stands, else the source path in its
  // short form where the system gives one.
  virtual std::u16string ShortSourcePath() = 0;
  // The component's target path and the long name; empty without a
  // component.
  virtual std::u16string TargetPath() = 0;
  // The same in its short form where the system gives one.
  virtual std::u16string ShortTargetPath() = 0;
  virtual const std::u16string& File() = 0;
  // The name after the first "|", or the whole name.
  virtual std::u16string LongName() = 0;
  // The name before the first "|"; else the whole name when it is an 8.3
  // name (as stored), or its generated 8.3 form (upper case).
  virtual std::u16string ShortName() = 0;
  // The leading digits of the size text; 0 when there are none.
  virtual std::int64_t FileSize() = 0;
  virtual const std::u16string& Version() = 0;
  virtual const std::u16string& Language() = 0;
  virtual const std::u16string& Sequence() = 0;
  // False (outputs untouched) when the file has no hash; else the four
  // parts into the outputs given.
  virtual bool GetHash(std::u16string* part1, std::u16string* part2, std::u16string* part3,
                       std::u16string* part4) = 0;
  // The Attributes column as interface flags; a non-numeric text raises
  // Msi::Error 5.
  virtual std::uint32_t Attributes() = 0;
  virtual IMsiComponent* Component() = 0;
  // The file whose key is this file's Version text; null when none.
  virtual IMsiFile* CompanionFile() = 0;
  // A name holding "|" is kept as it stands; otherwise the 8.3 form, "|"
  // and the name.
  virtual void SetFileName(const std::u16string& name) = 0;
  virtual void SetAttributes(std::uint32_t flags) = 0;
  virtual void SetSourcePath(const std::u16string& path) = 0;
  virtual const std::u16string& ExplicitSourcePath() = 0;

  // Shortcut and DuplicateFile rows.
  // The file's shortcut: made, attached, registered and kept as the file's
  // (Msi::Error code 62 when the file has one, or its component is not
  // found).
  virtual IMsiFileShortcut* CreateShortcut() = 0;
  // The same for a shortcut that advertises the feature (Msi::Error code 62
  // also when the file names no component or the feature does not list it).
  virtual IMsiAdvertisedShortcut* CreateAdvertisedShortcut(IMsiFeature* feature) = 0;
  // Deletes the package's object of the file's shortcut and forgets it; a
  // Shortcut row stays in the database.
  virtual void DeleteShortcut() = 0;
  // The file's shortcut, or null.
  virtual IMsiShortcut* Shortcut() = 0;
  // The DuplicateFile rows of the file, read on first use.
  virtual std::unique_ptr<IMsiIterator<IMsiDuplicateFile>> DuplicateFiles() = 0;
};

class MsiFile;
class MsiComponent;

template <>
struct RowTraits<MsiFile> : RowTraitsBase<MsiFile> {
  using Description = FileTableDescription;
  using Interface = IMsiFile;
  static constexpr RowLayout kLayout{8, ColumnSet({0}), KeyPolicy::Column, ColumnSet({3, 6, 7})};
};

class MsiFile : public TextRow<MsiFile> {
 public:
  enum Column {
    kFile = 0,
    kComponent = 1,
    kFileName = 2,
    kFileSize = 3,
    kVersion = 4,
    kLanguage = 5,
    kAttributes = 6,
    kSequence = 7,
  };

  // A prototype outside any package, to read table rows.
  MsiFile();
  // For a package: a generated key, the package's language (none while it
  // has none) and the vital flag, registered.
  explicit MsiFile(MsiPackage* package);
  // For a package, from a table row: its key and columns, not registered.
  MsiFile(MsiPackage* package, MsiRow& row);

  // IMsiFile.
  std::u16string RelativeSourcePath() override;
  std::u16string SourcePath() override;
  std::u16string ShortSourcePath() override;
  std::u16string TargetPath() override;
  std::u16string ShortTargetPath() override;
  const std::u16string& File() override { return Text(kFile); }
  std::u16string LongName() override;
  std::u16string ShortName() override;
  std::int64_t FileSize() override;
  const std::u16string& Version() override { return Text(kVersion); }
  const std::u16string& Language() override { return Text(kLanguage); }
  const std::u16string& Sequence() override { return Text(kSequence); }
  bool GetHash(std::u16string* part1, std::u16string* part2, std::u16string* part3, std::u16string* part4) override;
  std::uint32_t Attributes() override;
  IMsiComponent* Component() override;
  IMsiFile* CompanionFile() override;
  void SetFileName(const std::u16string& name) override;
  void SetAttributes(std::uint32_t flags) override;
  void SetSourcePath(const std::u16string& path) override;
  const std::u16string& ExplicitSourcePath() override { return source_path_; }

  // Numbering by the cabinet builder.
  void SetSequence(const std::u16string& sequence) { SetText(kSequence, sequence); }
  // Names the file's component (Msi::Error code 62 when it names one already).
  void SetComponent(MsiComponent& component);
  // Assigns the Language text and registers the file.
  void SetLanguage(const std::u16string& language) { SetText(kLanguage, language); }

  // Storable: before writing, size, version and hash are read again from
  // the source; the hash row is read on load and written on save.
  void WriteRow(MsiRow& row) override;
  void OnLoaded() override;
  void OnSaved(bool write_now) override;

 private:
  void Refresh();

  std::u16string hash_[4];
  std::u16string source_path_;

  // Cabinets.
 public:
  // Records the cabinet's disk id as the file's cabinet and registers.
  void SetCabinet(MsiCab& cabinet);
  // The disk id of the cabinet the file was added to; empty when none.
  const std::u16string& Cabinet() const { return cabinet_; }

 private:
  std::u16string cabinet_;

  // Shortcut and DuplicateFile rows.
 public:
  // The file's shortcut object dies with the file while the package's
  // shortcuts are still there.
  ~MsiFile() override;
  IMsiFileShortcut* CreateShortcut() override;
  IMsiAdvertisedShortcut* CreateAdvertisedShortcut(IMsiFeature* feature) override;
  void DeleteShortcut() override;
  IMsiShortcut* Shortcut() override;
  std::unique_ptr<IMsiIterator<IMsiDuplicateFile>> DuplicateFiles() override;

 private:
  // Attaches the new shortcut and keeps its key as the file's.
  template <class S>
  S* AdoptShortcut(std::unique_ptr<S> shortcut);

  std::u16string shortcut_;
  LazyKeyList duplicates_;
};

// A file read from the table is clean (written back only when changed) and
// keeps the row's key.
template <>
std::unique_ptr<MsiFile> LoadRowObject<MsiFile>(MsiRow& row, MsiPackage* package);

}  // namespace Msi
