// Opening, committing and querying databases over libmsi.
#include "platform/msi/database.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/error_record.h"
#include "platform/msi/internal/msi_objects.h"
#include "platform/msi/record.h"
#include "platform/msi/view.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"

namespace platform::msi {

DatabaseObject::~DatabaseObject() {
  std::lock_guard api(ApiLock());
  // A direct database keeps its changes without a commit; its views are
  // gone by now (each holds the database), so nothing stands in the way.
  if (direct && db) {
    GErrorHolder error;
    if (!libmsi_database_commit(db.get(), error.out())) {
      ResultFromGError(error.get(), "libmsi_database_commit (close)", platform::ToUtf8(windows_path));
    }
  }
  db = GRef<LibmsiDatabase>();
}

namespace {
// libmsi reads past its buffers on a table file whose three header lines
// (column names, column types, table name and keys) are not well formed, so
// the shape is checked first; _ForceCodepage files have a shape of their own.
bool WellFormedTableFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::vector<std::vector<std::string>> lines;
  std::string line;
  while (lines.size() < 3 && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    lines.push_back(std::move(fields));
  }
  if (lines.size() < 3) return false;
  if (lines[2].size() >= 2 && lines[2][1] == "_ForceCodepage") return true;
  if (lines[0].size() != lines[1].size() || lines[2][0].empty()) return false;
  for (const std::string& name : lines[0]) {
    if (name.empty()) return false;
  }
  for (const std::string& type : lines[1]) {
    if (type.size() < 2 || std::string_view("sSlLiIvV").find(type[0]) == std::string_view::npos) return false;
    for (std::size_t i = 1; i < type.size(); ++i) {
      if (type[i] < '0' || type[i] > '9') return false;
    }
  }
  return true;
}

std::shared_ptr<DatabaseObject> Database(MSIHANDLE handle) {
  return MsiHandleTable::Instance().LookupAs<DatabaseObject>(handle);
}
}  // namespace

}  // namespace platform::msi

using namespace platform::msi;

UINT WINAPI MsiOpenDatabaseW(LPCWSTR database_path, LPCWSTR persist, MSIHANDLE* database) {
  if (auto fault = platform::CheckFault("MsiOpenDatabaseW")) return *fault;
  if (database_path == nullptr || database == nullptr) return ERROR_INVALID_PARAMETER;
  auto mode = reinterpret_cast<std::uintptr_t>(persist);
  // A real pointer in place of a mode names an output database.
  if (mode > 4) return ERROR_CALL_NOT_IMPLEMENTED;
  const bool create = mode == 3 || mode == 4;
  const bool direct = mode == 2 || mode == 4;
  std::lock_guard api(ApiLock());
  RouteLibmsiLogOnce();
  ClearLastErrorRecord();
  std::u16string_view path = WideArg(database_path);
  platform::MappedPath m = platform::MapPath(path);
  if (create) {
    // The new file replaces any old one at commit; only its folder must exist.
    std::error_code ec;
    if (m.error != 0 || m.host.empty() || !std::filesystem::is_directory(std::filesystem::path(m.host).parent_path(), ec)) {
      SetLastErrorRecord(kErrorOpenDatabase, path, path, ERROR_CREATE_FAILED);
      return ERROR_CREATE_FAILED;
    }
  } else if (m.error != 0 || !m.exists) {
    SetLastErrorRecord(kErrorOpenDatabase, path, path, ERROR_OPEN_FAILED);
    return ERROR_OPEN_FAILED;
  }
  bool read_only = mode == 0;
  guint flags = read_only ? LIBMSI_DB_FLAGS_READONLY : LIBMSI_DB_FLAGS_TRANSACT;
  if (create) flags |= LIBMSI_DB_FLAGS_CREATE;
  GErrorHolder error;
  GRef<LibmsiDatabase> db(libmsi_database_new(m.host.c_str(), flags, nullptr, error.out()));
  if (!db) {
    UINT code = error ? ResultFromGError(error.get(), "libmsi_database_new", m.host) : ERROR_OPEN_FAILED;
    if (create) code = ERROR_CREATE_FAILED;
    SetLastErrorRecord(kErrorOpenDatabase, m.windows, m.windows, code);
    return code;
  }
  auto object = std::make_shared<DatabaseObject>(std::move(db), m.windows, read_only);
  object->direct = direct;
  *database = MsiHandleTable::Instance().Insert(std::move(object));
  return ERROR_SUCCESS;
}

