// Records, their fields and streams, and formatting without a session.
#include "platform/msi/record.h"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/base/digit_run.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/internal/install_session.h"
#include "platform/msi/internal/msi_objects.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform::msi {

namespace {

// Serves the record API over handle-based objects whose fields run from 0 to Count, field 0 being
// the format template, and whose kind tag decides which of a field's members counts. A call on a
// field takes ApiLock, turns its handle into a shared object through Record, checks the field
// number and then reads or replaces that field. Formatting flows from FormatRecordText into
// Format, which finds the brackets, and Resolve, which looks a name up; Format calls itself for
// nested brackets. FromLibmsiRecord and ToLibmsiRecord carry the same fields across to libmsi and
// back.
constexpr UINT kMaxFields = 65535;

// Gives null when the handle names no record, so callers test the result before touching fields.
// The exported functions hold ApiLock when they call it.
std::shared_ptr<RecordObject> Record(MSIHANDLE handle) {
  return MsiHandleTable::Instance().LookupAs<RecordObject>(handle);
}

// Takes ownership of the GLib string and frees it once converted; the caller must not use the
// pointer afterwards. Null becomes an empty text.
std::u16string FromUtf8Owned(gchar* text) {
  if (text == nullptr) return {};
  std::u16string wide = ToUtf16(text);
  g_free(text);
  return wide;
}

std::shared_ptr<const std::vector<std::uint8_t>> ReadAll(GInputStream* stream) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::uint8_t chunk[8192];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  return bytes;
}

// Accepts a text only if it is a whole number from end to end, with an optional leading minus, and
// leaves *value untouched otherwise. "12" gives 12; "1a" fails because the digit run covers one of
// its two characters, and a lone "-" fails because the run is empty.
bool IsDecimal(std::u16string_view text, int* value) {
  bool negative = !text.empty() && text[0] == u'-';
  if (negative) text.remove_prefix(1);
  // The negative range reaches one further than the positive, so the limit depends on the sign.
  // The negation below is done in 64 bits because 2147483648 does not fit an int until it is
  // negative.
  platform::DigitRun run = platform::ReadDigitRun(text, negative ? 0x80000000u : 0x7FFFFFFFu);
  if (run.length == 0 || run.length != text.size() || run.overflow) return false;
  *value = static_cast<int>(negative ? -static_cast<std::int64_t>(run.value) : static_cast<std::int64_t>(run.value));
  return true;
}

// Turns the inside of one bracket pair into its replacement. The text of a field is returned as it
// stands, so brackets inside a field's value are not expanded again.
std::u16string Resolve(std::u16string_view name, const RecordObject& record) {
  if (name.empty()) return u"[]";
  // Keeps just the character after the backslash: "\abc" gives "a", and a backslash alone gives
  // nothing.
  if (name[0] == u'\\') return name.size() >= 2 ? std::u16string(name.substr(1, 1)) : std::u16string();
  int index = 0;
  // IsDecimal accepts a minus sign, so without the first test "[-0]" would pick field 0. A number
  // too large for an int also fails here and ends as an unknown name.
  if (name[0] != u'-' && IsDecimal(name, &index)) {
    if (static_cast<UINT>(index) > record.Count()) return {};
    return FieldText(record.fields[index]);
  }
  // Properties, file keys, components and environment names need a session.
  return {};
}

