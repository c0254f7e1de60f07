// Merging a merge module into a package over libmsi, and its cabinet's files
// into a cabinet of the package with libgcab.
#include "platform/msi/mergemod/module_merge.h"

// The layer's Windows types come before glib's.
#include "platform/msi/internal/libmsi_bridge.h"

#include <libgcab.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/base/utf.h"
#include "platform/msi/msi_handle_table.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"

namespace platform::msi {

// Named, not anonymous: ModuleMerge's state holds these.
namespace merge_detail {

// The tables a module holds for the merge itself: what to configure, what to
// leave out, and the sequences, which go into the package's own tables.
const char* const kSequenceTables[][2] = {
    {"ModuleInstallExecuteSequence", "InstallExecuteSequence"},
    {"ModuleInstallUISequence", "InstallUISequence"},
    {"ModuleAdminExecuteSequence", "AdminExecuteSequence"},
    {"ModuleAdminUISequence", "AdminUISequence"},
    {"ModuleAdvtExecuteSequence", "AdvtExecuteSequence"},
    {"ModuleAdvtUISequence", "AdvtUISequence"},
};
// Ignored() starts from these names and adds those the module lists in its own ModuleIgnoreTable.
const char* const kNotMerged[] = {"ModuleConfiguration", "ModuleSubstitution", "ModuleIgnoreTable"};
// The stream of a merge module that holds its files.
constexpr char kModuleCabinet[] = "MergeModule.CABinet";
// ERROR_INSTALL_LANGUAGE_UNSUPPORTED, what OpenModule answers for a language
// the module does not serve.
constexpr DWORD kErrorLanguageUnsupported = 1623;

// One field of a row: null, a number, a text or a stream's bytes.
struct Field {
  // The kind tells which of the members below counts. A number also carries its text, and a
  // stream's content is in `bytes` only.
  enum class Kind { Null, Integer, Text, Stream } kind = Kind::Null;
  int integer = 0;
  std::string text;
  std::string bytes;

  // MergeRow uses this to tell a row that is merged already from a conflict. It compares the text
  // of numbers too, so code that builds a Field must fill it just as FieldOf does.
  bool operator==(const Field& other) const {
    return kind == other.kind && integer == other.integer && text == other.text && bytes == other.bytes;
  }
  // For the keys in error objects. A null and a stream both show as an empty text.
  std::string Display() const {
    switch (kind) {
      case Kind::Integer:
        return std::to_string(integer);
      case Kind::Text:
        return text;
      default:
        return {};
    }
  }
};
using Row = std::vector<Field>;

struct Column {
  std::string name;
  std::string type;  // the export form: s72, I2, L0, v0 ...
  bool IsInteger() const { return !type.empty() && (type[0] == 'i' || type[0] == 'I'); }
  bool IsStream() const { return !type.empty() && (type[0] == 'v' || type[0] == 'V'); }
};

// A table's shape as read from a database, or written out by hand for the tables the merge itself
// fills. The column order matters: rows are vectors whose fields stand in it.
struct Schema {
  std::vector<Column> columns;
  std::vector<std::size_t> keys;  // indexes of the key columns, in key order
  int Index(const std::string& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
};

// Does no escaping. A name from a module has to pass IsIdentifier before it comes here; the other
// names are constants of this file.
std::string Quoted(const std::string& name) { return "`" + name + "`"; }

// The names of a module's tables and columns go into statements: only the
// names the installer allows (letters, digits, "_" and ".", a letter or "_"
// first) may, so that a name cannot end its quotes and change a statement.
bool IsIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  const unsigned char first = static_cast<unsigned char>(name.front());
  if (!std::isalpha(first) && first != '_') return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.'; });
}

std::u16string Wide(const std::string& text) { return ToUtf16(text); }

// libmsi's calls, each answering false (with the error in `error`) when it fails.
class Db {
 public:
  explicit Db(GRef<LibmsiDatabase> db) : db_(std::move(db)) {}
  LibmsiDatabase* get() const { return db_.get(); }

  bool HasTable(const std::string& table) {
    // The table's name is bound as a parameter, so any text can be asked for without entering the
    // statement. A query that fails counts as "no such table".
    std::vector<Row> rows;
    Row name(1);
    name[0].kind = Field::Kind::Text;
    name[0].text = table;
    return Select("SELECT `Name` FROM `_Tables` WHERE `Name` = ?", &name, &rows) && !rows.empty();
  }

  std::vector<std::string> Tables() {
    std::vector<Row> rows;
    std::vector<std::string> names;
    if (Select("SELECT `Name` FROM `_Tables`", nullptr, &rows)) {
      for (const Row& row : rows) names.push_back(row[0].text);
    }
    return names;
  }

