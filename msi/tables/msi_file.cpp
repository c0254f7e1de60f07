// The File row: names, attribute flags, the refresh from the source file and
// the MsiFileHash row.
#include "msi/tables/internal/flag_bits.h"
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_file.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/unicode_layer.h"
#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_recordset.h"
#include "msi/core/msi_statement.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_cab.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
// Shortcut and DuplicateFile rows.
#include "msi/tables/msi_duplicate_file.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_shortcut.h"
#include "platform/base/digit_run.h"
#include "platform/base/le.h"
#include "platform/msi/msi.h"
#include "platform/win32/modules/win32.h"

namespace Msi {

namespace {

// Interface flag and the Attributes bit it stands for.
constexpr FlagBit<std::uint32_t> kFileFlagBits[] = {
    {IMsiFile::kReadOnly, 0x1},         {IMsiFile::kHidden, 0x2},         {IMsiFile::kSystem, 0x4},
    {IMsiFile::kVital, 0x200},          {IMsiFile::kChecksum, 0x400},     {IMsiFile::kPatchAdded, 0x1000},
    {IMsiFile::kNonCompressed, 0x2000}, {IMsiFile::kCompressed, 0x4000},
};

// The size column is a signed 32-bit integer.
constexpr std::uint64_t kLargestSize = 0x7FFFFFFF;

std::u16string Decimal(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// "a.b.c.d" of the fixed block's file version; empty when the file has no
// version resource.
std::u16string FileVersionOf(const std::u16string& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return {};
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &value, &length) || value == nullptr || length < 16) return {};
  const auto* fixed = static_cast<const std::uint8_t*>(value);
  std::uint32_t most = platform::GetLe32(fixed + 8);
  std::uint32_t least = platform::GetLe32(fixed + 12);
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The system's short form of a path (in 260 characters), else the path.
std::u16string ShortFormOr(const std::u16string& path) {
  WCHAR buffer[MAX_PATH] = {};
  DWORD length = Windows::GetLayer()->GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return path;
  return std::u16string(buffer, length);
}

// A folder and a name with one separator between them; the name alone
// without a folder.
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  if (folder.back() == u'\\' || folder.back() == u'/') return folder + name;
  return folder + u"\\" + name;
}

}  // namespace

MsiFile::MsiFile() : TextRow(nullptr) {}

MsiFile::MsiFile(MsiPackage* package) : TextRow(package) {
  std::u16string key;
  if (!CreateIdentifier(key)) throw Error(0x4F1A7C3100000101, kCodeNoIdentifier);
  AssignText(kFile, key);
  // A new file speaks the package's language, when the package has one.
  if (package != nullptr && package->Language() != 0xFFFF) AssignText(kLanguage, IntToString(package->Language(), 10));
  SetAttributes(kVital);
}

MsiFile::MsiFile(MsiPackage* package, MsiRow& row) : TextRow(package) { ReadRow(row); }

template <>
std::unique_ptr<MsiFile> LoadRowObject<MsiFile>(MsiRow& row, MsiPackage* package) {
  // The row brings its key: a generated one would only be thrown away.
  return std::make_unique<MsiFile>(package, row);
}

std::u16string MsiFile::RelativeSourcePath() {
  IMsiComponent* component = Component();
  if (component == nullptr) return {};
  MsiDirectory* directory = component->Directory();
  return (directory == nullptr ? std::u16string() : directory->SourcePath()) + u"\\" + LongName();
}

std::u16string MsiFile::SourcePath() {
  if (!source_path_.empty()) return source_path_;
  return (Package() == nullptr ? std::u16string() : Package()->Path()) + RelativeSourcePath();
}

std::u16string MsiFile::ShortSourcePath() {
  if (!source_path_.empty()) return source_path_;
  return ShortFormOr(SourcePath());
}

std::u16string MsiFile::TargetPath() {
  IMsiComponent* component = Component();
  return component == nullptr ? std::u16string() : Join(component->TargetPath(), LongName());
}

