// Reading the tables of a package for an install, and its conditions.
#include "platform/msi/install_package.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/utf.h"
#include "platform/msi/database.h"
#include "platform/msi/record.h"
#include "platform/msi/summary_info.h"
#include "platform/msi/view.h"
#include "platform/win32/kernel/error_codes.h"

namespace platform::msi {
namespace {

// Turns an open package database into rows of text and stream bytes for an install, and evaluates
// condition texts. ReadPackageTables runs a fixed list of queries through ReadRows, which copies
// the fields with FieldString; ReadPackageStream fetches one stream by name. EvaluateCondition
// does not touch the database: it parses and computes a condition in one pass over maps the caller
// supplies. View, record and summary handles are held by local closers, so an early return
// releases them as well.
class HandleCloser {
 public:
  explicit HandleCloser(MSIHANDLE h) : h_(h) {}
  ~HandleCloser() { MsiCloseHandle(h_); }
  // A copy would close the same handle a second time, so copying is disabled.
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  MSIHANDLE h_;
};

// Asks twice: the first call offers no room and so reports the length, the second fetches the
// text. A result other than ERROR_MORE_DATA on the first call, or a failure on the second, gives
// empty text, so callers cannot tell a failed field from an empty one.
std::u16string FieldString(MSIHANDLE record, UINT field) {
  DWORD size = 0;
  char16_t empty[1] = {};
  if (MsiRecordGetStringW(record, field, empty, &size) != ERROR_MORE_DATA) return {};
  std::u16string text(size + 1, u'\0');
  // The size passed in counts the terminator and the size returned does not, so the resize below
  // drops the extra character.
  DWORD room = size + 1;
  if (MsiRecordGetStringW(record, field, text.data(), &room) != ERROR_SUCCESS) return {};
  text.resize(room);
  return text;
}

// The rows of a query; a table the package lacks gives none.
UINT ReadRows(MSIHANDLE db, const std::u16string& sql, UINT columns, std::vector<PackageRow>* rows) {
  MSIHANDLE view = 0;
  UINT r = MsiDatabaseOpenViewW(db, sql.c_str(), &view);
  if (r == ERROR_BAD_QUERY_SYNTAX || r == ERROR_INVALID_TABLE) return ERROR_SUCCESS;
  if (r != ERROR_SUCCESS) return r;
  // Created only after the open succeeded; from here on the returns need no cleanup of their own.
  HandleCloser close_view(view);
  if ((r = MsiViewExecute(view, 0)) != ERROR_SUCCESS) return r;
  for (;;) {
    MSIHANDLE record = 0;
    r = MsiViewFetch(view, &record);
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    // Rows fetched before a failure stay in *rows, so the result counts only together with
    // ERROR_SUCCESS.
    if (r != ERROR_SUCCESS) return r;
    HandleCloser close_record(record);
    PackageRow row;
    // Record fields are numbered from 1, row fields from 0. A row gets exactly `columns` entries,
    // which lets callers index it without a check.
    for (UINT i = 1; i <= columns; ++i) row.push_back(FieldString(record, i));
    rows->push_back(std::move(row));
  }
}

}  // namespace

// Runs the queries in order and stops at the first failure, leaving the tables read so far filled.
// Rows are appended, so *t should start out empty.
UINT ReadPackageTables(MSIHANDLE db, PackageTables* t) {
  std::vector<PackageRow> properties;
  struct Query {
    const char16_t* sql;
    UINT columns;
    std::vector<PackageRow>* rows;
  };
  // The order of the selected columns is the order of fields in a PackageRow, and the number
  // beside each query must equal its count of columns: row[1] and a[2] below rely on it.
  const Query queries[] = {
      {u"SELECT `Property`,`Value` FROM `Property`", 2, &properties},
      {u"SELECT `Directory`,`Directory_Parent`,`DefaultDir` FROM `Directory`", 3, &t->directories},
      {u"SELECT `Feature`,`Feature_Parent`,`Level` FROM `Feature`", 3, &t->features},
      {u"SELECT `Feature_`,`Component_` FROM `FeatureComponents`", 2, &t->feature_components},
      {u"SELECT `Component`,`ComponentId`,`Directory_`,`Condition`,`KeyPath`,`Attributes` FROM `Component`", 6,
       &t->components},
      {u"SELECT `File`,`Component_`,`FileName`,`FileSize`,`Sequence`,`Version` FROM `File`", 6, &t->files},
      {u"SELECT `DiskId`,`LastSequence`,`Cabinet` FROM `Media`", 3, &t->media},
      {u"SELECT `Registry`,`Root`,`Key`,`Name`,`Value`,`Component_` FROM `Registry`", 6, &t->registry},
      {u"SELECT `UpgradeCode`,`VersionMin`,`VersionMax`,`Attributes`,`ActionProperty` FROM `Upgrade`", 5,
       &t->upgrades},
      {u"SELECT `Action`,`Condition`,`Sequence` FROM `InstallExecuteSequence`", 3, &t->sequence},
      {u"SELECT `Action`,`Description`,`Template` FROM `ActionText`", 3, &t->action_texts},
  };
  for (const Query& q : queries) {
    if (UINT r = ReadRows(db, q.sql, q.columns, q.rows); r != ERROR_SUCCESS) return r;
  }
  for (auto& row : properties) t->properties[row[0]] = row[1];
  // Sequence numbers are text here and must be compared as numbers: 900 comes before 5100, while
  // text order would put "5100" first. Rows with equal numbers keep the order in which the query
  // returned them.
  std::stable_sort(t->sequence.begin(), t->sequence.end(), [](const PackageRow& a, const PackageRow& b) {
    return std::atoi(ToUtf8(a[2]).c_str()) < std::atoi(ToUtf8(b[2]).c_str());
  });
  MSIHANDLE summary = 0;
  // The summary is optional: if it or its template cannot be read, is_64bit keeps its value and
  // the read still succeeds.
  if (MsiGetSummaryInformationW(db, nullptr, 0, &summary) == ERROR_SUCCESS) {
    HandleCloser close_summary(summary);
    char16_t text[256] = {};
    DWORD size = 256;
    UINT type = 0;
    if (MsiSummaryInfoGetPropertyW(summary, PID_TEMPLATE, &type, nullptr, nullptr, text, &size) == ERROR_SUCCESS) {
      std::u16string templ(text, size);
      // Only the start of the template is compared, and by exact case. "x64;1033" gives true;
      // "Intel;1033" gives false, because it does not begin with "Intel64".
      t->is_64bit = templ.rfind(u"x64", 0) == 0 || templ.rfind(u"Intel64", 0) == 0 || templ.rfind(u"AMD64", 0) == 0;
    }
  }
  return ERROR_SUCCESS;
}

// *bytes is meaningful only when the result is true, since a failed read can leave it already
// resized. An empty stream is a success with no bytes.
bool ReadPackageStream(MSIHANDLE db, const std::u16string& name, std::vector<unsigned char>* bytes) {
  MSIHANDLE view = 0;
  if (MsiDatabaseOpenViewW(db, u"SELECT `Data` FROM `_Streams` WHERE `Name`=?", &view) != ERROR_SUCCESS) return false;
  HandleCloser close_view(view);
  // The name fills the ? of the query as a parameter, so quotes in it need no escaping.
  MSIHANDLE param = MsiCreateRecord(1);
  HandleCloser close_param(param);
  MsiRecordSetStringW(param, 1, name.c_str());
  if (MsiViewExecute(view, param) != ERROR_SUCCESS) return false;
  MSIHANDLE record = 0;
  if (MsiViewFetch(view, &record) != ERROR_SUCCESS) return false;
  HandleCloser close_record(record);
  DWORD size = 0;
  // With no buffer the call only reports the stream's size, which the second call then uses.
  if (MsiRecordReadStream(record, 1, nullptr, &size) != ERROR_SUCCESS) return false;
  bytes->assign(size, 0);
  DWORD got = size;
  if (size != 0 && MsiRecordReadStream(record, 1, reinterpret_cast<char*>(bytes->data()), &got) != ERROR_SUCCESS) {
    return false;
  }
  bytes->resize(got);
  return true;
}

namespace {

// A small reader of the installer's condition language: NOT, AND, OR, XOR,
// EQV, IMP, parentheses, comparisons (= <> < > <= >= and their ~ forms,
// which ignore case), property names, "text" and integers, and the
// feature and component state forms.
class ConditionReader {
 public:
  // Keeps a view of the text and references to both maps, so all three must outlive the reader.
  ConditionReader(std::u16string_view text, const std::map<std::u16string, std::u16string>& properties,
                  const std::map<std::u16string, int>& states)
      : s_(text), properties_(properties), states_(states) {}

