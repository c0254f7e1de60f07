// Views over libmsi queries, with guards for the calls libmsi cannot take.
#include "platform/msi/view.h"

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/error_record.h"
#include "platform/msi/internal/msi_objects.h"
#include "platform/msi/record.h"
#include "platform/win32/kernel/error_codes.h"

namespace platform::msi {

namespace {

ViewObject::Kind KindOf(std::u16string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && (sql[i] == u' ' || sql[i] == u'\t' || sql[i] == u'\r' || sql[i] == u'\n')) ++i;
  std::u16string word;
  while (i < sql.size() && ((sql[i] >= u'a' && sql[i] <= u'z') || (sql[i] >= u'A' && sql[i] <= u'Z'))) {
    word += UpcaseChar(sql[i++]);
  }
  if (word == u"SELECT") return ViewObject::Kind::Select;
  if (word == u"INSERT") return ViewObject::Kind::Insert;
  if (word == u"UPDATE") return ViewObject::Kind::Update;
  return ViewObject::Kind::Other;
}

std::shared_ptr<ViewObject> View(MSIHANDLE handle) {
  return MsiHandleTable::Instance().LookupAs<ViewObject>(handle);
}

// One letter per result column from the view's type codes.
std::string FieldKinds(LibmsiQuery* query) {
  GErrorHolder error;
  GRef<LibmsiRecord> types(libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, error.out()));
  std::string kinds;
  if (!types || error) return kinds;
  UINT count = libmsi_record_get_field_count(types.get());
  for (UINT f = 1; f <= count; ++f) {
    gchar* code = libmsi_record_get_string(types.get(), f);
    char letter = code != nullptr && code[0] != 0 ? static_cast<char>(code[0] | 0x20) : 's';
    g_free(code);
    kinds += (letter == 'i' || letter == 'j') ? 'i' : letter == 'v' ? 'v' : 's';
  }
  return kinds;
}

}  // namespace

UINT CountMarkers(std::u16string_view sql) {
  UINT count = 0;
  char16_t quote = 0;
  for (char16_t c : sql) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == u'\'' || c == u'`') {
      quote = c;
    } else if (c == u'?') {
      ++count;
    }
  }
  return count;
}

ViewObject::ViewObject(std::shared_ptr<DatabaseObject> database, GRef<LibmsiQuery> query, std::u16string sql)
    : database(std::move(database)), query(std::move(query)), sql(std::move(sql)) {
  kind = KindOf(this->sql);
  markers = CountMarkers(this->sql);
}

void ViewObject::Detach() {
  if (query && executed) libmsi_query_close(query.get(), nullptr);
  executed = false;
  query = GRef<LibmsiQuery>();
}

UINT ViewObject::Attach() {
  if (query) return ERROR_SUCCESS;
  std::string utf8 = ToUtf8(sql);
  GErrorHolder error;
  query = GRef<LibmsiQuery>(libmsi_query_new(database->db.get(), utf8.c_str(), error.out()));
  if (!query) return ResultFromGError(error.get(), "libmsi_query_new", utf8);
  return ERROR_SUCCESS;
}

ViewObject::~ViewObject() {
  std::lock_guard api(ApiLock());
  query = GRef<LibmsiQuery>();
}

}  // namespace platform::msi

using namespace platform::msi;

