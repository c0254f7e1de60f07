// A table description: the column layout the MSI model relies on for one
// table (positions, names, types, key columns), and the SQL to create it.
//
//   FeatureTableDescription feature;                  // registers "Feature"
//   feature.GetColumn(0).name;                         // u"Feature"
//   feature.CreateTableStatement();                    // "Create Table `Feature` (...)"
//   Msi::FindTableDescription(u"Feature") == &feature; // the first of its name
//
// Raises Msi::DbError with the description source id: 1135 for an index
// already described, 1136 for one not described, 1133 for a table or column
// name that is not an identifier (names are spliced into SQL).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "msi/core/msi_column.h"

namespace Msi {

class MsiTableDescription {
 public:
  explicit MsiTableDescription(const std::u16string& table_name);
  virtual ~MsiTableDescription();
  MsiTableDescription(const MsiTableDescription&) = delete;
  MsiTableDescription& operator=(const MsiTableDescription&) = delete;

  void AddColumn(std::int32_t index, const std::u16string& column_name, const std::u16string& type_text);
  const MsiColumn& GetColumn(std::int32_t index) const;
  // The first column in index order of exactly this name, or null.
  const MsiColumn* FindColumn(const std::u16string& column_name) const;
  std::size_t KeyColumnCount() const;
  // Rebuilds `columns` as name -> column. Where two columns share a name,
  // the one with the lower index wins.
  void ColumnsByName(std::map<std::u16string, const MsiColumn*>& columns) const;
  std::u16string CreateTableStatement() const;
  const std::u16string& Name() const { return name_; }

 private:
  std::u16string name_;
  std::map<std::int32_t, std::unique_ptr<MsiColumn>> columns_;
};

// The description registered under a table name, or null.
MsiTableDescription* FindTableDescription(const std::u16string& table_name);

// True for a name that may be spliced into SQL between backquotes: letters,
// digits, "_" and ".", beginning with a letter or "_".
bool IsIdentifier(const std::u16string& name);

}  // namespace Msi
