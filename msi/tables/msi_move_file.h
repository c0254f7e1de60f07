// The MoveFile row: files that a component moves or copies when it installs.
//
//   Msi::MsiMoveFile* move = package->GetMoveFile(u"OldLogs");
//   move->SetOptions(1);   // move rather than copy; written by the next commit
//   use(move->SourceFolder(), move->DestFolder());
#pragma once

#include <cstdint>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiComponent;
class MsiComponent;

class IMsiMoveFile : public IMsiObject {
 public:
  virtual const std::u16string& FileKey() = 0;
  // The component Component_ names, or null.
  virtual MsiComponent* Component() = 0;
  virtual const MsiComponent* Component() const = 0;
  virtual const std::u16string& SourceName() = 0;
  virtual const std::u16string& DestName() = 0;
  // The folders the columns name, resolved as an ini file's DirProperty.
  virtual std::u16string SourceFolder() = 0;
  virtual std::u16string DestFolder() = 0;
  // 0 (copy) or 1 (move): the texts "0" and "1" exactly; anything else
  // raises Msi::Error 121.
  virtual std::int32_t Options() = 0;
  // Setters register the row.
  virtual void SetFileKey(const std::u16string& key) = 0;
  virtual void SetComponent(IMsiComponent* component) = 0;
  virtual void SetSourceName(const std::u16string& name) = 0;
  virtual void SetDestName(const std::u16string& name) = 0;
  virtual void SetSourceFolder(const std::u16string& folder) = 0;
  virtual void SetDestFolder(const std::u16string& folder) = 0;
  // 0 or 1; another number leaves the column as it is (and still registers).
  virtual void SetOptions(std::int32_t options) = 0;
};

class MsiMoveFile;

template <>
struct RowTraits<MsiMoveFile> : RowTraitsBase<MsiMoveFile> {
  using Description = MoveFileTableDescription;
  using Interface = IMsiMoveFile;
  static constexpr RowLayout kLayout{7, ColumnSet({0}), KeyPolicy::Column, ColumnSet({6})};
};

class MsiMoveFile : public TextRow<MsiMoveFile> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kFileKey = 0,
    kComponent = 1,
    kSourceName = 2,
    kDestName = 3,
    kSourceFolder = 4,
    kDestFolder = 5,
    kOptions = 6,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiMoveFile(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& FileKey() override { return Text(kFileKey); }
  MsiComponent* Component() override;
  const MsiComponent* Component() const override;
  const std::u16string& SourceName() override { return Text(kSourceName); }
  const std::u16string& DestName() override { return Text(kDestName); }
  std::u16string SourceFolder() override;
  std::u16string DestFolder() override;
  std::int32_t Options() override;
  void SetFileKey(const std::u16string& key) override { SetText(kFileKey, key); }
  void SetComponent(IMsiComponent* component) override;
  void SetSourceName(const std::u16string& name) override { SetText(kSourceName, name); }
  void SetDestName(const std::u16string& name) override { SetText(kDestName, name); }
  void SetSourceFolder(const std::u16string& folder) override { SetText(kSourceFolder, folder); }
  void SetDestFolder(const std::u16string& folder) override { SetText(kDestFolder, folder); }
  void SetOptions(std::int32_t options) override;
};

}  // namespace Msi
