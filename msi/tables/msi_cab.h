// The Media row: one cabinet of the package's files, keyed by its disk id.
//
//   for (const std::u16string& key : package->MediaKeys()) {
//     Msi::MsiCab* cab = package->GetCab(key);
//     use(cab->Name(), cab->LastSequence());   // "#data1.cab", 12
//   }
//
// A cabinet read from its row starts as "data1.cab" with the package's
// directive file name before the row fills it in; the Cabinet column is kept
// as it stands ("#" in front names a stream in the package). The columns
// DiskPrompt, VolumeLabel and Source are carried as the row holds them:
// the cabinet has no use for them, but a row written back (a new
// LastSequence) must not lose them.
//
// Saving a cabinet the package added, or one given files, builds its file:
// the files' source paths go into a directive file in the current folder,
// makecab.exe packs them in the order they were added, and the cabinet
// stays beside the package, or goes into the package's _Streams under its
// name. A cabinet read from its row that holds files already is not given
// more: rebuilding it from the new ones would lose those it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class MsiFile;

class IMsiCab : public IMsiObject {
 public:
  // Drops the cabinet from its package's media list and deletes it
  // (Msi::Error 91 when it is not listed); the Media row stays.
  virtual void Remove() = 0;
  virtual const std::u16string& DiskId() = 0;
  // Whether the cabinet stays a file beside the package (the default) or
  // goes into it as a stream, named "#" and the name in the Media row.
  virtual bool IsExternal() = 0;
  virtual void SetExternal(bool external) = 0;

  // File numbering.
  // Lists the file in the cabinet, makes it vital and compressed and names
  // this cabinet as its cabinet (Msi::Error code 92 when it is listed).
  virtual void AddFile(MsiFile& file) = 0;
};

class MsiCab;

template <>
struct RowTraits<MsiCab> : RowTraitsBase<MsiCab> {
  using Description = MediaTableDescription;
  using Interface = IMsiCab;
  static constexpr RowLayout kLayout{6, ColumnSet({0}), KeyPolicy::Column, ColumnSet({0, 1})};
};

class MsiCab : public TextRow<MsiCab> {
 public:
  enum Column { kDiskId = 0, kLastSequence = 1, kCabinet = 3 };

  // The name every cabinet starts with, and the directive file every
  // cabinet of a package is built from (relative: in the current folder).
  static constexpr const char16_t* kDefaultName = u"data1.cab";
  static constexpr const char16_t* kDirectiveFile = u"~_tmp_ddf_file_name.ddf";

  MsiCab(MsiPackage* package, const std::u16string& name, const std::u16string& directive_file);
  // A new cabinet of the disk: built from its files by every save.
  MsiCab(MsiPackage* package, const std::u16string& disk_id, const std::u16string& name,
         const std::u16string& directive_file);

  void Remove() override;
  const std::u16string& DiskId() override { return Text(kDiskId); }
  bool IsExternal() override { return external_; }
  void SetExternal(bool external) override { external_ = external; }
  // The cabinet's file name as the row holds it.
  const std::u16string& Name() const { return Text(kCabinet); }
  // The LastSequence column; a non-numeric text raises Msi::Error 5.
  std::int32_t LastSequence() const { return Integer(kLastSequence); }
  const std::u16string& DirectiveFile() const { return directive_file_; }

  // The shared columns, with LastSequence checked as a number.
  void ReadRow(MsiRow& row) override;
  // The shared columns; Cabinet is "#" and the name for a cabinet that is
  // not external.
  void WriteRow(MsiRow& row) override;
  // Builds the cabinet (see above). Msi::Error 90 when the directive file
  // cannot be made or cannot hold a path, Msi::DbError 1200 when makecab.exe
  // cannot be started, Msi::Error 94 when it makes no cabinet, 93 when the
  // cabinet cannot go into the package.
  void OnSaved(bool write_now) override;

 private:
  std::u16string directive_file_;
  bool external_ = true;
  // Made by the package's AddCab, not read from a row.
  bool added_ = false;

  void Build();
  void WriteDirectives();
  void RunCabinetMaker();
  void Embed(const std::u16string& name, const std::u16string& path);

  // File numbering.
 public:
  void AddFile(MsiFile& file) override;
  // Numbers the listed files after the greater of start and the
  // LastSequence its row had when read (0 for a new cabinet), so files the
  // row covers keep their numbers, in the order they were added; returns
  // the last number given (that greater number when there are none). It
  // becomes the cabinet's LastSequence, registered when it changes, unless
  // the cabinet has no files and is not registered: a cabinet read from its
  // row and given no files keeps its row as it was.
  std::int32_t NumberFiles(std::int32_t start);
  // The LastSequence of the row as read; 0 for a new cabinet.
  std::int32_t ReadLastSequence() const { return read_last_sequence_; }
  // The keys of the files added, in that order.
  const std::vector<std::u16string>& FileKeys() const { return file_keys_; }

 private:
  std::vector<std::u16string> file_keys_;
  std::int32_t read_last_sequence_ = 0;
};

// A Media row becomes a cabinet with the default name before the row is read.
template <>
std::unique_ptr<MsiCab> LoadRowObject<MsiCab>(MsiRow& row, MsiPackage* package);

}  // namespace Msi
