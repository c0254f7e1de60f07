// One SQL text with "?" parameters, run on the database of a database
// interface; a select's result goes into a record set.
//
//   Msi::MsiStatement s(db);
//   s.SetSql(u"Select `Value` From `Property` Where `Property` = ?");
//   s.AddParameter(u"ProductName");
//   Msi::MsiRecordset result;
//   s.Execute(&result);                   // result.Row(0).Value(0) == the value
//
// Values always travel as parameters, never spliced into the text. Each
// parameter says how it is bound: as text, as a 32-bit integer (empty is the
// null integer; anything but a decimal number in 32 bits is refused, code
// 1131), or as a stream read from the file the text names (empty is null).
//
// Raises Msi::DbError with the statement source id. Execute wraps what fails
// into code 1145 (1144 the markers do not match the parameters, 1142 the view
// did not open...); a fetch that fails other than at the end of the rows
// raises code 1123.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "msi/core/msi_column.h"
#include "msi/core/msi_recordset.h"
#include "platform/msi/msi_types.h"

namespace Msi {

class MsiDatabaseInterface;

enum class ParameterKind { Text, Integer, Stream };

class MsiStatement {
 public:
  explicit MsiStatement(MsiDatabaseInterface& database);
  ~MsiStatement();
  MsiStatement(const MsiStatement&) = delete;
  MsiStatement& operator=(const MsiStatement&) = delete;

  void SetSql(const std::u16string& text) { sql_ = text; }
  const std::u16string& Sql() const { return sql_; }
  void AddParameter(const std::u16string& text, ParameterKind kind = ParameterKind::Text);
  void SetParameter(std::size_t index, const std::u16string& text, ParameterKind kind = ParameterKind::Text);
  void ClearParameters() { parameters_.clear(); }
  std::size_t ParameterCount() const { return parameters_.size(); }
  // Resets the statement to empty: no SQL, no columns, no parameters.
  void Clear();

  // Open, ExecuteView, Fetch and Close; a failure closes the view again.
  void Execute(MsiRecordset* result);
  void Open();
  // Binds the parameters and executes the view; the record set, when given,
  // receives the view's columns (its rows and columns are cleared first).
  void ExecuteView(MsiRecordset* result);
  // Appends one unchanged row per remaining result record; nothing without a
  // record set. Values of stream columns stay empty.
  void Fetch(MsiRecordset* result);
  void Close();
  bool IsOpen() const { return open_; }

  // The columns of the last execution.
  const MsiColumnList& Columns() const { return columns_; }

 private:
  struct Parameter {
    std::u16string text;
    ParameterKind kind;
  };
  void Bind(MSIHANDLE record);

  MsiDatabaseInterface* database_;
  std::u16string sql_;
  MsiColumnList columns_;
  std::vector<Parameter> parameters_;
  MSIHANDLE view_ = 0;
  bool open_ = false;
};

// Counts every "?" of an SQL text, also those inside quoted literals.
std::size_t CountParameterMarkers(const std::u16string& sql);

// A parameter text as a 32-bit integer: an optional "-" and decimal digits,
// within -2147483648 ... 4294967295 (values past the signed range wrap, as
// the installer's unsigned reading gives them). False for anything else.
bool ParseInteger32(const std::u16string& text, int& value);

}  // namespace Msi
