// Table descriptions and the process-wide map of them.
#include "msi/core/msi_table_description.h"

#include "msi/core/error.h"
#include "msi/core/internal/msi_codes.h"

namespace Msi {

namespace {

using namespace internal::codes;

// Made on first use, gone at process exit; a description leaves it when it
// is destroyed.
std::map<std::u16string, MsiTableDescription*>& DescriptionMap() {
  // The constructor of a static description calls this, so the map is complete before that
  // description is. It is therefore destroyed later at exit, and the description's destructor can
  // still use it.
  static std::map<std::u16string, MsiTableDescription*> map;
  return map;
}

}  // namespace

// Takes a letter or underscore first, then digits and dots as well: _Tables and A.b1 pass, while
// 1A, .A and the empty name do not. A backquote is refused, so an accepted name cannot end its own
// quoting in a statement.
bool IsIdentifier(const std::u16string& name) {
  if (name.empty()) return false;
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
  if (!letter(name[0])) return false;
  for (char16_t c : name) {
    if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'.') return false;
  }
  return true;
}

MsiTableDescription::MsiTableDescription(const std::u16string& table_name) : name_(table_name) {
  // The description registered first under a name stays in the map. A later one of the same name
  // is not findable, and the pointer check in the destructor keeps it from erasing the first.
  DescriptionMap().emplace(name_, this);
}

MsiTableDescription::~MsiTableDescription() {
  // A description that goes before the process ends must not stay findable.
  auto& map = DescriptionMap();
  auto it = map.find(name_);
  if (it != map.end() && it->second == this) map.erase(it);
}

void MsiTableDescription::AddColumn(std::int32_t index, const std::u16string& column_name,
                                    const std::u16string& type_text) {
  // The index check and the type parsing both come before the insertion, so a failure in either
  // leaves the columns as they were.
  if (columns_.count(index) != 0) throw DbError(0xB9FDB353CD2451F5, kCodeDuplicate);
  auto column = std::make_unique<MsiColumn>(MsiColumn::FromTypeText(type_text));
  column->name = column_name;
  columns_.emplace(index, std::move(column));
}

const MsiColumn& MsiTableDescription::GetColumn(std::int32_t index) const {
  auto it = columns_.find(index);
  if (it == columns_.end()) throw DbError(0xB9FDB353CD2451CD, kCodeNotFound);
  return *it->second;
}

// The match is case-sensitive, and the column returned still belongs to the description.
const MsiColumn* MsiTableDescription::FindColumn(const std::u16string& column_name) const {
  for (const auto& [index, column] : columns_) {
    if (column->name == column_name) return column.get();
  }
  return nullptr;
}

std::size_t MsiTableDescription::KeyColumnCount() const {
  std::size_t count = 0;
  for (const auto& [index, column] : columns_) count += column->IsPrimaryKey() ? 1 : 0;
  return count;
}

// The pointers refer to columns this description owns, so they must not be used after it is gone.
void MsiTableDescription::ColumnsByName(std::map<std::u16string, const MsiColumn*>& columns) const {
  columns.clear();
  for (const auto& [index, column] : columns_) columns.emplace(column->name, column.get());
}

// The key list follows the last column without a comma before it: keys A and B end the text with
// PRIMARY KEY A, B and the closing bracket, the names being quoted. Without a key column the
// clause is left out.
std::u16string MsiTableDescription::CreateTableStatement() const {
  if (!IsIdentifier(name_)) throw DbError(0xB9FDB353CD2451E1, kCodeMalformed);
  std::u16string sql = u"Create Table `" + name_ + u"` (";
  bool first = true;
  for (const auto& [index, column] : columns_) {
    if (!IsIdentifier(column->name)) throw DbError(0xB9FDB353CD2451E2, kCodeMalformed);
    if (!first) sql += u", ";
    first = false;
    sql += u"`" + column->name + u"` " + column->TypeText();
  }
  bool first_key = true;
  for (const auto& [index, column] : columns_) {
    if (!column->IsPrimaryKey()) continue;
    sql += first_key ? u" PRIMARY KEY " : u", ";
    first_key = false;
    sql += u"`" + column->name + u"`";
  }
  return sql + u")";
}

MsiTableDescription* FindTableDescription(const std::u16string& table_name) {
  auto& map = DescriptionMap();
  auto it = map.find(table_name);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace Msi