  // Prepares a select over the whole table for its column names and types, without executing it,
  // and asks the database for the key. A table that cannot be opened gives nullopt.
  std::optional<Schema> SchemaOf(const std::string& table) {
    GErrorHolder error;
    GRef<LibmsiQuery> query(libmsi_query_new(db_.get(), ("SELECT * FROM " + Quoted(table)).c_str(), error.out()));
    if (!query) return std::nullopt;
    GRef<LibmsiRecord> names(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_NAMES, error.out()));
    GRef<LibmsiRecord> types(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_TYPES, error.out()));
    GRef<LibmsiRecord> keys(libmsi_database_get_primary_keys(db_.get(), table.c_str(), error.out()));
    if (!names || !types || !keys) return std::nullopt;
    Schema schema;
    // Record fields count from 1 in libmsi, while `columns` and the rows here count from 0.
    for (guint i = 1; i <= libmsi_record_get_field_count(names.get()); ++i) {
      schema.columns.push_back({TextOf(names.get(), i), TextOf(types.get(), i)});
    }
    for (guint i = 1; i <= libmsi_record_get_field_count(keys.get()); ++i) {
      // The key record holds column names; they are turned into positions, in the key's order,
      // which both the comparison in EnsureTable and PRIMARY KEY depend on.
      const int at = schema.Index(TextOf(keys.get(), i));
      if (at >= 0) schema.keys.push_back(static_cast<std::size_t>(at));
    }
    return schema;
  }

  // Runs a statement with the row's fields as its parameters; a select's
  // result rows go to `rows`.
  bool Select(const std::string& sql, const Row* parameters, std::vector<Row>* rows) {
    // Rows are added to `rows`, which is not emptied first: a caller that uses one vector for two
    // queries clears it between them, as LastSequence does. The parameters fill the question marks
    // of the statement in order.
    GErrorHolder error;
    GRef<LibmsiQuery> query(libmsi_query_new(db_.get(), sql.c_str(), error.out()));
    if (!query) return Failed(sql, error);
    GRef<LibmsiRecord> bound;
    if (parameters != nullptr && !parameters->empty()) {
      bound = GRef<LibmsiRecord>(RecordOf(*parameters));
      if (!bound) return Failed(sql, error);
    }
    if (!libmsi_query_execute(query.get(), bound.get(), error.out())) return Failed(sql, error);
    if (rows != nullptr) {
      for (;;) {
        GErrorHolder fetch_error;
        GRef<LibmsiRecord> record(libmsi_query_fetch(query.get(), fetch_error.out()));
        if (!record) break;
        Row row;
        for (guint i = 1; i <= libmsi_record_get_field_count(record.get()); ++i) row.push_back(FieldOf(record.get(), i));
        rows->push_back(std::move(row));
      }
    }
    libmsi_query_close(query.get(), nullptr);
    return true;
  }
  bool Run(const std::string& sql, const Row* parameters = nullptr) { return Select(sql, parameters, nullptr); }

  const std::string& LastError() const { return last_error_; }

 private:
  static std::string TextOf(LibmsiRecord* record, guint field) {
    gchar* text = libmsi_record_get_string(record, field);
    std::string value = text != nullptr ? text : "";
    g_free(text);
    return value;
  }

  // Reads a value without knowing its column's type: null first, then a stream, and last a number
  // or a text.
  static Field FieldOf(LibmsiRecord* record, guint field) {
    Field value;
    if (libmsi_record_is_null(record, field)) return value;
    GRef<GInputStream> stream(libmsi_record_get_stream(record, field));
    if (stream) {
      value.kind = Field::Kind::Stream;
      char buffer[65536];
      for (;;) {
        // The stream is read to its end in pieces of 64 KiB, so a module's whole cabinet is held
        // in memory.
        gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        value.bytes.append(buffer, static_cast<std::size_t>(n));
      }
      return value;
    }
    const std::string text = TextOf(record, field);
    const int number = libmsi_record_get_int(record, field);
    // A number comes back as its text too; a text is no number.
    if (number != static_cast<int>(0x80000000u) && std::to_string(number) == text) {
      value.kind = Field::Kind::Integer;
      value.integer = number;
    } else {
      value.kind = Field::Kind::Text;
    }
    value.text = text;
    return value;
  }

