// The database interface: open, commit, close, table objects, EnsureTable and
// custom-action libraries.
#include "msi/core/msi_database_interface.h"

#include <vector>

#include "msi/core/error.h"
#include "msi/core/internal/msi_codes.h"
#include "msi/core/internal/msi_handles.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_recordset.h"
#include "msi/core/msi_statement.h"
#include "msi/core/msi_table.h"
#include "msi/core/msi_text.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace Msi {

using internal::MsiHandle;
using internal::QueryTextLength;
using internal::ReadText;
using internal::Succeeded;

namespace {

using namespace internal::codes;

std::u16string SelectAll(const std::u16string& table_name) { return u"Select * From `" + table_name + u"`"; }

// Field `field`'s text, read in the installer's two steps; each step's
// failure raises code 1131 from its own site.
std::u16string Field(MSIHANDLE record, UINT field, Common::LineTag length_site, Common::LineTag read_site) {
  DWORD length = 0;
  UINT r = QueryTextLength(record, field, length);
  if (!Succeeded(r)) throw DbError(length_site, kCodeField, FormatSystemMessage(r));
  std::u16string text;
  r = ReadText(record, field, length, text);
  if (!Succeeded(r)) throw DbError(read_site, kCodeField, FormatSystemMessage(r));
  return text;
}

UINT FieldCount(MSIHANDLE record) {
  UINT count = MsiRecordGetFieldCount(record);
  return count == static_cast<UINT>(-1) ? 0 : count;
}

}  // namespace

MsiDatabaseInterface::MsiDatabaseInterface() = default;

MsiDatabaseInterface::~MsiDatabaseInterface() {
  // Tables go first: their statements close their views on this database.
  tables_.clear();
  storables_.clear();
  if (open_) MsiCloseHandle(handle_);
}

void MsiDatabaseInterface::Open(const std::u16string& path, bool read_only) {
  MSIHANDLE handle = 0;
  UINT r = MsiOpenDatabaseW(path.c_str(), read_only ? MSIDBOPEN_READONLY : MSIDBOPEN_TRANSACT, &handle);
  if (!Succeeded(r)) throw DbError(0x82848B4A152CC837, kCodeOpen, FormatSystemMessage(r));
  handle_ = handle;
  open_ = true;
}

void MsiDatabaseInterface::Commit() {
  for (auto& [name, table] : tables_) table->Flush();
  UINT r = MsiDatabaseCommit(handle_);
  if (!Succeeded(r)) throw DbError(0x82848B4A152CC84A, kCodeCommit, FormatSystemMessage(r));
}

void MsiDatabaseInterface::Close() {
  if (!open_) return;
  open_ = false;
  UINT r = MsiCloseHandle(handle_);
  if (!Succeeded(r)) throw DbError(0x82848B4A152CC850, kCodeClose, FormatSystemMessage(r));
}

MsiTable& MsiDatabaseInterface::GetTable(const std::u16string& table_name) {
  auto cached = tables_.find(table_name);
  if (cached != tables_.end()) return *cached->second;
  try {
    if (!IsIdentifier(table_name)) throw DbError(0x82848B4A152CCA01, kCodeMalformed);
    const MsiTableDescription* description = FindTableDescription(table_name);
    if (description != nullptr) EnsureTable(*description);
    auto table = std::make_unique<MsiTable>(*this, table_name);
    BuildTable(table_name, *table, description);
    // Entered only once complete: a table that failed half-way is not kept.
    MsiTable& entered = *table;
    tables_.emplace(table_name, std::move(table));
    return entered;
  } catch (const Error& e) {
    Wrap<DbError>(0x82848B4A152CC90A, kCodeGetTable, e);
  } catch (...) {
    throw DbError(0x82848B4A152CC90E, kCodeGetTable);
  }
}

