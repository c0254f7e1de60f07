// The Media row.
#include "msi/tables/msi_cab.h"
#include "msi/tables/internal/table_codes.h"

#include <algorithm>

#include "msi/core/error.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_file.h"

namespace Msi {

MsiCab::MsiCab(MsiPackage* package, const std::u16string& name, const std::u16string& directive_file)
    : TextRow(package), directive_file_(directive_file) {
  AssignText(kCabinet, name);
}

MsiCab::MsiCab(MsiPackage* package, const std::u16string& disk_id, const std::u16string& name,
               const std::u16string& directive_file)
    : MsiCab(package, name, directive_file) {
  AssignText(kDiskId, disk_id);
  AssignText(kLastSequence, u"0");
}

void MsiCab::Remove() { Package()->RemoveCab(*this); }

void MsiCab::WriteRow(MsiRow& row) {
  TextRow::WriteRow(row);
  if (!external_) RowField<Description>(row, kCabinet) = u"#" + Name();
}

void MsiCab::ReadRow(MsiRow& row) {
  TextRow::ReadRow(row);
  read_last_sequence_ = StringToInt(Text(kLastSequence));
}

template <>
std::unique_ptr<MsiCab> LoadRowObject<MsiCab>(MsiRow& row, MsiPackage* package) {
  auto cab = std::make_unique<MsiCab>(package, MsiCab::kDefaultName, MsiCab::kDirectiveFile);
  cab->ReadRow(row);
  return cab;
}

void MsiCab::AddFile(MsiFile& file) {
  const std::u16string key = file.File();
  if (std::find(file_keys_.begin(), file_keys_.end(), key) != file_keys_.end()) {
    throw Error(0x67AA3A2F00000101, kCodeFileListed);
  }
  file_keys_.push_back(key);
  file.SetAttributes(IMsiFile::kVital | IMsiFile::kCompressed);
  file.SetCabinet(*this);
}

std::int32_t MsiCab::NumberFiles(std::int32_t start) {
  // The files the row already covers keep their numbers: new ones follow.
  std::int32_t last = std::max(start, read_last_sequence_);
  for (const std::u16string& key : file_keys_) {
    // A file the package no longer has takes no number.
    MsiFile* file = Package()->GetFile(key);
    if (file == nullptr) continue;
    ++last;
    file->SetSequence(IntToString(last, 10));
  }
  if (file_keys_.empty() && !IsRegistered()) return last;
  const std::u16string text = IntToString(last, 10);
  if (Text(kLastSequence) != text) SetText(kLastSequence, text);
  return last;
}

}  // namespace Msi
