// Summary information over libmsi.
#include "platform/msi/summary_info.h"

#include <memory>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/database.h"
#include "platform/msi/error_record.h"
#include "platform/msi/internal/libmsi_bridge.h"
#include "platform/msi/internal/msi_objects.h"
#include "platform/win32/kernel/error_codes.h"

namespace platform::msi {

namespace {

class SummaryObject : public MsiObject {
 public:
  SummaryObject(std::shared_ptr<DatabaseObject> database, GRef<LibmsiSummaryInfo> info, bool own_database)
      : database(std::move(database)), info(std::move(info)), own_database(own_database) {}
  ~SummaryObject() override {
    std::lock_guard api(ApiLock());
    info = GRef<LibmsiSummaryInfo>();
  }
  const char* KindName() const override { return "SummaryInformation"; }

  std::shared_ptr<DatabaseObject> database;
  GRef<LibmsiSummaryInfo> info;
  // Opened by path: the database is the summary's own, and a persist
  // writes it to the file at once.
  bool own_database;
};

std::shared_ptr<SummaryObject> Summary(MSIHANDLE handle) {
  return MsiHandleTable::Instance().LookupAs<SummaryObject>(handle);
}

// The type Windows gives a property id; VT_EMPTY for ids it does not serve.
VARTYPE TypeOf(UINT property) {
  switch (property) {
    case PID_CODEPAGE: return VT_I2;
    case PID_TITLE:
    case PID_SUBJECT:
    case PID_AUTHOR:
    case PID_KEYWORDS:
    case PID_COMMENTS:
    case PID_TEMPLATE:
    case PID_LASTAUTHOR:
    case PID_REVNUMBER:
    case PID_APPNAME: return VT_LPSTR;
    case PID_EDITTIME:
    case PID_LASTPRINTED:
    case PID_CREATE_DTM:
    case PID_LASTSAVE_DTM: return VT_FILETIME;
    case PID_PAGECOUNT:
    case PID_WORDCOUNT:
    case PID_CHARCOUNT:
    case PID_SECURITY: return VT_I4;
    default: return VT_EMPTY;
  }
}

UINT Failed(const GError* error, const char* call, const SummaryObject& s) {
  UINT code = ResultFromGError(error, call, ToUtf8(s.database->windows_path));
  SetLastErrorRecord(kErrorSummary, s.database->windows_path, u"SummaryInformation", code);
  return code;
}

}  // namespace

}  // namespace platform::msi

using namespace platform::msi;