  // Succeeds only if no step cleared ok_ and the whole text was used up. "Installed Installed"
  // stops after the first name and is therefore reported as unreadable. The value returned then
  // means nothing.
  bool Read(bool* ok) {
    bool value = Imp();
    Blanks();
    *ok = ok_ && pos_ == s_.size();
    return value;
  }

 private:
  // is_int tells which of the other two members holds the operand.
  struct Value {
    bool is_int = false;
    long long number = 0;
    std::u16string text;
  };

  void Blanks() {
    while (pos_ < s_.size() && (s_[pos_] == u' ' || s_[pos_] == u'\t')) ++pos_;
  }
  // Matches a keyword without regard to case; `w` itself must be in capitals. On a mismatch only
  // the blanks before it have been passed, so the next level can try its own keyword at the same
  // place.
  bool Word(std::u16string_view w) {
    Blanks();
    if (s_.size() - pos_ < w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (UpcaseChar(s_[pos_ + i]) != w[i]) return false;
    }
    std::size_t end = pos_ + w.size();
    // A keyword must end where a name would end: in "ORDER" the D after OR shows that this is a
    // property name, not the operator.
    if (end < s_.size() && (IsNameChar(s_[end]))) return false;
    pos_ = end;
    return true;
  }
  static bool IsNameChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'.';
  }

