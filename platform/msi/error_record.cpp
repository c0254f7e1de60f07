// The per-thread last-error record.
#include "platform/msi/error_record.h"

#include <memory>

#include "platform/base/utf.h"
#include "platform/msi/internal/msi_objects.h"
#include "platform/msi/msi_handle_table.h"
#include "platform/msi/record.h"

namespace platform::msi {

namespace {
// Keeps at most one pending error record per thread: a setter builds a new four-field record over
// the earlier one, and MsiGetLastErrorRecord moves it into the handle table, so asking twice with
// no new failure in between gives 0 the second time.
thread_local std::shared_ptr<RecordObject> t_last_error;

RecordField Text(std::u16string_view text) {
  RecordField f;
  // An empty text leaves the field as it was constructed instead of making it a String field of
  // length zero.
  if (!text.empty()) {
    f.kind = RecordField::Kind::String;
    f.text = std::u16string(text);
  }
  return f;
}

RecordField Number(int value) {
  RecordField f;
  f.kind = RecordField::Kind::Integer;
  f.integer = value;
  return f;
}
}  // namespace

void ClearLastErrorRecord() { t_last_error.reset(); }

void SetLastErrorRecord(int number, std::u16string_view database, std::u16string_view subject, UINT result) {
  auto record = std::make_shared<RecordObject>(4);
  record->fields[1] = Number(number);
  record->fields[2] = Text(database);
  record->fields[3] = Text(subject);
  record->fields[4] = Number(static_cast<int>(result));
  t_last_error = std::move(record);
}

void SetLastErrorRecordForTesting(MSIHANDLE record) {
  std::lock_guard api(ApiLock());
  auto source = MsiHandleTable::Instance().LookupAs<RecordObject>(record);
  // Stores a copy, so later changes through the caller's handle do not reach it; a failed lookup
  // clears the stored record.
  t_last_error = source ? std::make_shared<RecordObject>(*source) : nullptr;
}

}  // namespace platform::msi

MSIHANDLE WINAPI MsiGetLastErrorRecord() {
  using namespace platform::msi;
  std::lock_guard api(ApiLock());
  if (!t_last_error) return 0;
  MSIHANDLE handle = MsiHandleTable::Instance().Insert(std::move(t_last_error));
  t_last_error.reset();
  return handle;
}