void MsiDatabaseInterface::BuildTable(const std::u16string& table_name, MsiTable& table,
                                      const MsiTableDescription* description) {
  MsiHandle view;
  UINT r = MsiDatabaseOpenViewW(handle_, SelectAll(table_name).c_str(), view.out());
  if (!Succeeded(r)) throw DbError(0x82848B4A152CC8C5, kCodeView, FormatSystemMessage(r));
  MsiHandle names;
  MsiHandle types;
  r = MsiViewGetColumnInfo(view.get(), MSICOLINFO_NAMES, names.out());
  if (!Succeeded(r)) throw DbError(0x82848B4A152CC8C7, kCodeColumns, FormatSystemMessage(r));
  r = MsiViewGetColumnInfo(view.get(), MSICOLINFO_TYPES, types.out());
  if (!Succeeded(r)) throw DbError(0x82848B4A152CC8C9, kCodeColumns, FormatSystemMessage(r));

  for (UINT i = 1; i <= FieldCount(names.get()); ++i) {
    std::u16string name = Field(names.get(), i, 0x82848B4A152CC8D6, 0x82848B4A152CC8D9);
    // Columns the description does not know stay out of the table.
    if (description != nullptr && description->FindColumn(name) == nullptr) continue;
    std::u16string code = Field(types.get(), i, 0x82848B4A152CC8E1, 0x82848B4A152CC8E4);
    MsiColumn column = MsiColumn::FromTypeCode(code);
    column.name = name;
    table.Columns().Add(column);
  }

  MsiHandle keys;
  r = MsiDatabaseGetPrimaryKeysW(handle_, table_name.c_str(), keys.out());
  if (r == ERROR_SUCCESS) {
    UINT count = FieldCount(keys.get());
    for (UINT i = 1; i <= count; ++i) {
      std::u16string key = Field(keys.get(), i, 0x82848B4A152CC8F7, 0x82848B4A152CC8FA);
      std::size_t index = table.Columns().Find(key);
      if (index == MsiColumnList::npos) throw DbError(0x82848B4A152CC8FD, kCodeNotFound);
      table.Columns().At(index).primary_key = true;
    }
    table.SetSingleKey(count == 1);
  } else if (r != ERROR_INVALID_TABLE) {
    throw DbError(0x82848B4A152CC8F0, kCodeKeys, FormatSystemMessage(r));
  }

  r = MsiViewClose(view.get());
  if (!Succeeded(r)) throw DbError(0x82848B4A152CC903, kCodeViewClose, FormatSystemMessage(r));
  table.PrepareStatements();
}

bool MsiDatabaseInterface::HasTable(const std::u16string& table_name) {
  if (tables_.count(table_name) != 0) return true;
  MsiStatement statement(*this);
  statement.SetSql(u"Select `Name` From `_Tables` Where `Name` = ? ");
  statement.AddParameter(table_name);
  MsiRecordset found;
  statement.Execute(&found);
  return found.RowCount() != 0;
}

void MsiDatabaseInterface::EnsureTable(const MsiTableDescription& description) {
  try {
    if (!HasTable(description.Name())) {
      MsiStatement create(*this);
      create.SetSql(description.CreateTableStatement());
      create.Execute(nullptr);
      return;
    }

    MsiHandle keys;
    UINT r = MsiDatabaseGetPrimaryKeysW(handle_, description.Name().c_str(), keys.out());
    if (!Succeeded(r)) throw DbError(0x82848B4A152CC871, kCodeKeys, FormatSystemMessage(r));
    if (FieldCount(keys.get()) != description.KeyColumnCount()) throw DbError(0x82848B4A152CC875, kCodeEnsureTable);

    std::map<std::u16string, const MsiColumn*> missing;
    description.ColumnsByName(missing);
    MsiHandle view;
    r = MsiDatabaseOpenViewW(handle_, SelectAll(description.Name()).c_str(), view.out());
    if (!Succeeded(r)) throw DbError(0x82848B4A152CC883, kCodeView, FormatSystemMessage(r));
    MsiHandle names;
    r = MsiViewGetColumnInfo(view.get(), MSICOLINFO_NAMES, names.out());
    if (!Succeeded(r)) throw DbError(0x82848B4A152CC885, kCodeColumns, FormatSystemMessage(r));
    for (UINT i = 1; i <= FieldCount(names.get()); ++i) {
      missing.erase(Field(names.get(), i, 0x82848B4A152CC88E, 0x82848B4A152CC891));
    }
    MsiViewClose(view.get());

    // The installer's SQL takes one ADD per ALTER, so each missing column
    // gets its own statement, in column-name order.
    MsiStatement statement(*this);
    for (const auto& [name, column] : missing) {
      if (!IsIdentifier(description.Name())) throw DbError(0x82848B4A152CCA02, kCodeMalformed);
      if (!IsIdentifier(name)) throw DbError(0x82848B4A152CCA03, kCodeMalformed);
      statement.Clear();
      statement.SetSql(u"Alter Table `" + description.Name() + u"` Add `" + name + u"` " + column->TypeText());
      statement.Execute(nullptr);
    }
  } catch (const Error& e) {
    Wrap<DbError>(0x82848B4A152CC8A8, kCodeEnsureTable, e);
  } catch (...) {
    throw DbError(0x82848B4A152CC8AC, kCodeEnsureTable);
  }
}

