// The layer's objects behind Windows Installer handles, shared by the
// database, view, record and summary functions (not for use outside the layer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/msi/internal/libmsi_bridge.h"
#include "platform/msi/msi_handle_table.h"
#include "platform/msi/msi_types.h"

namespace platform::msi {

struct RecordField {
  enum class Kind { Null, Integer, String, Stream };
  Kind kind = Kind::Null;
  int integer = 0;
  std::u16string text;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // a stream's data
  std::size_t position = 0;                                // a stream's read position
};

class RecordObject : public MsiObject {
 public:
  explicit RecordObject(UINT count) : fields(static_cast<std::size_t>(count) + 1) {}
  const char* KindName() const override { return "Record"; }
  UINT Count() const { return static_cast<UINT>(fields.size() - 1); }

  std::vector<RecordField> fields;  // field 0 is the template or table name
};

// How a libmsi record's fields are to be read: by the view's column types
// (one letter per field from field 1: 's' text, 'i' integer, 'v' stream), or
// all as text when the letters are missing.
std::shared_ptr<RecordObject> FromLibmsiRecord(LibmsiRecord* record, const std::string& kinds);
// A libmsi record holding the same values; null when a stream cannot be set.
GRef<LibmsiRecord> ToLibmsiRecord(const RecordObject& record);

// A field's value as text, the way MsiRecordGetStringW gives it.
std::u16string FieldText(const RecordField& field);

// MsiFormatRecordW's text of a record without a session.
std::u16string FormatRecordText(const RecordObject& record);

class ViewObject;

class DatabaseObject : public MsiObject {
 public:
  DatabaseObject(GRef<LibmsiDatabase> db, std::u16string windows_path, bool read_only)
      : db(std::move(db)), windows_path(std::move(windows_path)), read_only(read_only) {}
  ~DatabaseObject() override;
  const char* KindName() const override { return "Database"; }

  GRef<LibmsiDatabase> db;
  std::u16string windows_path;
  bool read_only;
  // Opened for direct writing: closing the handle keeps the changes.
  bool direct = false;
  // The views opened on the database. libmsi's commit reloads the database
  // under its queries, so a commit first lets go of every view's query and
  // each view opens its SQL again when next used.
  std::vector<std::weak_ptr<ViewObject>> views;
};

class ViewObject : public MsiObject {
 public:
  enum class Kind { Select, Insert, Update, Other };

  ViewObject(std::shared_ptr<DatabaseObject> database, GRef<LibmsiQuery> query, std::u16string sql);
  ~ViewObject() override;
  const char* KindName() const override { return "View"; }

  std::shared_ptr<DatabaseObject> database;
  GRef<LibmsiQuery> query;
  std::u16string sql;
  Kind kind;
  UINT markers;        // "?" markers outside quoted texts and names
  bool executed = false;
  std::string field_kinds;  // per result column: 's', 'i' or 'v'

  // Lets go of the libmsi query (before a commit of the database).
  void Detach();
  // Opens the SQL again after a Detach; the Windows code of the outcome.
  UINT Attach();
};

// The parameter markers of an SQL text: "?" outside '...' literals and
// `...` names.
UINT CountMarkers(std::u16string_view sql);

}  // namespace platform::msi