// Copies text outside brackets and replaces each bracketed name through Resolve, in one pass from
// left to right. A closing bracket with no opening one before it is copied like any other
// character.
std::u16string Format(std::u16string_view text, const RecordObject& record) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'[') {
      out += text[i++];
      continue;
    }
    // "[\c]" is the character c, whatever c is (brackets included).
    if (i + 3 < text.size() && text[i + 1] == u'\\' && text[i + 3] == u']') {
      out += text[i + 2];
      i += 4;
      continue;
    }
    // Finds the bracket that closes the one at i by counting depth. In "[[2]]" the depth goes 1,
    // 2, 1, 0, so j stops at the last character and inner becomes "[2]".
    std::size_t depth = 0, j = i;
    for (; j < text.size(); ++j) {
      // In "[[\1]]" the second bracket has already raised the depth to 2, so the jump to its
      // closing bracket must lower it by hand. Without this step an escaped bracket would be
      // counted and the match would end in the wrong place. Looking at j - 1 stays in range
      // because text[i] is a bracket, so j is past i whenever a backslash is found.
      if (text[j] == u'\\' && j + 2 < text.size() && text[j - 1] == u'[' && text[j + 2] == u']') {
        j += 2;  // an escape inside a nested name
        --depth;
        continue;
      }
      if (text[j] == u'[') ++depth;
      if (text[j] == u']' && --depth == 0) break;
    }
    // Complete pairs inside the unclosed one stay literal too: "[x [1]" comes out unchanged.
    if (j == text.size()) {  // no closing bracket: the rest is literal
      out.append(text.substr(i));
      break;
    }
    std::u16string_view inner = text.substr(i + 1, j - i - 1);
    // The inner text is formatted first and its result becomes the name. With field 2 holding 1,
    // "[[2]]" becomes the name "1" and yields field 1.
    if (inner.find(u'[') != std::u16string_view::npos) {
      out += Resolve(Format(inner, record), record);
    } else {
      out += Resolve(inner, record);
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

// A null field and a stream both give an empty text, so a bracket that names a stream formats to
// nothing.
std::u16string FieldText(const RecordField& field) {
  switch (field.kind) {
    case RecordField::Kind::Integer: return ToUtf16(std::to_string(field.integer));
    case RecordField::Kind::String: return field.text;
    default: return {};
  }
}

// The character kinds[f - 1] describes field f: 'i' is an integer, 'v' a stream and anything else
// a string. Field 0 and fields beyond the end of kinds are read as strings.
std::shared_ptr<RecordObject> FromLibmsiRecord(LibmsiRecord* record, const std::string& kinds) {
  UINT count = libmsi_record_get_field_count(record);
  auto out = std::make_shared<RecordObject>(count);
  for (UINT f = 0; f <= count; ++f) {
    // Skipped fields keep the null kind they were created with, which also covers a stream or
    // string that libmsi does not deliver.
    if (libmsi_record_is_null(record, f)) continue;
    RecordField& field = out->fields[f];
    char kind = (f >= 1 && f <= kinds.size()) ? kinds[f - 1] : 's';
    if (kind == 'i') {
      field.kind = RecordField::Kind::Integer;
      field.integer = libmsi_record_get_int(record, f);
    } else if (kind == 'v') {
      GInputStream* stream = libmsi_record_get_stream(record, f);
      if (stream == nullptr) continue;
      field.kind = RecordField::Kind::Stream;
      field.bytes = ReadAll(stream);
      // The bytes have been copied by now, so the reference obtained from libmsi can be dropped.
      g_object_unref(stream);
    } else {
      gchar* text = libmsi_record_get_string(record, f);
      if (text == nullptr) continue;
      field.text = FromUtf8Owned(text);
      // An empty text counts as null, the same rule MsiRecordSetStringW follows.
      field.kind = field.text.empty() ? RecordField::Kind::Null : RecordField::Kind::String;
    }
  }
  return out;
}

// Returns an empty GRef if a stream cannot be stored, so callers must check the result before
// using it.
GRef<LibmsiRecord> ToLibmsiRecord(const RecordObject& record) {
  GRef<LibmsiRecord> out(libmsi_record_new(record.Count()));
  for (UINT f = 0; f <= record.Count(); ++f) {
    const RecordField& field = record.fields[f];
    switch (field.kind) {
      case RecordField::Kind::Null: break;
      case RecordField::Kind::Integer: libmsi_record_set_int(out.get(), f, field.integer); break;
      case RecordField::Kind::String: libmsi_record_set_string(out.get(), f, ToUtf8(field.text).c_str()); break;
      case RecordField::Kind::Stream: {
        // libmsi refuses an empty stream; an empty stream field travels as null.
        if (field.bytes->empty()) break;
        // The memory stream borrows the field's bytes: it gets no destroy function and makes no
        // copy, so the vector has to outlive it.
        GInputStream* in = g_memory_input_stream_new_from_data(field.bytes->data(),
                                                               static_cast<gssize>(field.bytes->size()), nullptr);
        GErrorHolder error;
        bool ok = libmsi_record_set_stream(out.get(), f, in, field.bytes->size(), nullptr, error.out());
        g_object_unref(in);
        if (!ok) return GRef<LibmsiRecord>();
        break;
      }
    }
  }
  return out;
}

// A null field 0 is replaced by a template built from the field numbers; for two fields that is
// "1: [1] 2: [2] ", trailing space included. A record with no fields then formats to an empty
// text.
std::u16string FormatRecordText(const RecordObject& record) {
  const RecordField& tmpl = record.fields[0];
  if (tmpl.kind != RecordField::Kind::Null) return Format(FieldText(tmpl), record);
  std::u16string defaults;
  for (UINT f = 1; f <= record.Count(); ++f) {
    std::u16string n = ToUtf16(std::to_string(f));
    defaults += n + u": [" + n + u"] ";
  }
  return Format(defaults, record);
}

}  // namespace platform::msi

