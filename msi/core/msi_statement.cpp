// Statements: opening views, binding parameters, executing and fetching.
#include "msi/core/msi_statement.h"

#include "msi/core/error.h"
#include "msi/core/internal/msi_codes.h"
#include "msi/core/internal/msi_handles.h"
#include "msi/core/msi_database_interface.h"
#include "msi/core/msi_guid.h"
#include "msi/core/msi_text.h"
#include "platform/base/digit_run.h"

namespace Msi {

using internal::MsiHandle;
using internal::QueryTextLength;
using internal::ReadText;
using internal::Succeeded;

namespace {

using namespace internal::codes;

// Runs one SQL text through a Windows Installer view and copies the rows into a record set.
// Execute is the usual path: it compares the markers with the parameters, then calls Open,
// ExecuteView, Fetch and Close in that order. Open sets view_ and open_, which the later steps
// rely on, and ExecuteView fills columns_, which Fetch uses to decide which fields to read. Failed
// installer calls become DbError, and Open and Execute wrap such errors in one of their own, so a
// caller sees a chain of causes.
MsiColumn ColumnFromTypeCode(const std::u16string& code) {
  try {
    return MsiColumn::FromTypeCode(code);
  } catch (const Error& e) {
    // A code the installer reports that is none of the defined ones is read
    // as a nullable string.
    Common::Error cause = e.GetCause();
    if (e.GetCode() == kCodeType && cause && cause.GetCode() == kCodeUnknownTypeCode) {
      return MsiColumn::FromTypeCode(u"S255");
    }
    throw;
  }
}

}  // namespace

std::size_t CountParameterMarkers(const std::u16string& sql) {
  std::size_t count = 0;
  for (char16_t c : sql) count += c == u'?' ? 1 : 0;
  return count;
}

// The digit run has to reach the end of the text, so "12x" fails with 2 of 3 characters read and
// "-" fails with none. The output value is written only on success.
bool ParseInteger32(const std::u16string& text, int& value) {
  std::u16string_view digits(text);
  bool negative = !digits.empty() && digits[0] == u'-';
  if (negative) digits.remove_prefix(1);
  platform::DigitRun run = platform::ReadDigitRun(digits, negative ? 0x80000000u : 0xFFFFFFFFu);
  if (run.length == 0 || run.length != digits.size() || run.overflow) return false;
  auto magnitude = static_cast<std::uint32_t>(run.value);
  // Negating as unsigned avoids signed overflow: for "-2147483648" the magnitude 0x80000000 stays
  // as it is and becomes the smallest int, while "4294967295" becomes -1.
  value = static_cast<int>(negative ? 0u - magnitude : magnitude);
  return true;
}

MsiStatement::MsiStatement(MsiDatabaseInterface& database) : database_(&database) {}

MsiStatement::~MsiStatement() {
  try {
    // Close can throw, and an exception leaving a destructor would end the process.
    Close();
  } catch (const Common::Error&) {
    // A view that will not close is let go with its handle.
  }
}

void MsiStatement::AddParameter(const std::u16string& text, ParameterKind kind) {
  parameters_.push_back(Parameter{text, kind});
}

void MsiStatement::SetParameter(std::size_t index, const std::u16string& text, ParameterKind kind) {
  if (index >= parameters_.size()) throw DbError(0x2A7AB4A1C521FC76, kCodeIndex);
  parameters_[index] = Parameter{text, kind};
}

// Leaves view_ and open_ alone, so an open view stays open until Close.
void MsiStatement::Clear() {
  parameters_.clear();
  sql_.clear();
  columns_.Clear();
}

void MsiStatement::Execute(MsiRecordset* result) {
  try {
    // Compared before Open, so a mismatch opens no view and leaves the result untouched.
    if (CountParameterMarkers(sql_) != parameters_.size()) throw DbError(0x2A7AB4A1C521FCB9, kCodeMarkers);
    Open();
    try {
      ExecuteView(result);
      Fetch(result);
    } catch (...) {
      // The view is let go, so the statement can run again.
      try {
        Close();
      } catch (const Common::Error&) {
      }
      // The nested handler has finished by now, so this passes on the first failure and not one
      // raised by Close.
      throw;
    }
    Close();
  } catch (const Error& e) {
    Wrap<DbError>(0x2A7AB4A1C521FCC1, kCodeExecuteFailed, e);
  } catch (...) {
    throw DbError(0x2A7AB4A1C521FCC5, kCodeExecuteFailed);
  }
}

void MsiStatement::Open() {
  try {
    if (open_) throw DbError(0x2A7AB4A1C521FC9E, kCodeAlreadyOpen);
    // A local handle, so view_ and open_ change only once the view exists and a failed Open leaves
    // nothing new to close.
    MSIHANDLE view = 0;
    UINT r = MsiDatabaseOpenViewW(database_->Handle(), sql_.c_str(), &view);
    if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FC9F, kCodeView, FormatSystemMessage(r));
    view_ = view;
    open_ = true;
  } catch (const Error& e) {
    Wrap<DbError>(0x2A7AB4A1C521FCA4, kCodeOpenFailed, e);
  } catch (...) {
    throw DbError(0x2A7AB4A1C521FCA8, kCodeOpenFailed);
  }
}

