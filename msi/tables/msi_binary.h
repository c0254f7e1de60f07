// The Binary row: a named stream of the package, and its kind that carries a
// custom-action library the package adds.
//
//   Msi::IMsiDll* dll = package->AddBinary(u"C:\\build\\actions.dll");   // a generated name
//   package->Commit();   // the row, with the file's bytes as its Data stream
//   Msi::MsiBinary* lib = package->GetBinary(u"ActionsLib");   // a row of the package
//
// The object never holds the stream's bytes; Data of a loaded row is empty.
// Data is the path of a file to copy into the stream, and that copy is made
// only if a file was set (constructor or SetData) after the last save. A
// second commit therefore does not re-read a file that may since have
// changed or been deleted. SetData and SetName do not register the row.
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiBinary : public IMsiObject {
 public:
  virtual const std::u16string& Name() = 0;
  // The file whose bytes the next save writes as the stream, or empty.
  virtual const std::u16string& Data() = 0;
  virtual void SetData(const std::u16string& path) = 0;
};

class IMsiDll : public virtual IMsiBinary {};

class MsiBinary;
class MsiDll;

template <>
struct RowTraits<MsiBinary> : RowTraitsBase<MsiBinary> {
  using Description = BinaryTableDescription;
  using Interface = IMsiBinary;
  static constexpr RowLayout kLayout{2, ColumnSet({0}), KeyPolicy::Column, 0, ColumnSet({1})};
};

template <>
struct RowTraits<MsiDll> : RowTraits<MsiBinary> {
  using Interface = IMsiDll;
};

class MsiBinary : public TextRow<MsiBinary> {
 public:
  enum Column { kName = 0, kData = 1 };

  // Empty name and data; used when rows are read from the table.
  explicit MsiBinary(MsiPackage* package);
  // A new row of a generated name ("_" and a packed GUID) whose stream is
  // the file's bytes; Msi::Error code 110 when no name can be made.
  MsiBinary(MsiPackage* package, const std::u16string& data_path);

  const std::u16string& Name() override { return Text(kName); }
  const std::u16string& Data() override { return Text(kData); }
  void SetData(const std::u16string& path) override;
  virtual void SetName(const std::u16string& name) { AssignText(kName, name); }

  void WriteRow(MsiRow& row) override;
  void OnSaved(bool write_now) override;

 private:
  // Data names a file not yet written as the stream.
  bool new_source_ = false;
};

class MsiDll : public MsiBinary, public IMsiDll {
 public:
  MsiDll(MsiPackage* package, const std::u16string& data_path) : MsiBinary(package, data_path) {}
};

}  // namespace Msi