using platform::msi::ApiLock;
using platform::msi::RecordField;

MSIHANDLE WINAPI MsiCreateRecord(UINT params) {
  if (platform::CheckFault("MsiCreateRecord")) return 0;
  if (params > platform::msi::kMaxFields) return 0;
  std::lock_guard api(ApiLock());
  return platform::msi::MsiHandleTable::Instance().Insert(std::make_shared<platform::msi::RecordObject>(params));
}

UINT WINAPI MsiRecordGetFieldCount(MSIHANDLE record) {
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  return r ? r->Count() : static_cast<UINT>(-1);
}

// A field past the last counts as null, but a bad handle answers FALSE, so FALSE alone does not
// prove that a value is there.
BOOL WINAPI MsiRecordIsNull(MSIHANDLE record, UINT field) {
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r) return FALSE;
  if (field > r->Count()) return TRUE;
  return r->fields[field].kind == RecordField::Kind::Null ? TRUE : FALSE;
}

// Strings are counted in UTF-16 units without a terminator, so a character outside the basic plane
// counts as two.
UINT WINAPI MsiRecordDataSize(MSIHANDLE record, UINT field) {
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r || field > r->Count()) return 0;
  const RecordField& f = r->fields[field];
  switch (f.kind) {
    case RecordField::Kind::Integer: return sizeof(int);
    case RecordField::Kind::String: return static_cast<UINT>(f.text.size());
    case RecordField::Kind::Stream: return static_cast<UINT>(f.bytes->size());
    default: return 0;
  }
}

UINT WINAPI MsiRecordSetInteger(MSIHANDLE record, UINT field, int value) {
  if (auto fault = platform::CheckFault("MsiRecordSetInteger")) return *fault;
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (field > r->Count()) return ERROR_INVALID_PARAMETER;
  // Building a new field and moving it in discards the old text, bytes and read position together,
  // whatever kind was there before.
  RecordField f;
  if (value != MSI_NULL_INTEGER) {
    f.kind = RecordField::Kind::Integer;
    f.integer = value;
  }
  r->fields[field] = std::move(f);
  return ERROR_SUCCESS;
}

int WINAPI MsiRecordGetInteger(MSIHANDLE record, UINT field) {
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r || field > r->Count()) return MSI_NULL_INTEGER;
  const RecordField& f = r->fields[field];
  int value = MSI_NULL_INTEGER;
  // An integer field answers directly; a string has to parse completely as a number. Null and
  // stream fields fall through to the last return.
  if (f.kind == RecordField::Kind::Integer) return f.integer;
  if (f.kind == RecordField::Kind::String && platform::msi::IsDecimal(f.text, &value)) return value;
  return MSI_NULL_INTEGER;
}

UINT WINAPI MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value) {
  if (auto fault = platform::CheckFault("MsiRecordSetStringW")) return *fault;
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (field > r->Count()) return ERROR_INVALID_PARAMETER;
  RecordField f;
  std::u16string_view text = platform::msi::WideArg(value);
  if (!text.empty()) {
    f.kind = RecordField::Kind::String;
    f.text = std::u16string(text);
  }
  r->fields[field] = std::move(f);
  return ERROR_SUCCESS;
}