  // Makes the parameters for a statement; the caller owns the record. Null comes back when a
  // stream cannot be put into it.
  static LibmsiRecord* RecordOf(const Row& row) {
    LibmsiRecord* record = libmsi_record_new(static_cast<guint>(row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      const guint field = static_cast<guint>(i + 1);
      const Field& value = row[i];
      switch (value.kind) {
        case Field::Kind::Null:
          // Nothing to set: the fields of a new record are null.
          break;
        case Field::Kind::Integer:
          libmsi_record_set_int(record, field, value.integer);
          break;
        case Field::Kind::Text:
          libmsi_record_set_string(record, field, value.text.c_str());
          break;
        case Field::Kind::Stream: {
          // The stream gets its own copy of the bytes and frees it with g_free, so it does not
          // depend on how long the row lives.
          GRef<GInputStream> in(
              g_memory_input_stream_new_from_data(g_memdup2(value.bytes.data(), value.bytes.size()),
                                                  static_cast<gssize>(value.bytes.size()), g_free));
          if (!libmsi_record_set_stream(record, field, in.get(), value.bytes.size(), nullptr, nullptr)) {
            g_object_unref(record);
            return nullptr;
          }
          break;
        }
      }
    }
    return record;
  }

  bool Failed(const std::string& sql, const GErrorHolder& error) {
    last_error_ = sql + ": " + (error ? error.get()->message : "failed");
    return false;
  }

  GRef<LibmsiDatabase> db_;
  std::string last_error_;
};

// Writes the statement that makes a table from the type letters and widths. An s72 column becomes
// CHAR(72) NOT NULL, S255 becomes CHAR(255), i2 becomes SHORT NOT NULL, L0 becomes LONGCHAR
// LOCALIZABLE and v0 becomes OBJECT NOT NULL. The primary key follows in key order. Names go in
// unescaped, so the caller must have checked them.
std::string CreateTableSql(const std::string& table, const Schema& schema) {
  std::string sql = "CREATE TABLE " + Quoted(table) + " (";
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const Column& column = schema.columns[i];
    const char kind = column.type.empty() ? 's' : column.type[0];
    const int width = column.type.size() > 1 ? std::stoi(column.type.substr(1)) : 0;
    if (i != 0) sql += ", ";
    sql += Quoted(column.name) + " ";
    switch (kind) {
      case 'i':
      case 'I':
        sql += width == 2 ? "SHORT" : "LONG";
        break;
      case 'v':
      case 'V':
        sql += "OBJECT";
        break;
      default:
        sql += width == 0 ? std::string("LONGCHAR") : "CHAR(" + std::to_string(width) + ")";
    }
    // A small type letter marks a column that may not be null, a capital one a column that may.
    if (std::islower(static_cast<unsigned char>(kind))) sql += " NOT NULL";
    if (kind == 'l' || kind == 'L') sql += " LOCALIZABLE";
  }
  sql += " PRIMARY KEY ";
  for (std::size_t i = 0; i < schema.keys.size(); ++i) {
    if (i != 0) sql += ", ";
    sql += Quoted(schema.columns[schema.keys[i]].name);
  }
  return sql + ")";
}

Field Text(const std::string& text) {
  Field field;
  field.kind = Field::Kind::Text;
  field.text = text;
  return field;
}

// Fills the text as well, so that a number computed here equals the same number read back by
// FieldOf.
Field Integer(int value) {
  Field field;
  field.kind = Field::Kind::Integer;
  field.integer = value;
  field.text = std::to_string(value);
  return field;
}

// The layer's temporary folder on the host, for the cabinet's work files.
std::string TemporaryFolder() {
  WCHAR path[MAX_PATH] = {};
  DWORD length = GetTempPathW(MAX_PATH, path);
  // A failure leaves an empty text, as a failed mapping does below; MergeCabinet reports it
  // instead of working in some other folder.
  if (length == 0 || length >= MAX_PATH) return {};
  MappedPath mapped = MapPath(std::u16string(path, length));
  return mapped.error == 0 ? mapped.host : std::string();
}

}  // namespace merge_detail

using namespace merge_detail;

// A null pointer means that nothing is open, and the methods of ModuleMerge test exactly that for
// their order of calls. Package and module are opened and closed independently, so several modules
// can be merged in turn into one open package.
struct ModuleMerge::State {
  std::unique_ptr<Db> package;
  std::unique_ptr<Db> module;
  std::u16string module_path;
  std::int16_t language = 0;
};

ModuleMerge::ModuleMerge() : state_(std::make_unique<State>()) { RouteLibmsiLogOnce(); }

ModuleMerge::~ModuleMerge() {
  // The databases are released here, by hand, because the lock is gone by the time the members are
  // destroyed.
  std::lock_guard api(ApiLock());
  state_.reset();
}