std::u16string MsiFile::ShortTargetPath() {
  if (Component() == nullptr) return {};
  return ShortFormOr(TargetPath());
}

std::u16string MsiFile::LongName() {
  const std::u16string& name = Text(kFileName);
  std::size_t bar = name.find(u'|');
  return bar == std::u16string::npos ? name : name.substr(bar + 1);
}

std::u16string MsiFile::ShortName() {
  const std::u16string& name = Text(kFileName);
  std::size_t bar = name.find(u'|');
  if (bar != std::u16string::npos) return name.substr(0, bar);
  // A lone name that is an 8.3 name already is the short name as it stands
  // (in its own case, as the installer lays the file down); only a long one
  // needs the generated form.
  std::u16string generated = ShortFileName(name);
  return generated == ToUpper(name) ? name : generated;
}

std::int64_t MsiFile::FileSize() {
  // A size past the 64-bit range stops at its largest value instead of
  // wrapping round to a negative one.
  const std::u16string& text = Text(kFileSize);
  return static_cast<std::int64_t>(platform::ReadDigitRun(std::u16string_view(text), INT64_MAX).value);
}

bool MsiFile::GetHash(std::u16string* part1, std::u16string* part2, std::u16string* part3, std::u16string* part4) {
  if (hash_[0].empty() && hash_[1].empty() && hash_[2].empty() && hash_[3].empty()) return false;
  std::u16string* outputs[] = {part1, part2, part3, part4};
  for (int i = 0; i < 4; ++i) {
    if (outputs[i] != nullptr) *outputs[i] = hash_[i];
  }
  return true;
}

std::uint32_t MsiFile::Attributes() {
  // A null Attributes is a file without attribute bits.
  return FlagsOfBits(kFileFlagBits, static_cast<std::uint32_t>(NullableInteger(kAttributes)));
}

void MsiFile::SetAttributes(std::uint32_t flags) {
  SetInteger(kAttributes, static_cast<std::int32_t>(BitsOfFlags(kFileFlagBits, flags)));
}

IMsiComponent* MsiFile::Component() { return Related<MsiComponent>(kComponent); }

IMsiFile* MsiFile::CompanionFile() { return Related<MsiFile>(kVersion); }

void MsiFile::SetFileName(const std::u16string& name) {
  if (name.find(u'|') != std::u16string::npos) {
    AssignText(kFileName, name);
  } else if (std::u16string short_name = ShortFileName(name); !short_name.empty()) {
    AssignText(kFileName, short_name + u"|" + name);
  }
  Register();
}

void MsiFile::SetSourcePath(const std::u16string& path) {
  source_path_ = path;
  Register();
}

void MsiFile::SetComponent(MsiComponent& component) {
  if (!Text(kComponent).empty()) throw Error(0x4F1A7C3100000102, kCodeHasOne);
  SetText(kComponent, component.Component());
}

void MsiFile::Refresh() {
  std::u16string path = SourcePath();
  if (!Text(kFileName).empty()) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) throw Error(0x4F1A7C3100000103, kCodeSourceMissing);
    FindClose(find);
    std::uint64_t size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    // The column cannot hold it; its low bits would be a wrong size.
    if (size > kLargestSize) throw Error(0x4F1A7C3100000104, kCodeTooLarge);
    AssignText(kFileSize, Decimal(size));
  }
  // A companion file's Version names the file whose version it shares.
  if (!Text(kVersion).empty() && Related<MsiFile>(kVersion) != nullptr) return;
  AssignText(kVersion, FileVersionOf(path));
  if (!Text(kVersion).empty()) return;
  MSIFILEHASHINFO hash{sizeof(MSIFILEHASHINFO), {}};
  UINT result = MsiGetFileHashW(path.c_str(), 0, &hash);
  if (result == ERROR_MORE_DATA) return;
  if (result != ERROR_SUCCESS) throw Error(0x4F1A7C3100000105, kCodeNoHash, FormatSystemMessage(result));
  for (int i = 0; i < 4; ++i) hash_[i] = IntToString(static_cast<std::int32_t>(hash.dwData[i]), 10);
}