UINT WINAPI MsiViewExecute(MSIHANDLE view, MSIHANDLE record) {
  if (auto fault = platform::CheckFault("MsiViewExecute")) return *fault;
  std::lock_guard api(ApiLock());
  auto v = View(view);
  if (!v) return ERROR_INVALID_HANDLE;
  std::shared_ptr<RecordObject> params;
  if (record != 0) {
    params = MsiHandleTable::Instance().LookupAs<RecordObject>(record);
    if (!params) return ERROR_INVALID_HANDLE;
  }
  ClearLastErrorRecord();
  if (UINT r = v->Attach(); r != ERROR_SUCCESS) {
    SetLastErrorRecord(kErrorBadQuery, v->database->windows_path, v->sql, r);
    return r;
  }
  // libmsi reads the markers' values without checking that they exist.
  if (v->markers > 0 && (!params || params->Count() < v->markers)) {
    SetLastErrorRecord(kErrorExecute, v->database->windows_path, v->sql, ERROR_FUNCTION_FAILED);
    return ERROR_FUNCTION_FAILED;
  }
  GRef<LibmsiRecord> rec;
  if (params) {
    rec = ToLibmsiRecord(*params);
    if (!rec) return ERROR_FUNCTION_FAILED;
  }
  GErrorHolder error;
  if (!libmsi_query_execute(v->query.get(), rec.get(), error.out())) {
    UINT code = ResultFromGError(error.get(), "libmsi_query_execute", platform::ToUtf8(v->sql));
    SetLastErrorRecord(kErrorExecute, v->database->windows_path, v->sql, code);
    return code;
  }
  v->executed = true;
  if (v->kind == ViewObject::Kind::Select) v->field_kinds = FieldKinds(v->query.get());
  return ERROR_SUCCESS;
}

UINT WINAPI MsiViewFetch(MSIHANDLE view, MSIHANDLE* record) {
  if (auto fault = platform::CheckFault("MsiViewFetch")) return *fault;
  std::lock_guard api(ApiLock());
  auto v = View(view);
  if (!v) return ERROR_INVALID_HANDLE;
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  // Only a select has rows; libmsi's other views have no fetch of their own.
  if (!v->executed || v->kind != ViewObject::Kind::Select) return ERROR_FUNCTION_FAILED;
  GErrorHolder error;
  GRef<LibmsiRecord> row(libmsi_query_fetch(v->query.get(), error.out()));
  if (!row) {
    if (!error) return ERROR_NO_MORE_ITEMS;
    return ResultFromGError(error.get(), "libmsi_query_fetch", platform::ToUtf8(v->sql));
  }
  *record = MsiHandleTable::Instance().Insert(FromLibmsiRecord(row.get(), v->field_kinds));
  return ERROR_SUCCESS;
}

UINT WINAPI MsiViewClose(MSIHANDLE view) {
  if (auto fault = platform::CheckFault("MsiViewClose")) return *fault;
  std::lock_guard api(ApiLock());
  auto v = View(view);
  if (!v) return ERROR_INVALID_HANDLE;
  if (!v->executed) return ERROR_SUCCESS;
  v->executed = false;
  GErrorHolder error;
  if (!libmsi_query_close(v->query.get(), error.out())) {
    return ResultFromGError(error.get(), "libmsi_query_close", platform::ToUtf8(v->sql));
  }
  return ERROR_SUCCESS;
}

UINT WINAPI MsiViewGetColumnInfo(MSIHANDLE view, MSICOLINFO info, MSIHANDLE* record) {
  if (auto fault = platform::CheckFault("MsiViewGetColumnInfo")) return *fault;
  std::lock_guard api(ApiLock());
  auto v = View(view);
  if (!v) return ERROR_INVALID_HANDLE;
  if (record == nullptr || (info != MSICOLINFO_NAMES && info != MSICOLINFO_TYPES)) return ERROR_INVALID_PARAMETER;
  // libmsi crashes on the column information of other views; Windows reports
  // them as having no columns.
  if (v->kind == ViewObject::Kind::Other) {
    *record = MsiHandleTable::Instance().Insert(std::make_shared<RecordObject>(0));
    return ERROR_SUCCESS;
  }
  if (UINT r = v->Attach(); r != ERROR_SUCCESS) return r;
  GErrorHolder error;
  GRef<LibmsiRecord> columns(libmsi_query_get_column_info(
      v->query.get(), info == MSICOLINFO_NAMES ? LIBMSI_COL_INFO_NAMES : LIBMSI_COL_INFO_TYPES, error.out()));
  if (!columns || error) {
    return ResultFromGError(error.get(), "libmsi_query_get_column_info", platform::ToUtf8(v->sql));
  }
  *record = MsiHandleTable::Instance().Insert(FromLibmsiRecord(columns.get(), std::string()));
  return ERROR_SUCCESS;
}