namespace {

// Opens a file that exists; the flags choose between a read-only module and a package with a
// transaction. Every kind of failure answers null, and the callers turn that into E_INVALIDARG.
std::unique_ptr<Db> OpenDb(const std::u16string& path, guint flags) {
  MappedPath mapped = MapPath(path);
  if (mapped.error != 0 || !mapped.exists) return nullptr;
  GErrorHolder error;
  GRef<LibmsiDatabase> db(libmsi_database_new(mapped.host.c_str(), flags, nullptr, error.out()));
  if (!db) return nullptr;
  return std::make_unique<Db>(std::move(db));
}

// What one merge does, with the errors it finds.
class Merger {
 public:
  // Holds references only and lives for a single ModuleMerge::Merge call, under its lock. Errors
  // are collected, not thrown: most steps go on after one, so the client sees all conflicts
  // together.
  Merger(Db& package, Db& module, std::vector<MergeError>& errors, std::int16_t language)
      : package_(package), module_(module), errors_(errors), language_(language) {}

  // The order matters: the feature is checked and the base number read before the first write, and
  // the cabinet comes last, after the File rows have their new numbers.
  void Run(const std::string& feature, const std::string& redirect) {
    feature_ = feature;
    redirect_ = redirect;
    std::vector<std::string> components = ModuleComponents();
    // Each component must belong to a feature to be installed. Without one, the merge ends here
    // with nothing written; a module without components needs no feature.
    if (!components.empty() && feature_.empty()) {
      MergeError error;
      error.type = MergeError::kFeatureRequired;
      error.language = language_;
      error.database_table = u"FeatureComponents";
      error.module_table = u"Component";
      errors_.push_back(std::move(error));
      return;
    }
    // Must be read before any table is merged: afterwards the module's own files would count, and
    // MergeCabinet would work with another base than the File rows.
    file_base_ = LastSequence();
    std::set<std::string> skipped = Ignored();
    for (const std::string& table : module_.Tables()) {
      // The sequence tables are left out here because their rows need numbers worked out first,
      // and go to tables of other names, in MergeSequence.
      if (skipped.count(table) != 0 || IsSequenceTable(table)) continue;
      MergeTable(table);
    }
    for (const std::string& component : components) {
      // The schema serves to make the table if the package has none. Both columns form the key, so
      // a link that exists already is found again and not entered twice.
      Schema links{{{"Feature_", "s38"}, {"Component_", "s72"}}, {0, 1}};
      MergeRow("FeatureComponents", links, {Text(feature_), Text(component)}, "Component", {Text(component)});
    }
    for (const auto& tables : kSequenceTables) MergeSequence(tables[0], tables[1]);
    MergeCabinet();
  }

 private:
  std::vector<std::string> ModuleComponents() {
    std::vector<std::string> keys;
    std::vector<Row> rows;
    if (module_.HasTable("Component") && module_.Select("SELECT `Component` FROM `Component`", nullptr, &rows)) {
      for (const Row& row : rows) keys.push_back(row[0].text);
    }
    return keys;
  }

  // The highest file number of the package: its files' and its disks'.
  int LastSequence() {
    // Both tables count, as a disk may reserve numbers beyond its last file. Files up to 10 and a
    // disk up to 12 give 12, so the module's file 1 becomes 13. A package without either table
    // starts from 0.
    int last = 0;
    std::vector<Row> rows;
    if (package_.HasTable("File") && package_.Select("SELECT `Sequence` FROM `File`", nullptr, &rows)) {
      for (const Row& row : rows) last = std::max(last, row[0].integer);
    }
    rows.clear();
    if (package_.HasTable("Media") && package_.Select("SELECT `LastSequence` FROM `Media`", nullptr, &rows)) {
      for (const Row& row : rows) last = std::max(last, row[0].integer);
    }
    return last;
  }

  std::set<std::string> Ignored() {
    std::set<std::string> names(std::begin(kNotMerged), std::end(kNotMerged));
    std::vector<Row> rows;
    if (module_.HasTable("ModuleIgnoreTable") && module_.Select("SELECT `Table` FROM `ModuleIgnoreTable`", nullptr, &rows)) {
      for (const Row& row : rows) names.insert(row[0].text);
    }
    return names;
  }

  static bool IsSequenceTable(const std::string& table) {
    for (const auto& tables : kSequenceTables) {
      if (table == tables[0]) return true;
    }
    return false;
  }

  // The plain form of a merge error. Empty key lists mean that the table as a whole could not be
  // merged.
  void TableError(const std::string& table, std::vector<std::u16string> database_keys,
                  const std::string& module_table, std::vector<std::u16string> module_keys) {
    MergeError error;
    error.type = MergeError::kTableMerge;
    error.language = language_;
    error.database_table = Wide(table);
    error.database_keys = std::move(database_keys);
    error.module_table = Wide(module_table);
    error.module_keys = std::move(module_keys);
    errors_.push_back(std::move(error));
  }