UINT WINAPI MsiDatabaseCommit(MSIHANDLE database) {
  if (auto fault = platform::CheckFault("MsiDatabaseCommit")) return *fault;
  std::lock_guard api(ApiLock());
  auto db = Database(database);
  if (!db) return ERROR_INVALID_HANDLE;
  ClearLastErrorRecord();
  if (db->read_only) return ERROR_SUCCESS;
  for (const auto& weak : db->views) {
    if (auto view = weak.lock()) view->Detach();
  }
  std::erase_if(db->views, [](const std::weak_ptr<ViewObject>& w) { return w.expired(); });
  GErrorHolder error;
  if (!libmsi_database_commit(db->db.get(), error.out())) {
    UINT code = ResultFromGError(error.get(), "libmsi_database_commit", platform::ToUtf8(db->windows_path));
    SetLastErrorRecord(kErrorCommit, db->windows_path, db->windows_path, code);
    return code;
  }
  return ERROR_SUCCESS;
}

UINT WINAPI MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view) {
  if (auto fault = platform::CheckFault("MsiDatabaseOpenViewW")) return *fault;
  std::lock_guard api(ApiLock());
  auto db = Database(database);
  if (!db) return ERROR_INVALID_HANDLE;
  if (query == nullptr || view == nullptr) return ERROR_INVALID_PARAMETER;
  ClearLastErrorRecord();
  std::u16string sql(WideArg(query));
  std::string utf8 = platform::ToUtf8(sql);
  GErrorHolder error;
  GRef<LibmsiQuery> q(libmsi_query_new(db->db.get(), utf8.c_str(), error.out()));
  if (!q) {
    UINT code = error ? ResultFromGError(error.get(), "libmsi_query_new", utf8) : ERROR_BAD_QUERY_SYNTAX;
    SetLastErrorRecord(code == ERROR_INVALID_TABLE ? kErrorUnknownTable : kErrorBadQuery, db->windows_path, sql,
                       code);
    return code;
  }
  auto object = std::make_shared<ViewObject>(db, std::move(q), std::move(sql));
  db->views.push_back(object);
  *view = MsiHandleTable::Instance().Insert(std::move(object));
  return ERROR_SUCCESS;
}

UINT WINAPI MsiDatabaseGetPrimaryKeysW(MSIHANDLE database, LPCWSTR table_name, MSIHANDLE* record) {
  if (auto fault = platform::CheckFault("MsiDatabaseGetPrimaryKeysW")) return *fault;
  std::lock_guard api(ApiLock());
  auto db = Database(database);
  if (!db) return ERROR_INVALID_HANDLE;
  if (table_name == nullptr || record == nullptr) return ERROR_INVALID_PARAMETER;
  ClearLastErrorRecord();
  std::u16string table(WideArg(table_name));
  std::string utf8 = platform::ToUtf8(table);
  GErrorHolder error;
  // libmsi returns an uninitialised pointer when it fails: only the error
  // tells success, and the pointer is never touched without it.
  LibmsiRecord* keys = libmsi_database_get_primary_keys(db->db.get(), utf8.c_str(), error.out());
  if (error || keys == nullptr) {
    UINT code = ResultFromGError(error.get(), "libmsi_database_get_primary_keys", utf8);
    SetLastErrorRecord(code == ERROR_INVALID_TABLE ? kErrorUnknownTable : kErrorBadQuery, db->windows_path, table,
                       code);
    return code;
  }
  GRef<LibmsiRecord> owned(keys);
  *record = MsiHandleTable::Instance().Insert(FromLibmsiRecord(keys, std::string()));
  return ERROR_SUCCESS;
}

UINT WINAPI MsiDatabaseImportW(MSIHANDLE database, LPCWSTR folder_path, LPCWSTR file_name) {
  if (auto fault = platform::CheckFault("MsiDatabaseImportW")) return *fault;
  std::lock_guard api(ApiLock());
  auto db = Database(database);
  if (!db) return ERROR_INVALID_HANDLE;
  if (folder_path == nullptr || file_name == nullptr) return ERROR_INVALID_PARAMETER;
  ClearLastErrorRecord();
  std::u16string full(WideArg(folder_path));
  if (!full.empty() && full.back() != u'\\' && full.back() != u'/') full += u'\\';
  full += WideArg(file_name);
  platform::MappedPath m = platform::MapPath(full);
  if (m.error != 0 || !m.exists) {
    SetLastErrorRecord(kErrorImport, db->windows_path, full, ERROR_BAD_PATHNAME);
    return ERROR_BAD_PATHNAME;
  }
  if (!WellFormedTableFile(m.host)) {
    SetLastErrorRecord(kErrorImport, db->windows_path, m.windows, ERROR_FUNCTION_FAILED);
    return ERROR_FUNCTION_FAILED;
  }
  GErrorHolder error;
  if (!libmsi_database_import(db->db.get(), m.host.c_str(), error.out())) {
    UINT code = ResultFromGError(error.get(), "libmsi_database_import", m.host);
    SetLastErrorRecord(kErrorImport, db->windows_path, m.windows, code);
    return code;
  }
  return ERROR_SUCCESS;
}