namespace {

constexpr DWORD kChunk = 8;

// A loaded custom-action library and the private copy it was loaded from.
class CADllImpl : public CADll {
 public:
  CADllImpl(HMODULE loaded, std::u16string file, std::u16string folder)
      : file_(std::move(file)), folder_(std::move(folder)) {
    module = loaded;
  }
  ~CADllImpl() override {
    if (module != nullptr && module != reinterpret_cast<HMODULE>(INVALID_HANDLE_VALUE)) FreeLibrary(module);
    DeleteFileW(file_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }

 private:
  std::u16string file_;
  std::u16string folder_;
};

// The private folder and the file in it, removed again unless kept.
class Extraction {
 public:
  Extraction() = default;
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;
  ~Extraction() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (keep_) return;
    if (!file_path_.empty()) DeleteFileW(file_path_.c_str());
    if (!folder_.empty()) RemoveDirectoryW(folder_.c_str());
  }

  // Makes a folder of a new random name in the temporary folder, then the
  // library file in it; neither may exist before.
  void Create() {
    char16_t temp[MAX_PATH + 1] = {0};
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
      throw DbError(0x82848B4A152CCB01, kCodeExtract, FormatSystemMessage(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE));
    }
    std::u16string unique;
    if (!CreateGuid(unique, true)) throw DbError(0x82848B4A152CCB02, kCodeExtract);
    std::u16string folder = std::u16string(temp, length) + u"ca_" + unique;
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
      throw DbError(0x82848B4A152CCB03, kCodeExtract, FormatSystemMessage(GetLastError()));
    }
    folder_ = folder;
    std::u16string path = folder + u"\\ca_" + unique + u".dll";
    file_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
      throw DbError(0x82848B4A152CCB04, kCodeExtract, FormatSystemMessage(GetLastError()));
    }
    file_path_ = path;
  }

  void Write(const char* data, DWORD size) {
    DWORD written = 0;
    if (!WriteFile(file_, data, size, &written, nullptr) || written != size) {
      throw DbError(0x82848B4A152CCB05, kCodeExtract, FormatSystemMessage(GetLastError()));
    }
  }

  void CloseFile() {
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) throw DbError(0x82848B4A152CCB06, kCodeExtract, FormatSystemMessage(GetLastError()));
  }

  const std::u16string& FilePath() const { return file_path_; }
  const std::u16string& Folder() const { return folder_; }
  void Keep() { keep_ = true; }

 private:
  std::u16string folder_;
  std::u16string file_path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool keep_ = false;
};

}  // namespace

CADll::~CADll() = default;

std::unique_ptr<CADll> MsiDatabaseInterface::OpenCADll(const std::u16string& binary_name) {
  MsiHandle view;
  if (!Succeeded(MsiDatabaseOpenViewW(handle_, u"Select `Data` From `Binary` Where `Name` = ?", view.out()))) {
    return nullptr;
  }
  MsiHandle name(MsiCreateRecord(1));
  if (!Succeeded(MsiRecordSetStringW(name.get(), 1, binary_name.c_str()))) return nullptr;
  if (!Succeeded(MsiViewExecute(view.get(), name.get()))) return nullptr;
  MsiHandle record;
  if (MsiViewFetch(view.get(), record.out()) != ERROR_SUCCESS) return nullptr;

  Extraction extraction;
  extraction.Create();
  for (;;) {
    char chunk[kChunk];
    DWORD size = kChunk;
    if (!Succeeded(MsiRecordReadStream(record.get(), 1, chunk, &size))) return nullptr;
    if (size > 0) extraction.Write(chunk, size);
    if (size < kChunk) break;
  }
  extraction.CloseFile();
  MsiViewClose(view.get());

  HMODULE loaded = LoadLibraryW(extraction.FilePath().c_str());
  if (loaded == nullptr) return nullptr;
  extraction.Keep();
  return std::make_unique<CADllImpl>(loaded, extraction.FilePath(), extraction.Folder());
}

}  // namespace Msi