void MsiFile::WriteRow(MsiRow& row) {
  Refresh();
  TextRow::WriteRow(row);
}

void MsiFile::OnLoaded() {
  if (Package() == nullptr) return;
  try {
    // From the package's one read of the hash table (none without one).
    std::vector<MsiRow*> rows = Package()->OwnedRows<MsiFileHashTableDescription>(0, Key());
    if (rows.size() != 1) return;
    for (int i = 0; i < 4; ++i) hash_[i] = RowField<MsiFileHashTableDescription>(*rows.front(), 2 + i);
  } catch (const DbError&) {
    // An unreadable hash table: the file has no hash.
  }
}

void MsiFile::OnSaved(bool write_now) {
  if (IsRegistered() && Text(kVersion).empty()) {
    MsiTable& table = Database()->GetTable(TableName<MsiFileHashTableDescription>());
    MsiRow* row = table.NewRow();
    RowField<MsiFileHashTableDescription>(*row, 0) = Key();
    RowField<MsiFileHashTableDescription>(*row, 1) = u"0";
    for (int i = 0; i < 4; ++i) RowField<MsiFileHashTableDescription>(*row, 2 + i) = hash_[i];
    table.Store(row, write_now);
  }
  // Shortcut and DuplicateFile rows: the file's shortcut is saved with it.
  if (MsiShortcut* shortcut = shortcut_.empty() ? nullptr : Package()->GetShortcut(shortcut_)) shortcut->Save(write_now);
}

// Shortcut and DuplicateFile rows.

MsiFile::~MsiFile() {
  if (shortcut_.empty() || Package() == nullptr) return;
  // At the package's end its shortcut map may have gone first.
  if (IdentityMap<MsiShortcut>* shortcuts = Package()->FindIdentityMap<MsiShortcut>()) shortcuts->Remove(shortcut_);
}

template <class S>
S* MsiFile::AdoptShortcut(std::unique_ptr<S> shortcut) {
  S* raw = shortcut.get();
  std::u16string key = raw->Key();
  // A generated key no object holds; should one, nothing is kept.
  if (!Package()->Attach(shortcut)) return nullptr;
  raw->Register();
  shortcut_ = key;
  return raw;
}

IMsiFileShortcut* MsiFile::CreateShortcut() {
  if (!shortcut_.empty()) throw Error(0x4F1A7C3100000201, kCodeHasOne);
  return AdoptShortcut(std::make_unique<MsiFileShortcut>(Package(), this));
}

IMsiAdvertisedShortcut* MsiFile::CreateAdvertisedShortcut(IMsiFeature* feature) {
  const std::u16string& component = Text(kComponent);
  if (component.empty() || !shortcut_.empty() || feature == nullptr || feature->FindComponent(component) == nullptr) {
    throw Error(0x4F1A7C3100000202, kCodeHasOne);
  }
  return AdoptShortcut(std::make_unique<MsiAdvertisedShortcut>(Package(), feature, this));
}

void MsiFile::DeleteShortcut() {
  if (!shortcut_.empty() && Package() != nullptr) Package()->Detach<MsiShortcut>(shortcut_);
  shortcut_.clear();
}

IMsiShortcut* MsiFile::Shortcut() {
  return shortcut_.empty() || Package() == nullptr ? nullptr : Package()->GetShortcut(shortcut_);
}

std::unique_ptr<IMsiIterator<IMsiDuplicateFile>> MsiFile::DuplicateFiles() {
  std::vector<std::u16string>& keys = Children<MsiDuplicateFile>(duplicates_, MsiDuplicateFile::kFile);
  return std::make_unique<MsiIterator<MsiDuplicateFile>>(Package(), &keys);
}

// Cabinets.
void MsiFile::SetCabinet(MsiCab& cabinet) {
  cabinet_ = cabinet.DiskId();
  Register();
}

}  // namespace Msi