  // The package's table of the module's schema, made when it has none.
  bool EnsureTable(const std::string& table, const Schema& schema, const std::string& module_table) {
    if (package_.HasTable(table)) {
      std::optional<Schema> existing = package_.SchemaOf(table);
      // Key, column names and their order must agree, because rows are inserted and compared field
      // by field. Types and widths are not compared.
      bool same = existing && existing->columns.size() == schema.columns.size() && existing->keys == schema.keys;
      for (std::size_t i = 0; same && i < schema.columns.size(); ++i) {
        same = existing->columns[i].name == schema.columns[i].name;
      }
      if (!same) TableError(table, {}, module_table, {});
      return same;
    }
    // A new table takes the module's column types over, through CreateTableSql.
    if (!package_.Run(CreateTableSql(table, schema))) {
      TableError(table, {}, module_table, {});
      return false;
    }
    return true;
  }

  void MergeTable(const std::string& table) {
    // The table's name is checked before SchemaOf puts it into a statement, and the column names
    // before MergeRow does. A table with a bad name or without a key is reported and left out; the
    // others still go in.
    std::optional<Schema> schema = IsIdentifier(table) ? module_.SchemaOf(table) : std::nullopt;
    const bool named = schema && std::all_of(schema->columns.begin(), schema->columns.end(),
                                             [](const Column& column) { return IsIdentifier(column.name); });
    if (!named || schema->keys.empty()) {
      TableError(table, {}, table, {});
      return;
    }
    if (!EnsureTable(table, *schema, table)) return;
    std::vector<Row> rows;
    if (!module_.Select("SELECT * FROM " + Quoted(table), nullptr, &rows)) {
      TableError(table, {}, table, {});
      return;
    }
    // Minus one means that the column plays no part, which holds for every table but the one
    // named, so the steps in the loop below are skipped for ordinary tables.
    const int sequence = table == "File" ? schema->Index("Sequence") : -1;
    const int directory = table == "Directory" ? schema->Index("Directory") : -1;
    const int parent = table == "Directory" ? schema->Index("Directory_Parent") : -1;
    for (Row& row : rows) {
      // Taken before the row is changed, so that an error names the row as the module has it.
      Row keys;
      for (std::size_t k : schema->keys) keys.push_back(row[k]);
      // The module's files come after the package's.
      if (sequence >= 0 && row[sequence].kind == Field::Kind::Integer) {
        // With a base of 12, the module's files 1 and 2 become 13 and 14. MergeCabinet adds the
        // same base to the numbers it reads from the module, which itself stays unchanged.
        row[sequence] = Integer(row[sequence].integer + file_base_);
      }
      // The module's root is the redirect directory: its own root row goes,
      // and its top directories hang below the redirect directory.
      if (!redirect_.empty() && directory >= 0 && parent >= 0) {
        // With INSTALLDIR as the redirect directory, the row TARGETDIR is dropped and a folder
        // whose parent is TARGETDIR gets the parent INSTALLDIR. Folders further down keep their
        // parents and move along. Without a redirect directory the rows go in as they are.
        if (row[directory].text == "TARGETDIR") continue;
        if (row[parent].text == "TARGETDIR") row[parent] = Text(redirect_);
      }
      MergeRow(table, *schema, row, table, keys);
    }
  }

  // Inserts the row, unless the package has a row of its key: the same
  // row is merged already, another is a conflict.
  void MergeRow(const std::string& table, const Schema& schema, const Row& row, const std::string& module_table,
                const Row& module_keys) {
    // Makes a missing table on the way. This serves callers such as the FeatureComponents step,
    // which do not call EnsureTable themselves.
    if (!package_.HasTable(table) && !EnsureTable(table, schema, module_table)) return;
    std::string where;
    Row keys;
    for (std::size_t k : schema.keys) {
      where += (where.empty() ? " WHERE " : " AND ") + Quoted(schema.columns[k].name) + " = ?";
      // The key values follow the question marks in key order. Two keys give " WHERE `Feature_` =
      // ? AND `Component_` = ?" with the feature first.
      keys.push_back(row[k]);
    }
    std::vector<Row> found;
    if (!package_.Select("SELECT * FROM " + Quoted(table) + where, &keys, &found)) {
      Conflict(table, keys, module_table, module_keys);
      return;
    }
    if (!found.empty()) {
      // A _Validation row that differs describes the same column: the
      // package's stays.
      if (found.front() != row && table != "_Validation") Conflict(table, keys, module_table, module_keys);
      // The package's row is never overwritten, whether it is equal or in conflict.
      return;
    }
    std::string names;
    std::string marks;
    for (const Column& column : schema.columns) {
      // The columns are named in the order of the schema, which is the order of the fields in
      // `row`, so the row can be bound as it stands.
      names += (names.empty() ? "" : ", ") + Quoted(column.name);
      marks += marks.empty() ? "?" : ", ?";
    }
    if (!package_.Run("INSERT INTO " + Quoted(table) + " (" + names + ") VALUES (" + marks + ")", &row)) {
      Conflict(table, keys, module_table, module_keys);
    }
  }

