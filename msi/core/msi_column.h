// Columns of MSI tables and views: a name and a column type, read from an SQL
// type text ("CHAR(72) NOT NULL PRIMARY KEY") or a Windows Installer column
// type code (s72, I2, v0...), and written back as a type text.
//
//   Msi::MsiColumn c = Msi::MsiColumn::FromTypeText(u"CHAR(72) NOT NULL PRIMARY KEY");
//   c.name = u"Property";
//   c.TypeText();       // u"CHAR(72) NOT NULL" (the key is the table's business)
//   c.IsPrimaryKey();   // true
//
// Failures are Msi::DbError values with the column source id: 1105 an index
// outside a list, 1132 a type that cannot be read or written (wrapping the
// cause), 1133 a malformed type text, 1134 an unknown type code, 1135 a
// duplicate column name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Msi {

enum class ColumnKind : std::int32_t {
  String = 0,
  ShortInteger = 1,  // 2 bytes
  LongInteger = 2,   // 4 bytes
  Binary = 3,        // a stream
  TemporaryString = 4,
  TemporaryInteger = 5,
};

class MsiColumn {
 public:
  MsiColumn() = default;
  MsiColumn(const MsiColumn& other) = default;
  // Takes name, kind, width, nullable and localizable; keeps this column's
  // primary-key flag.
  MsiColumn& operator=(const MsiColumn& other);

  static MsiColumn FromTypeText(const std::u16string& text);
  static MsiColumn FromTypeCode(const std::u16string& code);
  std::u16string TypeText() const;
  bool IsPrimaryKey() const { return primary_key; }

  std::u16string name;
  ColumnKind kind = ColumnKind::String;
  std::int32_t width = 0;  // characters of a string; 0 unlimited or not a string
  bool nullable = true;
  bool localizable = false;
  bool primary_key = false;
};

class MsiColumnList {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  MsiColumnList() = default;
  MsiColumnList(const MsiColumnList& other);
  MsiColumnList& operator=(const MsiColumnList& other);
  MsiColumnList(MsiColumnList&&) noexcept = default;
  MsiColumnList& operator=(MsiColumnList&&) noexcept = default;

  MsiColumn& At(std::size_t index);
  const MsiColumn& At(std::size_t index) const;
  // The position of the first column of exactly this name (case matters), or npos.
  std::size_t Find(const std::u16string& name) const;
  void Add(const MsiColumn& column);
  std::vector<MsiColumn*> PrimaryKeys() const;
  std::size_t Size() const { return columns_.size(); }
  void Clear() { columns_.clear(); }

 private:
  std::vector<std::unique_ptr<MsiColumn>> columns_;
};

}  // namespace Msi