void MsiStatement::ExecuteView(MsiRecordset* result) {
  if (!open_) throw DbError(0x2A7AB4A1C521FCCC, kCodeNotOpen);
  MsiHandle params(MsiCreateRecord(static_cast<UINT>(parameters_.size())));
  MsiHandle names;
  MsiHandle types;
  UINT r = MsiViewGetColumnInfo(view_, MSICOLINFO_NAMES, names.out());
  if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FCD4, kCodeColumns, FormatSystemMessage(r));
  r = MsiViewGetColumnInfo(view_, MSICOLINFO_TYPES, types.out());
  if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FCD6, kCodeColumns, FormatSystemMessage(r));

  if (result != nullptr) result->ClearRows();
  columns_.Clear();
  UINT count = MsiRecordGetFieldCount(names.get());
  // The count is (UINT)-1 when the handle is not valid; it is read as no columns instead of as a
  // huge loop bound.
  if (count == static_cast<UINT>(-1)) count = 0;
  // Record fields count from 1; field 0 is kept for a format string.
  for (UINT i = 1; i <= count; ++i) {
    DWORD length = 0;
    std::u16string code;
    r = QueryTextLength(types.get(), i, length);
    if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FCE4, kCodeField, FormatSystemMessage(r));
    r = ReadText(types.get(), i, length, code);
    if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FCE7, kCodeField, FormatSystemMessage(r));
    if (code.empty()) continue;
    MsiColumn column = ColumnFromTypeCode(code);

    std::u16string name;
    r = QueryTextLength(names.get(), i, length);
    if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FCF9, kCodeField, FormatSystemMessage(r));
    r = ReadText(names.get(), i, length, name);
    if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FCFC, kCodeField, FormatSystemMessage(r));
    // An unnamed column gets a generated GUID, so no column is entered without a name.
    if (name.empty()) CreateGuid(name, true);
    column.name = name;
    columns_.Add(column);
    if (result != nullptr) result->AddColumn(column);
  }

  Bind(params.get());
  r = MsiViewExecute(view_, params.get());
  if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FD5C, kCodeExecute, FormatSystemMessage(r));
}

void MsiStatement::Bind(MSIHANDLE record) {
  for (std::size_t j = 0; j < parameters_.size(); ++j) {
    const Parameter& p = parameters_[j];
    UINT field = static_cast<UINT>(j + 1);
    switch (p.kind) {
      case ParameterKind::Text: {
        UINT r = MsiRecordSetStringW(record, field, p.text.c_str());
        if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FD15, kCodeField, FormatSystemMessage(r));
        break;
      }
      case ParameterKind::Integer: {
        // Starts as the null integer, which is what an empty text binds; ParseInteger32 is then
        // not called.
        int value = MSI_NULL_INTEGER;
        if (!p.text.empty() && !ParseInteger32(p.text, value)) {
          throw DbError(0x2A7AB4A1C521FD26, kCodeField, FormatSystemMessage(ERROR_INVALID_DATA));
        }
        UINT r = MsiRecordSetInteger(record, field, value);
        if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FD25, kCodeField, FormatSystemMessage(r));
        break;
      }
      case ParameterKind::Stream: {
        // An empty name leaves the field null.
        if (p.text.empty()) break;
        UINT r = MsiRecordSetStreamW(record, field, p.text.c_str());
        if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FD2C, kCodeField, FormatSystemMessage(r));
        break;
      }
    }
  }
}

// Needs an executed view and the columns_ that ExecuteView left. Rows added before a failure, the
// last perhaps partly filled, stay in the record set until the next ExecuteView clears them.
void MsiStatement::Fetch(MsiRecordset* result) {
  if (result == nullptr) return;
  for (;;) {
    MsiHandle record;
    UINT r = MsiViewFetch(view_, record.out());
    if (r == ERROR_NO_MORE_ITEMS) return;
    if (r != ERROR_SUCCESS) throw DbError(0x2A7AB4A1C521FD6A, kCodeFetch, FormatSystemMessage(r));
    MsiRow* row = result->NewRow();
    for (std::size_t p = 0; p < columns_.Size(); ++p) {
      if (columns_.At(p).kind == ColumnKind::Binary) continue;
      UINT field = static_cast<UINT>(p + 1);
      DWORD length = 0;
      r = QueryTextLength(record.get(), field, length);
      if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FD74, kCodeField, FormatSystemMessage(r));
      r = ReadText(record.get(), field, length, row->Value(p));
      if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FD7D, kCodeField, FormatSystemMessage(r));
    }
  }
}

void MsiStatement::Close() {
  if (!open_) return;
  // State is reset before the installer calls, so after a failure a second Close, such as the
  // destructor's, does nothing instead of using the old handle.
  open_ = false;
  MSIHANDLE view = view_;
  view_ = 0;
  UINT r = MsiViewClose(view);
  if (!Succeeded(r)) {
    // Closing the view failed, but its handle must still be released; r keeps the first error for
    // the report.
    MsiCloseHandle(view);
    throw DbError(0x2A7AB4A1C521FCB0, kCodeStatementClose, FormatSystemMessage(r));
  }
  r = MsiCloseHandle(view);
  if (!Succeeded(r)) throw DbError(0x2A7AB4A1C521FCB1, kCodeStatementClose, FormatSystemMessage(r));
}

}  // namespace Msi
