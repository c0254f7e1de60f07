// Column types: reading type texts and codes, writing type texts; column lists.
#include "msi/core/msi_column.h"

#include "msi/core/error.h"
#include "msi/core/internal/msi_codes.h"
#include "msi/core/msi_text.h"

namespace Msi {

namespace {

using namespace internal::codes;

bool Contains(const std::u16string& text, const char16_t* word) { return text.find(word) != std::u16string::npos; }

bool AllDigits(const std::u16string& text, std::size_t from) {
  if (from >= text.size()) return false;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
  }
  return true;
}

MsiColumn ParseTypeText(const std::u16string& text) {
  MsiColumn c;
  c.nullable = !Contains(text, u"NOT NULL");
  c.primary_key = Contains(text, u"PRIMARY KEY");
  if (Contains(text, u"LONGCHAR")) {
    c.kind = ColumnKind::String;
    c.width = 0;
    c.localizable = Contains(text, u"LOCALIZABLE");
    return c;
  }
  std::size_t p = text.find(u"CHARACTER");
  std::size_t keyword = 9;
  if (p == std::u16string::npos) {
    p = text.find(u"CHAR");
    keyword = 4;
  }
  if (p != std::u16string::npos) {
    c.kind = ColumnKind::String;
    std::size_t close = text.find(u')');
    std::size_t start = p + keyword + 1;
    if (close == std::u16string::npos) throw DbError(0x82819AD000000B04, kCodeMalformed);
    std::u16string width = close >= start ? text.substr(start, close - start) : std::u16string();
    if (!IsNumber(width)) throw DbError(0x82819AD000000B05, kCodeMalformed);
    c.width = StringToInt(width);
    c.localizable = Contains(text, u"LOCALIZABLE");
    return c;
  }
  if (Contains(text, u"INT") || Contains(text, u"INTEGER") || Contains(text, u"SHORT")) {
    c.kind = ColumnKind::ShortInteger;
  } else if (Contains(text, u"LONG")) {
    c.kind = ColumnKind::LongInteger;
  } else if (Contains(text, u"OBJECT")) {
    c.kind = ColumnKind::Binary;
  } else {
    throw DbError(0x82819AD000000B06, kCodeMalformed);
  }
  return c;
}

MsiColumn ParseTypeCode(const std::u16string& code) {
  MsiColumn c;
  c.localizable = false;
  char16_t letter = code.empty() ? u'\0' : code[0];
  auto digits = [&] { return StringToInt(code.substr(1)); };
  if ((letter == u's' || letter == u'S') && AllDigits(code, 1)) {
    c.kind = ColumnKind::String;
    c.nullable = letter == u'S';
    c.width = digits();
  } else if (code == u"i2" || code == u"I2") {
    c.kind = ColumnKind::ShortInteger;
    c.nullable = letter == u'I';
  } else if (code == u"i4" || code == u"I4") {
    c.kind = ColumnKind::LongInteger;
    c.nullable = letter == u'I';
  } else if (code == u"v0" || code == u"V0") {
    c.kind = ColumnKind::Binary;
    c.nullable = letter == u'V';
  } else if ((letter == u'g' || letter == u'G') && AllDigits(code, 1)) {
    c.kind = ColumnKind::TemporaryString;
    c.nullable = letter == u'G';
    c.width = digits();
  } else if (letter == u'j' || letter == u'J') {
    c.kind = ColumnKind::TemporaryInteger;
    c.nullable = letter == u'J';
  } else if ((letter == u'l' || letter == u'L') && AllDigits(code, 1)) {
    c.kind = ColumnKind::String;
    c.nullable = letter == u'L';
    c.localizable = true;
    c.width = digits();
  } else {
    throw DbError(0x82819AD000000B07, kCodeUnknownTypeCode);
  }
  return c;
}

}  // namespace

MsiColumn& MsiColumn::operator=(const MsiColumn& other) {
  name = other.name;
  kind = other.kind;
  width = other.width;
  nullable = other.nullable;
  localizable = other.localizable;
  return *this;
}

MsiColumn MsiColumn::FromTypeText(const std::u16string& text) {
  try {
    return ParseTypeText(text);
  } catch (const Msi::Error& e) {
    Wrap<DbError>(0x82819AD000000B02, kCodeType, e);
  } catch (...) {
    throw DbError(0x82819AD000000B03, kCodeType);
  }
}

MsiColumn MsiColumn::FromTypeCode(const std::u16string& code) {
  try {
    return ParseTypeCode(code);
  } catch (const Msi::Error& e) {
    Wrap<DbError>(0x82819AD000000B08, kCodeType, e);
  } catch (...) {
    throw DbError(0x82819AD000000B09, kCodeType);
  }
}

std::u16string MsiColumn::TypeText() const {
  std::u16string text;
  switch (kind) {
    case ColumnKind::String:
    case ColumnKind::TemporaryString:
      text = width == 0 ? u"LONGCHAR" : u"CHAR(" + IntToString(width, 10) + u")";
      if (kind == ColumnKind::TemporaryString) text += u" TEMPORARY";
      break;
    case ColumnKind::ShortInteger: text = u"SHORT"; break;
    case ColumnKind::LongInteger: text = u"LONG"; break;
    case ColumnKind::Binary: text = u"OBJECT"; break;
    case ColumnKind::TemporaryInteger: {
      // No SQL type text exists for a temporary integer. The inner error has
      // number 0, which makes no record of its own, so the wrap has no cause.
      DbError wrapped(0x82819AD000000B0A, kCodeType);
      wrapped.SetCause(Error(0x82819AD000000B0B, 0));
      throw wrapped;
    }
  }
  if (!nullable) text += u" NOT NULL";
  if (localizable) text += u" LOCALIZABLE";
  return text;
}

MsiColumnList::MsiColumnList(const MsiColumnList& other) { *this = other; }

MsiColumnList& MsiColumnList::operator=(const MsiColumnList& other) {
  if (this == &other) return *this;
  std::vector<std::unique_ptr<MsiColumn>> copy;
  copy.reserve(other.columns_.size());
  for (const auto& c : other.columns_) copy.push_back(std::make_unique<MsiColumn>(*c));
  columns_ = std::move(copy);
  return *this;
}

MsiColumn& MsiColumnList::At(std::size_t index) {
  if (index >= columns_.size()) throw DbError(0x82819AD000000B01, kCodeIndex);
  return *columns_[index];
}

const MsiColumn& MsiColumnList::At(std::size_t index) const {
  if (index >= columns_.size()) throw DbError(0x82819AD000000B0C, kCodeIndex);
  return *columns_[index];
}

std::size_t MsiColumnList::Find(const std::u16string& name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i]->name == name) return i;
  }
  return npos;
}

void MsiColumnList::Add(const MsiColumn& column) {
  if (Find(column.name) != npos) throw DbError(0x82819AD000000B0D, kCodeDuplicate);
  columns_.push_back(std::make_unique<MsiColumn>(column));
}

std::vector<MsiColumn*> MsiColumnList::PrimaryKeys() const {
  std::vector<MsiColumn*> keys;
  for (const auto& c : columns_) {
    if (c->primary_key) keys.push_back(c.get());
  }
  return keys;
}

}  // namespace Msi