  // Names the row on both sides. The two keys can differ in form: a link in FeatureComponents has
  // two key fields in the package, while its module side names the component alone.
  void Conflict(const std::string& table, const Row& keys, const std::string& module_table, const Row& module_keys) {
    std::vector<std::u16string> database_keys;
    for (const Field& key : keys) database_keys.push_back(Wide(key.Display()));
    std::vector<std::u16string> module_key_texts;
    for (const Field& key : module_keys) module_key_texts.push_back(Wide(key.Display()));
    TableError(table, std::move(database_keys), module_table, std::move(module_key_texts));
  }

  // The module's actions of one sequence go into the package's table: an
  // action the package schedules already stays where it is; another takes
  // its own number, or the number before or after its base action.
  void MergeSequence(const std::string& module_table, const std::string& table) {
    if (!module_.HasTable(module_table)) return;
    std::vector<Row> rows;
    if (!module_.Select("SELECT `Action`, `Sequence`, `BaseAction`, `After`, `Condition` FROM " + Quoted(module_table),
                        nullptr, &rows)) {
      TableError(table, {}, module_table, {});
      return;
    }
    // The columns the package's sequence table needs. The rows read above hold base action and
    // placement as well, so the merged row is put together anew in this order.
    Schema schema{{{"Action", "s72"}, {"Condition", "S255"}, {"Sequence", "I2"}}, {0}};
    // The check also makes the table, which SequenceOf needs before the first row goes in.
    if (!EnsureTable(table, schema, module_table)) return;
    // Actions placed by their base action wait until that action has a number.
    for (bool progress = true; progress && !rows.empty();) {
      // Each pass must place at least one action, or the loop ends; so a ring of actions that name
      // each other as base cannot run forever.
      progress = false;
      for (auto it = rows.begin(); it != rows.end();) {
        Row& row = *it;
        std::optional<int> number;
        if (row[1].kind == Field::Kind::Integer) {
          number = row[1].integer;
        } else if (std::optional<int> base = SequenceOf(table, row[2].text)) {
          // A base at 4000 gives 4001 with a nonzero After and 3999 otherwise. If B stands after A
          // and A after that base, but B is listed first, B waits one pass, A gets 4001, and the
          // next pass puts B at 4002.
          number = *base + (row[3].kind == Field::Kind::Integer && row[3].integer != 0 ? 1 : -1);
        }
        if (!number) {
          ++it;
          continue;
        }
        // An action that is scheduled keeps its number, but its module row still leaves the list,
        // so it is not reported as unplaced below.
        if (!SequenceOf(table, row[0].text)) {
          Row merged{row[0], row[4], Integer(*number)};
          MergeRow(table, schema, merged, module_table, {row[0]});
        }
        it = rows.erase(it);
        progress = true;
      }
    }
    // What is left has no number of its own and a base action that never got one.
    for (const Row& row : rows) {
      MergeError error;
      error.type = MergeError::kResequenceMerge;
      error.language = language_;
      error.database_table = Wide(table);
      error.database_keys = {Wide(row[0].text)};
      error.module_table = Wide(module_table);
      error.module_keys = {Wide(row[0].text)};
      errors_.push_back(std::move(error));
    }
  }

  // An empty action name, a missing row and a row without a number all answer nullopt. For a base
  // action that means "wait"; for the action itself it means "not scheduled yet".
  std::optional<int> SequenceOf(const std::string& table, const std::string& action) {
    std::vector<Row> rows;
    const Row key{Text(action)};
    if (action.empty() || !package_.Select("SELECT `Sequence` FROM " + Quoted(table) + " WHERE `Action` = ?", &key, &rows)) {
      return std::nullopt;
    }
    if (rows.empty() || rows[0][0].kind != Field::Kind::Integer) return std::nullopt;
    return rows[0][0].integer;
  }

  void FileError(const std::string& path) {
    MergeError error;
    error.type = MergeError::kFileCreate;
    error.language = language_;
    error.path = Wide(path);
    errors_.push_back(std::move(error));
  }