  bool Imp() {
    bool a = Eqv();
    while (Word(u"IMP")) a = !a || Eqv();
    return a;
  }
  bool Eqv() {
    bool a = Xor();
    while (Word(u"EQV")) a = (a == Xor());
    return a;
  }
  bool Xor() {
    bool a = Or();
    while (Word(u"XOR")) a = (a != Or());
    return a;
  }
  bool Or() {
    bool a = And();
    while (Word(u"OR")) {
      // The right side is read before it is combined with the left. Written as a || And(), a true
      // left side would skip the call and leave the rest of the text unread, which Read reports as
      // a failure.
      bool b = And();
      a = a || b;
    }
    return a;
  }
  bool And() {
    bool a = Not();
    while (Word(u"AND")) {
      bool b = Not();
      a = a && b;
    }
    return a;
  }
  // NOT binds tighter than AND but looser than a comparison, so NOT REMOVE~="ALL" negates the
  // outcome of the comparison. Repeated NOTs are handled by the recursion.
  bool Not() {
    if (Word(u"NOT")) return !Not();
    return Comparison();
  }
  bool Comparison() {
    Blanks();
    if (pos_ < s_.size() && s_[pos_] == u'(') {
      ++pos_;
      // Parentheses restart at the lowest precedence. The result is a plain truth value, and no
      // comparison operator is looked for after the closing one.
      bool v = Imp();
      Blanks();
      if (pos_ < s_.size() && s_[pos_] == u')') {
        ++pos_;
      } else {
        ok_ = false;
      }
      return v;
    }
    Value left = Operand();
    Blanks();
    // Longer operators stand before their own prefixes. If "<" were tried before "<=", the "="
    // would be left over and spoil the right operand.
    static constexpr std::u16string_view kOps[] = {u"~<>", u"~<=", u"~>=", u"~=", u"~<", u"~>", u"<>",
                                                   u"<=",  u">=",  u"=",  u"<",  u">"};
    for (std::u16string_view op : kOps) {
      if (s_.substr(pos_, op.size()) != op) continue;
      pos_ += op.size();
      Value right = Operand();
      bool fold = op[0] == u'~';
      std::u16string_view bare = fold ? op.substr(1) : op;
      int cmp;
      // Two numbers compare by value, so 601 is below 1000 although its text sorts after it. The ~
      // of an operator has no effect here.
      if (left.is_int && right.is_int) {
        cmp = left.number < right.number ? -1 : left.number > right.number ? 1 : 0;
      } else if (left.is_int != right.is_int) {
        // Text against a number is never equal, as the installer has it.
        return bare == u"<>";
      } else {
        cmp = fold ? CompareWideNoCase(left.text, right.text) : CompareWide(left.text, right.text);
      }
      if (bare == u"=") return cmp == 0;
      if (bare == u"<>") return cmp != 0;
      if (bare == u"<") return cmp < 0;
      if (bare == u">") return cmp > 0;
      if (bare == u"<=") return cmp <= 0;
      return cmp >= 0;
    }
    return left.is_int ? left.number != 0 : !left.text.empty();
  }
  // Reads one quoted text, integer, state form or property. On failure it clears ok_ and returns
  // an empty value; parsing goes on and Read reports the failure at the end.
  Value Operand() {
    Blanks();
    Value v;
    if (pos_ >= s_.size()) {
      ok_ = false;
      return v;
    }
    char16_t c = s_[pos_];
    if (c == u'"') {
      // The text ends at the next quote, as there is no escape for a quote inside it.
      std::size_t close = s_.find(u'"', pos_ + 1);
      if (close == std::u16string_view::npos) {
        ok_ = false;
        pos_ = s_.size();
        return v;
      }
      v.text = std::u16string(s_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return v;
    }
    if ((c >= u'0' && c <= u'9') || c == u'-') {
      std::size_t start = pos_++;
      while (pos_ < s_.size() && s_[pos_] >= u'0' && s_[pos_] <= u'9') ++pos_;
      v.is_int = true;
      v.number = std::atoll(ToUtf8(s_.substr(start, pos_ - start)).c_str());
      return v;
    }
    bool state_form = c == u'&' || c == u'!' || c == u'$' || c == u'?';
    bool environment = c == u'%';
    if (state_form || environment) ++pos_;
    std::size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    if (start == pos_) {
      ok_ = false;
      return v;
    }
    std::u16string name(s_.substr(start, pos_ - start));
    if (state_form) {
      // The keys of the state map include the sign, as in "&Main". A feature or component without
      // an entry counts as -1, so &Other = 3 is false.
      auto it = states_.find(std::u16string(1, c) + name);
      v.is_int = true;
      v.number = it != states_.end() ? it->second : -1;
      return v;
    }
    if (environment) return v;
    // Names are looked up by exact case. An unset property stays empty text, which is false when
    // it stands alone.
    auto it = properties_.find(name);
    if (it != properties_.end()) {
      v.text = it->second;
      // A property holding an integer compares as one.
      const std::u16string& t = v.text;
      // At most nine characters, which cannot overflow, and a minus only in front of a digit.
      // "601" becomes a number; "00:00:00" stays text because of its colons.
      bool digits = !t.empty() && t.size() < 10;
      for (std::size_t i = 0; i < t.size(); ++i) digits = digits && ((t[i] >= u'0' && t[i] <= u'9') || (i == 0 && t[i] == u'-' && t.size() > 1));
      if (digits) {
        v.is_int = true;
        v.number = std::atoll(ToUtf8(t).c_str());
        v.text.clear();
      }
    }
    if (v.is_int) {
      // A bare property is true when it is set, whatever its value ("0" too).
      std::size_t save = pos_;
      Blanks();
      bool followed = pos_ < s_.size() && (s_[pos_] == u'=' || s_[pos_] == u'<' || s_[pos_] == u'>' || s_[pos_] == u'~');
      pos_ = save;
      if (!followed) {
        v.number = 1;
      }
    }
    return v;
  }

  std::u16string_view s_;
  const std::map<std::u16string, std::u16string>& properties_;
  const std::map<std::u16string, int>& states_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

bool EvaluateCondition(std::u16string_view condition, const std::map<std::u16string, std::u16string>& properties,
                       const std::map<std::u16string, int>& states, bool* ok) {
  *ok = true;
  // Blank text is settled here because the reader would find no operand in it and report it as
  // unreadable.
  bool blank = true;
  for (char16_t c : condition) blank = blank && (c == u' ' || c == u'\t');
  if (blank) return true;
  ConditionReader reader(condition, properties, states);
  return reader.Read(ok);
}

}  // namespace platform::msi