UINT WINAPI MsiGetSummaryInformationW(MSIHANDLE database, LPCWSTR database_path, UINT update_count,
                                      MSIHANDLE* summary_info) {
  if (auto fault = platform::CheckFault("MsiGetSummaryInformationW")) return *fault;
  if (summary_info == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<DatabaseObject> db;
  const bool by_path = database == 0;
  if (by_path) {
    if (database_path == nullptr || *database_path == 0) return ERROR_INVALID_PARAMETER;
    // The summary's own database: read-only unless updates are asked for.
    MSIHANDLE opened = 0;
    UINT r = MsiOpenDatabaseW(database_path, update_count > 0 ? MSIDBOPEN_TRANSACT : MSIDBOPEN_READONLY, &opened);
    if (r != ERROR_SUCCESS) return r;
    std::lock_guard api(ApiLock());
    db = MsiHandleTable::Instance().LookupAs<DatabaseObject>(opened);
    MsiCloseHandle(opened);
  }
  std::lock_guard api(ApiLock());
  if (!by_path) db = MsiHandleTable::Instance().LookupAs<DatabaseObject>(database);
  if (!db) return ERROR_INVALID_HANDLE;
  ClearLastErrorRecord();
  GErrorHolder error;
  GRef<LibmsiSummaryInfo> info(libmsi_summary_info_new(db->db.get(), update_count, error.out()));
  if (!info || error) {
    UINT code = ResultFromGError(error.get(), "libmsi_summary_info_new", platform::ToUtf8(db->windows_path));
    SetLastErrorRecord(kErrorSummary, db->windows_path, u"SummaryInformation", code);
    return code;
  }
  *summary_info = MsiHandleTable::Instance().Insert(std::make_shared<SummaryObject>(db, std::move(info), by_path));
  return ERROR_SUCCESS;
}

UINT WINAPI MsiSummaryInfoGetPropertyW(MSIHANDLE summary_info, UINT property, UINT* data_type, INT* int_value,
                                       FILETIME* filetime_value, LPWSTR buffer, DWORD* size) {
  if (auto fault = platform::CheckFault("MsiSummaryInfoGetPropertyW")) return *fault;
  std::lock_guard api(ApiLock());
  auto s = Summary(summary_info);
  if (!s) return ERROR_INVALID_HANDLE;
  VARTYPE type = TypeOf(property);
  if (type == VT_EMPTY) return ERROR_UNKNOWN_PROPERTY;
  ClearLastErrorRecord();
  auto prop = static_cast<LibmsiProperty>(property);
  GErrorHolder error;
  LibmsiPropertyType held = libmsi_summary_info_get_property_type(s->info.get(), prop, error.out());
  if (error) return Failed(error.get(), "libmsi_summary_info_get_property_type", *s);
  switch (held) {
    case LIBMSI_PROPERTY_TYPE_EMPTY:
      if (data_type != nullptr) *data_type = VT_EMPTY;
      return ERROR_SUCCESS;
    case LIBMSI_PROPERTY_TYPE_INT: {
      gint value = libmsi_summary_info_get_int(s->info.get(), prop, error.out());
      if (error) return Failed(error.get(), "libmsi_summary_info_get_int", *s);
      if (data_type != nullptr) *data_type = type == VT_I2 ? VT_I2 : VT_I4;
      if (int_value != nullptr) *int_value = value;
      return ERROR_SUCCESS;
    }
    case LIBMSI_PROPERTY_TYPE_FILETIME: {
      guint64 value = libmsi_summary_info_get_filetime(s->info.get(), prop, error.out());
      if (error) return Failed(error.get(), "libmsi_summary_info_get_filetime", *s);
      if (data_type != nullptr) *data_type = VT_FILETIME;
      if (filetime_value != nullptr) {
        filetime_value->dwLowDateTime = static_cast<DWORD>(value);
        filetime_value->dwHighDateTime = static_cast<DWORD>(value >> 32);
      }
      return ERROR_SUCCESS;
    }
    case LIBMSI_PROPERTY_TYPE_STRING: {
      const gchar* value = libmsi_summary_info_get_string(s->info.get(), prop, error.out());
      if (error) return Failed(error.get(), "libmsi_summary_info_get_string", *s);
      if (data_type != nullptr) *data_type = VT_LPSTR;
      return CopyOut(platform::ToUtf16(value != nullptr ? value : ""), buffer, size);
    }
  }
  return ERROR_FUNCTION_FAILED;
}

UINT WINAPI MsiSummaryInfoSetPropertyW(MSIHANDLE summary_info, UINT property, UINT data_type, INT int_value,
                                       FILETIME* filetime_value, LPCWSTR value) {
  if (auto fault = platform::CheckFault("MsiSummaryInfoSetPropertyW")) return *fault;
  std::lock_guard api(ApiLock());
  auto s = Summary(summary_info);
  if (!s) return ERROR_INVALID_HANDLE;
  VARTYPE type = TypeOf(property);
  if (type == VT_EMPTY) return ERROR_UNKNOWN_PROPERTY;
  if (data_type != type) return ERROR_DATATYPE_MISMATCH;
  ClearLastErrorRecord();
  auto prop = static_cast<LibmsiProperty>(property);
  GErrorHolder error;
  bool ok = false;
  if (type == VT_LPSTR) {
    if (value == nullptr) return ERROR_INVALID_PARAMETER;
    ok = libmsi_summary_info_set_string(s->info.get(), prop, platform::ToUtf8(WideArg(value)).c_str(), error.out());
  } else if (type == VT_FILETIME) {
    if (filetime_value == nullptr) return ERROR_INVALID_PARAMETER;
    guint64 t = (static_cast<guint64>(filetime_value->dwHighDateTime) << 32) | filetime_value->dwLowDateTime;
    ok = libmsi_summary_info_set_filetime(s->info.get(), prop, t, error.out());
  } else {
    ok = libmsi_summary_info_set_int(s->info.get(), prop, int_value, error.out());
  }
  if (!ok || error) return Failed(error.get(), "libmsi_summary_info_set", *s);
  return ERROR_SUCCESS;
}

UINT WINAPI MsiSummaryInfoPersist(MSIHANDLE summary_info) {
  if (auto fault = platform::CheckFault("MsiSummaryInfoPersist")) return *fault;
  std::lock_guard api(ApiLock());
  auto s = Summary(summary_info);
  if (!s) return ERROR_INVALID_HANDLE;
  ClearLastErrorRecord();
  GErrorHolder error;
  if (!libmsi_summary_info_persist(s->info.get(), error.out()) || error) {
    return Failed(error.get(), "libmsi_summary_info_persist", *s);
  }
  if (s->own_database && !s->database->read_only &&
      !libmsi_database_commit(s->database->db.get(), error.out())) {
    return Failed(error.get(), "libmsi_database_commit", *s);
  }
  return ERROR_SUCCESS;
}
