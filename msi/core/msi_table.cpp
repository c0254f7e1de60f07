// Table access: generated statement texts, the row cache and the write-back.
#include "msi/core/msi_table.h"

#include "msi/core/error.h"
#include "msi/core/msi_table_description.h"

namespace Msi {

namespace {

// Keeps a table's rows in memory and turns their states into SQL. PrepareStatements builds the
// texts from the name and columns, so it must run once the columns are filled. NewRow makes a
// pending row, Store moves it into rows_ or merges it into the row of its key, and Flush writes
// the cached rows by state. FindRow and Store look up uncached keys through a read-only copy of
// the table, which leaves this table's own filter alone. key_index_ holds bare pointers into
// rows_, so a row that leaves the cache must leave the index too.
std::u16string Quoted(const std::u16string& name) { return u"`" + name + u"`"; }

}  // namespace

MsiTable::MsiTable(MsiDatabaseInterface& database, const std::u16string& table_name)
    : name_(table_name),
      database_(&database),
      insert_(database),
      select_(database),
      update_(database),
      delete_(database) {}

// Shares the database, but takes over neither rows nor filter parameters. The new statements start
// without text, so they are prepared again from the copied columns and Where clause.
MsiTable::MsiTable(const MsiTable& other)
    : name_(other.name_),
      where_(other.where_),
      single_key_(other.single_key_),
      read_only_(true),
      columns_(other.columns_),
      database_(other.database_),
      insert_(*other.database_),
      select_(*other.database_),
      update_(*other.database_),
      delete_(*other.database_) {
  PrepareStatements();
}

MsiTable::~MsiTable() = default;

ParameterKind MsiTable::KindOf(const MsiColumn& column) const {
  switch (column.kind) {
    case ColumnKind::ShortInteger:
    case ColumnKind::LongInteger:
    case ColumnKind::TemporaryInteger:
      return ParameterKind::Integer;
    case ColumnKind::Binary:
      return ParameterKind::Stream;
    default:
      return ParameterKind::Text;
  }
}

// Gives one marker per key column in PrimaryKeys order: keys A and B give A = ? And B = ?, with
// the names quoted. Callers must add the key values in that same order.
std::u16string MsiTable::BuildKeyCondition() const {
  std::u16string condition;
  for (const MsiColumn* key : columns_.PrimaryKeys()) {
    if (!condition.empty()) condition += u" And ";
    condition += Quoted(key->name) + u" = ?";
  }
  return condition;
}

void MsiTable::PrepareStatements() {
  // Names come from the database and the descriptions; they are spliced into
  // the texts, so anything but an identifier is refused.
  if (!IsIdentifier(name_)) throw DbError(0xD17C7D386C46C601, 1133);
  std::u16string names;
  std::u16string markers;
  std::u16string sets;
  for (std::size_t i = 0; i < columns_.Size(); ++i) {
    const MsiColumn& c = columns_.At(i);
    if (!IsIdentifier(c.name)) throw DbError(0xD17C7D386C46C602, 1133);
    names += (i > 0 ? u"," : u"") + Quoted(c.name);
    markers += i > 0 ? u",?" : u"?";
    if (!c.IsPrimaryKey()) sets += (sets.empty() ? u"" : u",") + Quoted(c.name) + u" = ?";
  }
  // For a table with key A and another column B, the insert names A,B with the markers ?,? and the
  // update sets B = ? where A = ?.
  std::u16string key_condition = BuildKeyCondition();
  insert_.SetSql(u"Insert into `" + name_ + u"` (" + names + u") Values (" + markers + u")");
  std::u16string select = u"Select " + names + u" From `" + name_ + u"`";
  if (!where_.empty()) select += u" Where " + where_;
  select_.SetSql(select);
  update_sql_ = u"Update `" + name_ + u"` Set " + sets + u" Where " + key_condition;
  update_.SetSql(update_sql_);
  delete_.SetSql(u"Delete From `" + name_ + u"` Where " + key_condition);
}

std::u16string MsiTable::SetFilter(const std::u16string& where_clause) {
  std::u16string previous = where_;
  if (where_clause != where_) {
    where_ = where_clause;
    PrepareStatements();
  }
  return previous;
}

void MsiTable::AddFilterParameter(const std::u16string& text, ParameterKind kind) {
  filter_parameters_.push_back(FilterParameter{text, kind});
}

void MsiTable::Load() {
  // Changed rows must reach the database before the cache is emptied, or their changes would be
  // lost. The index is then cleared ahead of the rows it points to.
  Flush();
  key_index_.clear();
  retired_.clear();
  rows_.ClearRows();
  select_.ClearParameters();
  for (const FilterParameter& p : filter_parameters_) select_.AddParameter(p.text, p.kind);
  select_.Execute(&rows_);
  if (single_key_) {
    // The select names the columns in columns_ order, so a position found there also fits a loaded
    // row.
    std::size_t key = columns_.Find(columns_.PrimaryKeys().front()->name);
    for (auto it = rows_.RowsBegin(); it != rows_.RowsEnd(); ++it) Index(it->get(), (*it)->Value(key));
  }
  // The values serve one Load; the next one needs them added again.
  filter_parameters_.clear();
}

MsiRow* MsiTable::NewRow() {
  if (read_only_) throw DbError(0xD17C7D386C46C5A1, 1150);
  auto row = std::make_unique<MsiRow>(columns_.Size(), &columns_);
  MsiRow* raw = row.get();
  pending_.emplace(raw, std::move(row));
  raw->MarkNew();
  return raw;
}

MsiRow* MsiTable::CachedRowWithKeyOf(const MsiRow& row) const {
  std::vector<MsiColumn*> keys = columns_.PrimaryKeys();
  if (keys.empty()) return nullptr;
  for (auto it = rows_.RowsBegin(); it != rows_.RowsEnd(); ++it) {
    bool same = true;
    for (const MsiColumn* key : keys) {
      if ((*it)->Value(key->name) != row.Value(key->name)) {
        same = false;
        break;
      }
    }
    if (same) return it->get();
  }
  return nullptr;
}

MsiRow* MsiTable::ReadRowWithKeyOf(const MsiRow& row) {
  std::vector<MsiColumn*> keys = columns_.PrimaryKeys();
  if (keys.empty()) return nullptr;
  MsiTable copy(*this);
  copy.SetKeyFilter();
  for (const MsiColumn* key : keys) copy.AddFilterParameter(row.Value(key->name), KindOf(*key));
  copy.Load();
  if (copy.RowCount() == 0) return nullptr;
  const MsiRow& found = **copy.RowsBegin();
  auto cached = std::make_unique<MsiRow>(columns_.Size(), &columns_);
  // The copy and its rows end with this method, so the values go into a row that this table owns.
  for (std::size_t i = 0; i < columns_.Size(); ++i) cached->Value(i) = found.Value(columns_.At(i).name);
  MsiRow* raw = cached.get();
  rows_.AppendRow(std::move(cached));
  if (single_key_) Index(raw, raw->Value(keys.front()->name));
  return raw;
}

// An entry already there is kept, so the first row indexed under a key stays the one found.
void MsiTable::Index(MsiRow* row, const std::u16string& key) { key_index_.emplace(key, row); }

// Searches by pointer, so the entry is found even if the row's key value changed after it was
// indexed.
void MsiTable::Forget(MsiRow* row) {
  for (auto it = key_index_.begin(); it != key_index_.end();) {
    it = it->second == row ? key_index_.erase(it) : std::next(it);
  }
}

// A row that is not pending skips the merge and is only written, if write_now asks for it. A
// pending row marked deleted is not looked up in the database: if no cached row has its key, it
// joins the cache itself, since its key values are all the delete needs.
void MsiTable::Store(MsiRow*& row, bool write_now) {
  auto pending = pending_.find(row);
  if (pending != pending_.end()) {
    MsiRow* cached = CachedRowWithKeyOf(*row);
    // A row read through a copy or a statement is not in this cache; its key
    // is looked up so it is updated rather than inserted a second time.
    if (cached == nullptr && row->GetState() != MsiRow::kDeleted) cached = ReadRowWithKeyOf(*row);
    if (cached != nullptr && cached != row) {
      if (row->GetState() == MsiRow::kNew) cached->MarkModified();
      if (row->GetState() == MsiRow::kDeleted) cached->MarkDeleted();
      for (std::size_t i = 0; i < columns_.Size(); ++i) {
        const std::u16string& column = columns_.At(i).name;
        cached->Value(column) = row->Value(column);
      }
      // Frees the caller's row, so its values must be copied before this and the pointer changed
      // after it.
      pending_.erase(pending);
      row = cached;
    } else {
      rows_.AppendRow(std::move(pending->second));
      pending_.erase(pending);
      std::vector<MsiColumn*> keys = columns_.PrimaryKeys();
      if (single_key_ && !keys.empty()) Index(row, row->Value(keys.front()->name));
    }
  }
  if (write_now) {
    // Read before the flush, because a written delete destroys the row.
    bool deleting = row->GetState() == MsiRow::kDeleted;
    FlushRow(*row);
    if (deleting) row = nullptr;
  }
}

void MsiTable::FlushRow(MsiRow& row) {
  std::vector<MsiColumn*> keys = columns_.PrimaryKeys();
  switch (row.GetState()) {
    case MsiRow::kNew:
      insert_.ClearParameters();
      for (std::size_t i = 0; i < columns_.Size(); ++i) {
        const MsiColumn& c = columns_.At(i);
        insert_.AddParameter(row.Value(c.name), KindOf(c));
      }
      insert_.Execute(nullptr);
      break;
    case MsiRow::kModified: {
      // Stream columns are written only when the row names a file for them;
      // an empty value is a stream nobody changed.
      std::u16string sets;
      update_.ClearParameters();
      for (std::size_t i = 0; i < columns_.Size(); ++i) {
        const MsiColumn& c = columns_.At(i);
        if (c.IsPrimaryKey()) continue;
        if (c.kind == ColumnKind::Binary && row.Value(c.name).empty()) continue;
        sets += (sets.empty() ? u"" : u",") + Quoted(c.name) + u" = ?";
        update_.AddParameter(row.Value(c.name), KindOf(c));
      }
      // With no column to set, no statement runs and the row is just marked clean. Otherwise the
      // key values are added after the set values, because the Where markers come last in the
      // text.
      if (!sets.empty()) {
        for (const MsiColumn* key : keys) update_.AddParameter(row.Value(key->name), KindOf(*key));
        // Built again for each row because the stream columns left out can differ; update_sql_
        // keeps the full text.
        update_.SetSql(u"Update `" + name_ + u"` Set " + sets + u" Where " + BuildKeyCondition());
        update_.Execute(nullptr);
      }
      break;
    }
    case MsiRow::kDeleted:
      delete_.ClearParameters();
      for (const MsiColumn* key : keys) delete_.AddParameter(row.Value(key->name), KindOf(*key));
      delete_.Execute(nullptr);
      Forget(&row);
      rows_.TakeRow(&row);  // the row is gone with its database row
      return;
    case MsiRow::kUnchanged:
      return;
  }
  // An exception from a statement skips this, so a row whose write failed keeps its state and is
  // tried again by the next Flush.
  row.MarkClean();
}

void MsiTable::Flush() {
  // A written delete takes its row out of rows_, so the writing loop runs over pointers gathered
  // beforehand.
  std::vector<MsiRow*> rows;
  for (auto it = rows_.RowsBegin(); it != rows_.RowsEnd(); ++it) rows.push_back(it->get());
  for (MsiRow* row : rows) FlushRow(*row);
  pending_.clear();
}

// A cached row is returned whatever its state, so one marked deleted but not yet flushed is still
// found. A key without a row leaves no trace in the cache, so the next call for it asks the
// database again.
MsiRow* MsiTable::FindRow(const std::u16string& key) {
  if (!single_key_) return nullptr;
  auto hit = key_index_.find(key);
  if (hit != key_index_.end()) return hit->second;
  MsiTable copy(*this);
  copy.SetKeyFilter();
  copy.AddFilterParameter(key, KindOf(*columns_.PrimaryKeys().front()));
  copy.Load();
  MsiRow* last = nullptr;
  for (auto it = copy.RowsBegin(); it != copy.RowsEnd(); ++it) {
    auto row = std::make_unique<MsiRow>(columns_.Size(), &columns_);
    for (std::size_t i = 0; i < columns_.Size(); ++i) row->Value(i) = (*it)->Value(i);
    last = row.get();
    rows_.AppendRow(std::move(row));
    Index(last, key);
  }
  return last;
}

MsiRow* MsiTable::CachedRow(const std::u16string& key) const {
  if (!single_key_) return nullptr;
  auto hit = key_index_.find(key);
  return hit == key_index_.end() ? nullptr : hit->second;
}

void MsiTable::DropCleanRows() {
  for (auto& row : rows_.DropCleanRows()) {
    Forget(row.get());
    // Flush no longer sees a retired row, and FindRow reads a new object for its key, so changes
    // made through an old pointer are not written back by Flush.
    retired_.push_back(std::move(row));
  }
}

}  // namespace Msi