  // The files of the module's cabinet, renumbered, go into a cabinet of
  // their own in the package, with a disk of its own. A module with File
  // rows and no cabinet, or a row whose file the cabinet lacks, would leave
  // files in no disk: a FILE_CREATE error naming the stream (and the file).
  void MergeCabinet() {
    // The numbers come from the module, so they are still the old ones, before the base is added.
    std::vector<Row> files;
    if (module_.HasTable("File") && !module_.Select("SELECT `File`, `Sequence` FROM `File`", nullptr, &files)) {
      return FileError(kModuleCabinet);
    }
    std::vector<Row> streams;
    const Row cabinet_name{Text(kModuleCabinet)};
    if (!module_.Select("SELECT `Data` FROM `_Streams` WHERE `Name` = ?", &cabinet_name, &streams) ||
        streams.empty()) {
      // A module without files needs no cabinet, so a missing stream is an error only when there
      // are File rows.
      if (!files.empty()) FileError(kModuleCabinet);
      return;
    }
    // A reference into `streams`. The input stream below reads these bytes without copying them,
    // so `streams` has to live until the extraction is over.
    const std::string& bytes = streams[0][0].bytes;
    const std::string folder = TemporaryFolder();
    if (folder.empty()) return FileError(kModuleCabinet);
    // The process id keeps two processes apart, and the API lock lets just one merge at a time use
    // the name within a process.
    std::string work = folder + "/merge-" + std::to_string(::getpid()) + "-" + std::to_string(file_base_);
    std::error_code ignored;
    // A folder left by an earlier process of the same id must go first: create_directories answers
    // false for a folder that exists, which would count as a failure.
    std::filesystem::remove_all(work, ignored);
    if (!std::filesystem::create_directories(work, ignored)) return FileError(work);
    // Removes the extracted files on every way out, including the early error returns. The new
    // cabinet lies beside this folder, not in it, and is removed separately.
    struct Cleanup {
      std::string path;
      ~Cleanup() {
        std::error_code e;
        std::filesystem::remove_all(path, e);
      }
    } cleanup{work};

    GErrorHolder error;
    GRef<GCabCabinet> cabinet(gcab_cabinet_new());
    GRef<GInputStream> in(g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
    GRef<GFile> target(g_file_new_for_path(work.c_str()));
    if (!gcab_cabinet_load(cabinet.get(), in.get(), nullptr, error.out()) ||
        !gcab_cabinet_extract_simple(cabinet.get(), target.get(), nullptr, nullptr, nullptr, error.out())) {
      return FileError(kModuleCabinet);
    }
    // The module's files in their new order.
    std::sort(files.begin(), files.end(), [](const Row& a, const Row& b) { return a[1].integer < b[1].integer; });
    GRef<GCabCabinet> merged(gcab_cabinet_new());
    GRef<GCabFolder> packed(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
    // The highest new number among the files becomes the disk's LastSequence. The installer finds
    // files in a cabinet by their sequence, which is why the order they are added in has to follow
    // the numbers.
    int last = file_base_;
    for (const Row& file : files) {
      const std::string path = work + "/" + file[0].text;
      // The key names a file in the work folder: nothing that leads out of it.
      const bool plain = !file[0].text.empty() && file[0].text != "." && file[0].text != ".." &&
                         file[0].text.find('/') == std::string::npos;
      if (!plain || !std::filesystem::is_regular_file(path)) {
        return FileError(std::string(kModuleCabinet) + "\\" + file[0].text);
      }
      GRef<GFile> source(g_file_new_for_path(path.c_str()));
      GRef<GCabFile> entry(gcab_file_new_with_file(file[0].text.c_str(), source.get()));
      if (!gcab_folder_add_file(packed.get(), entry.get(), FALSE, nullptr, error.out())) return FileError(path);
      last = std::max(last, file[1].integer + file_base_);
    }
    // A cabinet for which the module has no File rows adds neither a stream nor a disk.
    if (gcab_folder_get_nfiles(packed.get()) == 0) return;
    const std::string cab_path = work + ".cab";
    GRef<GFile> cab_file(g_file_new_for_path(cab_path.c_str()));
    GRef<GFileOutputStream> out(g_file_replace(cab_file.get(), nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, error.out()));
    if (!out || !gcab_cabinet_add_folder(merged.get(), packed.get(), error.out()) ||
        !gcab_cabinet_write_simple(merged.get(), G_OUTPUT_STREAM(out.get()), nullptr, nullptr, nullptr, error.out()) ||
        !g_output_stream_close(G_OUTPUT_STREAM(out.get()), nullptr, error.out())) {
      // Takes away a file that was begun, since the clean-up above does not cover it.
      std::filesystem::remove(cab_path, ignored);
      return FileError(cab_path);
    }
    Field data;
    data.kind = Field::Kind::Stream;
    {
      // The block closes the file before it is removed; its bytes are then in memory for the
      // stream column.
      std::ifstream cab_in(cab_path, std::ios::binary);
      data.bytes.assign(std::istreambuf_iterator<char>(cab_in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(cab_path, ignored);

    Schema media{{{"DiskId", "i2"}, {"LastSequence", "i2"}, {"DiskPrompt", "L64"}, {"Cabinet", "S255"},
                  {"VolumeLabel", "S32"}, {"Source", "S72"}},
                 {0}};
    // A package that has no disks yet gets the table here, before the disk numbers are read from
    // it.
    if (!EnsureTable("Media", media, "File")) return;
    int disk = 0;
    std::vector<Row> disks;
    if (package_.Select("SELECT `DiskId` FROM `Media`", nullptr, &disks)) {
      for (const Row& row : disks) disk = std::max(disk, row[0].integer);
    }
    // One above the highest disk: disks 1 and 2 give disk 3 and the stream merge3.cab. Without any
    // disk it is disk 1.
    ++disk;
    const std::string name = "merge" + std::to_string(disk) + ".cab";
    const Row stream{Text(name), data};
    // The stream goes in before the Media row, so a failure here leaves no disk that names a
    // cabinet the package does not hold.
    if (!package_.Run("INSERT INTO `_Streams` (`Name`, `Data`) VALUES (?, ?)", &stream)) {
      return FileError(name);
    }
    // The "#" before the name tells the installer that the cabinet is a stream inside the package
    // and not a file beside it. The key is empty on the module's side because no row of the module
    // stands behind this one.
    Row row{Integer(disk), Integer(last), Field(), Text("#" + name), Field(), Field()};
    MergeRow("Media", media, row, "File", {});
  }

  Db& package_;
  Db& module_;
  std::vector<MergeError>& errors_;
  std::int16_t language_;
  std::string feature_;
  std::string redirect_;
  int file_base_ = 0;
};

}  // namespace

HRESULT ModuleMerge::OpenDatabase(const std::u16string& path) {
  std::lock_guard api(ApiLock());
  // One package at a time: the open one must be closed first. It is opened with a transaction, so
  // what Merge writes reaches the file only when CloseDatabase commits.
  if (state_->package) return E_UNEXPECTED;
  state_->package = OpenDb(path, LIBMSI_DB_FLAGS_TRANSACT);
  return state_->package ? S_OK : E_INVALIDARG;
}

// The module is kept only after its language has been accepted. After a refusal nothing is open,
// and the client can call again with another language.
HRESULT ModuleMerge::OpenModule(const std::u16string& path, std::int16_t language) {
  std::lock_guard api(ApiLock());
  if (state_->module) return E_UNEXPECTED;
  errors_.clear();
  std::unique_ptr<Db> module = OpenDb(path, LIBMSI_DB_FLAGS_READONLY);
  if (!module) return E_INVALIDARG;
  std::vector<Row> signature;
  if (module->HasTable("ModuleSignature") &&
      module->Select("SELECT `Language` FROM `ModuleSignature`", nullptr, &signature) && !signature.empty()) {
    const int supported = signature[0][0].integer;
    // Language 0 marks a module that serves every language. Otherwise the numbers must be equal: a
    // module of 1033 refuses 1031, and 0 is not taken as a wildcard from the caller. A module
    // without a signature row is not checked.
    if (supported != 0 && supported != language) {
      MergeError error;
      error.type = MergeError::kLanguageUnsupported;
      error.language = language;
      errors_.push_back(std::move(error));
      return HRESULT_FROM_WIN32(kErrorLanguageUnsupported);
    }
  }
  state_->module = std::move(module);
  state_->module_path = path;
  state_->language = language;
  return S_OK;
}

HRESULT ModuleMerge::Merge(const std::u16string& feature, const std::u16string& redirect_directory) {
  std::lock_guard api(ApiLock());
  if (!state_->package || !state_->module) return E_UNEXPECTED;
  // The list holds the errors of this merge only, those of an earlier module being dropped.
  errors_.clear();
  Merger(*state_->package, *state_->module, errors_, state_->language).Run(ToUtf8(feature), ToUtf8(redirect_directory));
  // E_FAIL means that the error list says more. Rows that could be merged are in the open package
  // all the same; it is for the client to drop them with CloseDatabase(false).
  return errors_.empty() ? S_OK : E_FAIL;
}

HRESULT ModuleMerge::CloseDatabase(bool commit) {
  std::lock_guard api(ApiLock());
  if (!state_->package) return E_UNEXPECTED;
  HRESULT result = S_OK;
  if (commit) {
    GErrorHolder error;
    if (!libmsi_database_commit(state_->package->get(), error.out())) {
      result = HRESULT_FROM_WIN32(ResultFromGError(error.get(), "libmsi_database_commit", "merge"));
    }
  }
  // Closed whatever the commit answered, so after a failed commit the package must be opened and
  // merged again. Without a commit, the changes go with the database.
  state_->package.reset();
  return result;
}

HRESULT ModuleMerge::CloseModule() {
  std::lock_guard api(ApiLock());
  if (!state_->module) return E_UNEXPECTED;
  state_->module.reset();
  return S_OK;
}

}  // namespace platform::msi