UINT WINAPI MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR buffer, DWORD* size) {
  if (auto fault = platform::CheckFault("MsiRecordGetStringW")) return *fault;
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // Reading past the last field succeeds with an empty text, while the setters refuse such a
  // field.
  if (field > r->Count()) return platform::msi::CopyOut(u"", buffer, size);
  const RecordField& f = r->fields[field];
  if (f.kind == RecordField::Kind::Stream) return ERROR_INVALID_DATATYPE;
  return platform::msi::CopyOut(platform::msi::FieldText(f), buffer, size);
}

UINT WINAPI MsiRecordSetStreamW(MSIHANDLE record, UINT field, LPCWSTR file_path) {
  if (auto fault = platform::CheckFault("MsiRecordSetStreamW")) return *fault;
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (field == 0 || field > r->Count()) return ERROR_INVALID_PARAMETER;
  RecordField& f = r->fields[field];
  if (file_path == nullptr) {
    // A null path changes the position and nothing else, so it needs a stream that is already
    // loaded.
    if (f.kind != RecordField::Kind::Stream) return ERROR_INVALID_PARAMETER;
    f.position = 0;
    return ERROR_SUCCESS;
  }
  // The field is replaced only at the end, so a path that cannot be mapped or opened leaves its
  // former value in place.
  platform::MappedPath m = platform::MapPath(platform::msi::WideArg(file_path));
  if (m.error != 0) return m.error;
  std::ifstream in(m.host, std::ios::binary);
  if (!in) return platform::Win32ErrorFromErrno(errno, "MsiRecordSetStreamW", m.host);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
  if (in.bad()) return platform::Win32ErrorFromErrno(errno, "MsiRecordSetStreamW", m.host);
  RecordField stream;
  stream.kind = RecordField::Kind::Stream;
  stream.bytes = std::move(bytes);
  f = std::move(stream);
  return ERROR_SUCCESS;
}

UINT WINAPI MsiRecordReadStream(MSIHANDLE record, UINT field, char* buffer, DWORD* size) {
  if (auto fault = platform::CheckFault("MsiRecordReadStream")) return *fault;
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (size == nullptr || field > r->Count()) return ERROR_INVALID_PARAMETER;
  RecordField& f = r->fields[field];
  if (f.kind != RecordField::Kind::Stream) return ERROR_INVALID_DATATYPE;
  // Asking for the size does not move the read position.
  if (buffer == nullptr) {
    *size = static_cast<DWORD>(f.bytes->size());
    return ERROR_SUCCESS;
  }
  // The position never passes the end, because each read advances it by at most what is left, so
  // the subtraction cannot wrap. With 19 bytes, position 16 and room for 8, n is 3. At the end n
  // is 0 and the call still succeeds.
  std::size_t n = std::min<std::size_t>(*size, f.bytes->size() - f.position);
  std::memcpy(buffer, f.bytes->data() + f.position, n);
  f.position += n;
  *size = static_cast<DWORD>(n);
  return ERROR_SUCCESS;
}

UINT WINAPI MsiRecordClearData(MSIHANDLE record) {
  if (auto fault = platform::CheckFault("MsiRecordClearData")) return *fault;
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r) return ERROR_INVALID_HANDLE;
  // Field 0 is cleared as well; the number of fields stays the same.
  for (RecordField& f : r->fields) f = RecordField();
  return ERROR_SUCCESS;
}

UINT WINAPI MsiFormatRecordW(MSIHANDLE install, MSIHANDLE record, LPWSTR result, DWORD* size) {
  if (auto fault = platform::CheckFault("MsiFormatRecordW")) return *fault;
  std::lock_guard api(ApiLock());
  auto r = platform::msi::Record(record);
  if (!r) return ERROR_INVALID_HANDLE;
  std::u16string text;
  if (install != 0) {
    // Only a running install's session formats with properties.
    bool known = false;
    text = platform::msi::FormatRecordInSession(install, *r, &known);
    if (!known) return ERROR_INVALID_HANDLE;
  } else {
    text = platform::msi::FormatRecordText(*r);
  }
  // With neither buffer nor size there is nothing to deliver, yet the handles have been checked by
  // this point.
  if (size == nullptr) return result != nullptr ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  return platform::msi::CopyOut(text, result, size);
}
