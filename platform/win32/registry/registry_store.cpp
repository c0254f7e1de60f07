// The registry tree, its REGEDIT-style text form and its file under the root.
#include "platform/win32/registry/registry_store.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/base/digit_run.h"
#include "platform/base/fault.h"
#include "platform/base/hex.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"

namespace platform {

// ---------------------------------------------------------------- the tree

RegNode::RegNode(const RegNode& other)
    : name_(other.name_), values_(other.values_), security_(other.security_) {
  // The copy is deep: the recursion gives the new node its own copy of the whole subtree, so
  // changing one tree leaves the other as it was. The children are appended in their existing
  // order, which keeps them sorted for ChildLowerBound.
  children_.reserve(other.children_.size());
  for (const auto& child : other.children_) children_.push_back(std::make_unique<RegNode>(*child));
}

namespace {

// Binary search for the first child whose name does not sort before the given one. It relies on
// the children being sorted by this same caseless comparison. The result may be the end or a child
// with a different name, so the callers test for equality before they use it.
auto ChildLowerBound(const std::vector<std::unique_ptr<RegNode>>& children, std::u16string_view name) {
  return std::lower_bound(children.begin(), children.end(), name,
                          [](const std::unique_ptr<RegNode>& n, std::u16string_view key) {
                            return CompareWideNoCase(n->name(), key) < 0;
                          });
}

}  // namespace

RegNode* RegNode::FindChild(std::u16string_view name) const {
  auto it = ChildLowerBound(children_, name);
  if (it != children_.end() && EqualsNoCase((*it)->name(), name)) return it->get();
  return nullptr;
}

// The position found by the search is also the place where a new child must go to keep the order,
// so one search serves both outcomes. Nodes are held by pointer, so a RegNode* to a sibling stays
// valid when the vector grows or shifts.
RegNode* RegNode::AddChild(std::u16string_view name, bool* created) {
  auto it = ChildLowerBound(children_, name);
  if (it != children_.end() && EqualsNoCase((*it)->name(), name)) {
    if (created != nullptr) *created = false;
    return it->get();
  }
  if (created != nullptr) *created = true;
  return children_.insert(it, std::make_unique<RegNode>(std::u16string(name)))->get();
}

bool RegNode::RemoveChild(std::u16string_view name) {
  auto it = ChildLowerBound(children_, name);
  if (it == children_.end() || !EqualsNoCase((*it)->name(), name)) return false;
  // This frees the child with its whole subtree, so pointers to nodes inside it must not be used
  // afterwards.
  children_.erase(it);
  return true;
}

// A linear search, because values are kept in the order they were set and not by name. The empty
// name finds the key's default value. The pointer leads into the vector, so a later SetValue or
// RemoveValue on this node may invalidate it.
const RegValueRecord* RegNode::FindValue(std::u16string_view name) const {
  for (const auto& v : values_) {
    if (EqualsNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

void RegNode::SetValue(std::u16string_view name, DWORD type, std::vector<std::uint8_t> data) {
  for (auto& v : values_) {
    if (EqualsNoCase(v.name, name)) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  values_.push_back(RegValueRecord{std::u16string(name), type, std::move(data)});
}

bool RegNode::RemoveValue(std::u16string_view name) {
  for (auto it = values_.begin(); it != values_.end(); ++it) {
    if (EqualsNoCase(it->name, name)) {
      // The erase invalidates the iterator, so the loop must end here. Names are unique without
      // regard to case, as SetValue replaces a match, so there is no second one to look for.
      values_.erase(it);
      return true;
    }
  }
  return false;
}

// An empty path gives the top node itself. The const is cast away so that one function serves both
// reading and changing. A caller inside RegistryStore::Read must not write through the result: the
// change would stay in the cached tree and not reach the file.
RegNode* FindRegNode(const RegNode& top, const std::vector<std::u16string>& path) {
  const RegNode* node = &top;
  for (const auto& name : path) {
    node = node->FindChild(name);
    if (node == nullptr) return nullptr;
  }
  return const_cast<RegNode*>(node);
}

namespace {

// Safe to repeat on a filled tree, since AddChild hands back a child that exists already, with its
// values and the case of its name untouched.
void EnsurePath(RegNode& top, std::initializer_list<std::u16string_view> names) {
  RegNode* node = &top;
  for (auto name : names) node = node->AddChild(name);
}

void AddStandardKeys(RegNode& top) {
  EnsurePath(top, {kHiveLocalMachine, u"SOFTWARE", u"Classes", u"Wow6432Node"});
  EnsurePath(top, {kHiveLocalMachine, u"SOFTWARE", u"Microsoft", u"Windows", u"CurrentVersion"});
  EnsurePath(top, {kHiveLocalMachine, u"SOFTWARE", u"Wow6432Node", u"Microsoft", u"Windows", u"CurrentVersion"});
  EnsurePath(top, {kHiveLocalMachine, u"SYSTEM", u"CurrentControlSet", u"Control"});
  EnsurePath(top, {kHiveUsers, u".DEFAULT"});
  EnsurePath(top, {kHiveCurrentUser, u"Software", u"Classes"});
}

}  // namespace

// The top node has an empty name that stands for no key. The hives are its children, and the text
// form starts from them.
std::unique_ptr<RegNode> NewRegistryTree() {
  auto top = std::make_unique<RegNode>(u"");
  AddStandardKeys(*top);
  return top;
}

// ---------------------------------------------------------- the text form

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The leading semicolon makes the line a comment to other readers, so the parser here has to test
// for this prefix before it skips comments.
constexpr std::string_view kSecurityPrefix = ";security=";
// Counted without the trailing backslash of a continued line. The last byte of a value may also
// run past it, see AppendHexValue.
constexpr std::size_t kHexLineWidth = 76;

std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  for (char c : ToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A REG_SZ value is written as a quoted text only when that text gives back
// the very same bytes: one terminating zero, no other zero, valid UTF-16 and
// no line break. Anything else is written as hex(1) bytes.
bool PlainString(const std::vector<std::uint8_t>& data, std::u16string* text) {
  // No bytes at all fail here and are written as an empty hex(1), which keeps them apart from an
  // empty string with its two zero bytes, written as "".
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string s;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) s += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (s.back() != 0) return false;
  s.pop_back();
  for (char16_t c : s) {
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  }
  // A surrogate without its partner has no UTF-8 form and would not survive the conversion in
  // Quote, so such data goes to the hex form.
  std::size_t pos = 0;
  char32_t cp;
  while (pos < s.size()) {
    if (!DecodeUtf16(s, &pos, &cp)) return false;
  }
  *text = std::move(s);
  return true;
}

// Appends the bytes to *line and moves each full line to *out; the caller writes out what is left
// in *line. After "@=hex:" (6 characters) each byte with its comma takes 3, so 23 bytes reach 75.
// The next would make 78, over 76, so the line ends in a backslash and the data goes on after two
// spaces.
void AppendHexValue(std::string* line, std::string* out, const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::string item = HexBytes(&data[i], 1);
    if (i + 1 < data.size()) item += ',';
    // The last byte never opens a new line. It has no comma, so it adds at most two characters
    // beyond the width.
    if (line->size() + item.size() > kHexLineWidth && i + 1 < data.size()) {
      *out += *line + "\\\n";
      *line = "  ";
    }
    *line += item;
  }
}

// Picks the most readable form that ParseData turns back into the same type and bytes. The type
// alone does not decide: a type 4 value of three bytes is written as hex(4), because dword: always
// reads back as four bytes.
void FormatValue(const RegValueRecord& v, std::string* out) {
  std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
  std::u16string text;
  char buf[32];
  if (v.type == 1 && PlainString(v.data, &text)) {
    line += Quote(text);
  } else if (v.type == 4 && v.data.size() == 4) {
    // The stored bytes are little-endian: 0a 00 00 80 is written as dword:8000000a. The top byte
    // is made unsigned before the shift because a value of 0x80 or more would otherwise be shifted
    // into the sign bit of an int.
    std::snprintf(buf, sizeof buf, "dword:%08x",
                  static_cast<unsigned>(v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                                        (static_cast<unsigned>(v.data[3]) << 24)));
    line += buf;
  } else {
    if (v.type == 3) {
      line += "hex:";
    } else {
      // The type is written in hexadecimal, so 11 becomes hex(b), and ParseData reads it in base
      // 16.
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
      line += buf;
    }
    AppendHexValue(&line, out, v.data);
  }
  *out += line + "\n";
}

// Writes a key before its subkeys, depth first. A key without values still gets its section line,
// otherwise it would vanish at the next load. Since children are sorted, the same tree gives the
// same text.
void FormatNode(const RegNode& node, const std::u16string& path, std::string* out) {
  *out += "\n[" + ToUtf8(path) + "]\n";
  if (!node.security().empty()) {
    std::string line = std::string(kSecurityPrefix) + "hex:";
    AppendHexValue(&line, out, node.security());
    *out += line + "\n";
  }
  for (const auto& v : node.values()) FormatValue(v, out);
  for (const auto& child : node.children()) FormatNode(*child, path + u"\\" + child->name(), out);
}

// ----- parsing

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
// Like TrimRight, this narrows the view and copies nothing, so the result lives no longer than the
// text behind it. Carriage returns are removed only on the right, where CRLF files have them.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Reads a quoted text at the start of s; on success s is left after it.
// The only escapes are \\ and \" (all the writer makes): any other would be
// lost at the next write, so it is damage.
bool ParseQuoted(std::string_view* s, std::u16string* out) {
  if (s->empty() || s->front() != '"') return false;
  std::string text;
  std::size_t i = 1;
  for (; i < s->size(); ++i) {
    char c = (*s)[i];
    // A backslash that ends the input has nothing to escape. It falls through to the plain case,
    // and the missing closing quote then makes the call fail.
    if (c == '\\' && i + 1 < s->size()) {
      char escaped = (*s)[++i];
      if (escaped != '\\' && escaped != '"') return false;
      text += escaped;
    } else if (c == '"') {
      break;
    } else {
      text += c;
    }
  }
  // The loop reaches the end only when no unescaped closing quote was found.
  if (i >= s->size()) return false;
  s->remove_prefix(i + 1);
  *out = ToUtf16(text);
  return true;
}

// Empty input is valid and means zero bytes. Otherwise the text must be pairs of digits with
// commas between them, blanks allowed around a pair. A comma must be followed by another pair,
// which is how data cut off after "01," is recognised.
bool ParseHexBytes(std::string_view s, std::vector<std::uint8_t>* out) {
  out->clear();
  s = TrimLeft(TrimRight(s));
  if (s.empty()) return true;
  while (true) {
    s = TrimLeft(s);
    if (s.size() < 2) return false;
    int hi = HexDigitValue(static_cast<unsigned char>(s[0])), lo = HexDigitValue(static_cast<unsigned char>(s[1]));
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    s.remove_prefix(2);
    s = TrimLeft(s);
    if (s.empty()) return true;
    if (s.front() != ',') return false;
    s.remove_prefix(1);
  }
}

// The data part of a value line: "text", dword:n, hex:..., hex(t):... or -.
// Sets *remove for "-".
bool ParseData(std::string_view s, RegValueRecord* v, bool* remove) {
  *remove = false;
  s = TrimLeft(TrimRight(s));
  if (s == "-") {
    *remove = true;
    return true;
  }
  if (!s.empty() && s.front() == '"') {
    std::u16string text;
    // Only blanks may follow the closing quote, so "a" junk is refused.
    if (!ParseQuoted(&s, &text) || !TrimLeft(s).empty()) return false;
    v->type = 1;
    v->data.clear();
    // Rebuilds the UTF-16 bytes, low byte first, and puts back the terminating zero that
    // PlainString took off: "ab" gives 61 00 62 00 00 00.
    for (char16_t c : text) {
      v->data.push_back(static_cast<std::uint8_t>(c));
      v->data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    v->data.push_back(0);
    v->data.push_back(0);
    return true;
  }
  if (s.substr(0, 6) == "dword:") {
    std::string_view digits = s.substr(6);
    DigitRun run = ReadDigitRun(digits, 0xFFFFFFFF, 16);
    // One to eight digits are accepted, so dword:1 is read as 1 while dword:123456789 is refused.
    // The run must cover the whole text, or something other than a digit is in it.
    if (digits.empty() || digits.size() > 8 || run.length != digits.size()) return false;
    auto n = static_cast<std::uint32_t>(run.value);
    v->type = 4;
    v->data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 24)};
    return true;
  }
  if (s.substr(0, 4) == "hex:") {
    v->type = 3;
    return ParseHexBytes(s.substr(4), &v->data);
  }
  if (s.substr(0, 4) == "hex(") {
    std::size_t close = s.find("):");
    // The digits start at index 4, so a closing bracket at 4 means there are none and one beyond
    // 12 means more than eight. For hex(b): it is at 5.
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    std::string_view digits = s.substr(4, close - 4);
    DigitRun run = ReadDigitRun(digits, 0xFFFFFFFF, 16);
    if (run.length != digits.size()) return false;
    v->type = static_cast<std::uint32_t>(run.value);
    return ParseHexBytes(s.substr(close + 2), &v->data);
  }
  return false;
}

// True when the line is UTF-8 that converts without loss and holds no NUL.
bool ExactUtf8(std::string_view line) {
  std::size_t pos = 0;
  char32_t cp;
  while (pos < line.size()) {
    if (!DecodeUtf8(line, &pos, &cp) || cp == 0) return false;
  }
  return true;
}

// The case of the hive name does not matter; the node keeps the spelling the file used first.
bool StoredHive(std::u16string_view name) {
  for (std::u16string_view hive : {kHiveLocalMachine, kHiveUsers, kHiveCurrentUser}) {
    if (EqualsNoCase(name, hive)) return true;
  }
  return false;
}

// The names of a section's key path; none when a name is empty (a doubled,
// leading or trailing backslash), which no key can have and which a write
// would drop.
std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  // The bound includes the size itself so that a trailing backslash is seen: for "A\" the second
  // round starts at 2, finds an empty name and refuses the path. An empty path is refused in the
  // first round.
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end == start) return {};
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string FormatRegistryText(const RegNode& top) {
  std::string out(kHeader);
  out += "\n";
  for (const auto& hive : top.children()) FormatNode(*hive, hive->name(), &out);
  return out;
}

// Builds a new tree and returns it only when the whole text was read, so a failure leaves nothing
// half applied. The lines are split first, checked for encoding, then the header is matched and
// the sections are read in order, with later lines overriding earlier ones.
std::unique_ptr<RegNode> ParseRegistryText(std::string_view text, std::size_t* damaged_line) {
  if (damaged_line != nullptr) *damaged_line = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(TrimRight(text.substr(start, end - start)));
    start = end + 1;
  }
  std::size_t i = 0;
  // Reports the line that i points at when it is called, so code that has moved i over continued
  // lines must set it back first.
  auto damaged = [&]() -> std::unique_ptr<RegNode> {
    if (damaged_line != nullptr) *damaged_line = i + 1;
    return nullptr;
  };
  // The lenient conversion would turn such bytes into U+FFFD, and the next
  // write would store that in place of what the file held.
  for (; i < lines.size(); ++i) {
    if (!ExactUtf8(lines[i])) return damaged();
  }
  i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  if (i == lines.size() || lines[i] != kHeader) return damaged();
  ++i;

  auto top = std::make_unique<RegNode>(u"");
  RegNode* current = nullptr;  // null inside a deleted section
  bool in_section = false;
  for (; i < lines.size(); ++i) {
    std::string_view line = TrimLeft(lines[i]);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // Only the last bracket closes the section, so a key name may itself end in one:
      // [HKEY_CURRENT_USER\Software\A]] names the key "A]".
      if (line.back() != ']' || line.size() < 3) return damaged();
      std::string_view inner = line.substr(1, line.size() - 2);
      bool remove = !inner.empty() && inner.front() == '-';
      if (remove) inner.remove_prefix(1);
      std::vector<std::u16string> path = SplitKeyPath(ToUtf16(inner));
      if (path.empty() || !StoredHive(path.front())) return damaged();
      in_section = true;
      if (remove) {
        RegNode* parent = top.get();
        // Stops at the parent of the last name. It looks keys up without creating them, so
        // deleting a key that does not exist changes nothing.
        for (std::size_t k = 0; parent != nullptr && k + 1 < path.size(); ++k) parent = parent->FindChild(path[k]);
        if (parent != nullptr) parent->RemoveChild(path.back());
        // Lines up to the next section are still checked for form, but their data is dropped.
        current = nullptr;
        continue;
      }
      current = top.get();
      // Missing ancestors are created on the way. A section that occurs twice continues with the
      // same node.
      for (const auto& name : path) current = current->AddChild(name);
      continue;
    }
    if (line.front() == ';' && line.substr(0, kSecurityPrefix.size()) != kSecurityPrefix) continue;
    // Data before any section belongs to no key; dropping it would lose it
    // from the file at the next write.
    if (!in_section) return damaged();
    if (line.substr(0, kSecurityPrefix.size()) == kSecurityPrefix) {
      std::size_t first = i;
      std::string data(line.substr(kSecurityPrefix.size()));
      // The lines are already trimmed on the right, so a continuing backslash is the last
      // character. "hex:01," with a backslash and then "  02" are joined to "hex:01,02".
      while (!data.empty() && data.back() == '\\' && i + 1 < lines.size()) {
        data.pop_back();
        data += TrimLeft(lines[++i]);
      }
      std::vector<std::uint8_t> bytes;
      if (data.substr(0, 4) != "hex:" || !ParseHexBytes(std::string_view(data).substr(4), &bytes)) {
        i = first;
        return damaged();
      }
      if (current != nullptr) current->set_security(std::move(bytes));
      continue;
    }

    RegValueRecord v;
    std::string_view rest = line;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (!ParseQuoted(&rest, &v.name)) {
      return damaged();
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return damaged();
    rest.remove_prefix(1);
    std::size_t first = i;
    std::string data(TrimLeft(rest));
    // Only hex data continues on the next line; a text may end in a backslash.
    if (data.substr(0, 3) == "hex") {
      while (!data.empty() && data.back() == '\\' && i + 1 < lines.size()) {
        data.pop_back();
        data += TrimLeft(lines[++i]);
      }
    }
    bool remove = false;
    if (!ParseData(data, &v, &remove)) {
      i = first;
      return damaged();
    }
    // Tested after ParseData, so a malformed value inside a deleted section still counts as
    // damage.
    if (current == nullptr) continue;
    if (remove) {
      current->RemoveValue(v.name);
    } else {
      current->SetValue(v.name, v.type, std::move(v.data));
    }
  }
  // Added last, so a standard key comes back even when a section of the file deleted it.
  AddStandardKeys(*top);
  return top;
}

// ------------------------------------------------------------- the file

namespace {

// While valid is set, tree is what the bytes in raw stand for under root. Whoever changes the tree
// without bringing the file and raw along must clear valid.
struct Cache {
  bool valid = false;
  std::string root;
  std::optional<std::string> raw;  // the file's bytes; none when it is absent
  std::unique_ptr<RegNode> tree;
};

// Guards both the cache and the mid-write hook. The three statics live inside functions, so each
// is built at its first use and does not depend on the order of static initialisation.
std::mutex& RegistryStoreMutex() {
  static std::mutex m;
  return m;
}
Cache& TheCache() {
  static Cache c;
  return c;
}
std::function<void()>& MidWriteHook() {
  static std::function<void()> hook;
  return hook;
}

// ", line N: <text>" for the log, bytes outside printable ASCII escaped so
// that the log stays one readable line whatever the file holds.
std::string DescribeLine(std::string_view text, std::size_t number) {
  if (number == 0) return "";
  std::size_t start = 0;
  for (std::size_t n = 1; n < number && start < text.size(); ++n) {
    std::size_t end = text.find('\n', start);
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  // Without a further line break the count becomes very large, and substr cuts it at the end of
  // the text.
  std::string_view line = text.substr(start, text.find('\n', start) - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::size_t kShown = 200;
  std::string out = ", line " + std::to_string(number) + ": ";
  for (std::size_t k = 0; k < line.size() && k < kShown; ++k) {
    auto c = static_cast<unsigned char>(line[k]);
    // The backslash is escaped too, so that an escape in the log cannot be confused with the same
    // characters in the file. A tab shows as \x09.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (line.size() > kShown) out += "...";
  return out;
}

// Brings the cache up to the stored file. Called with the store mutex held.
DWORD LoadLocked(Cache& c) {
  std::string root = SystemRoot();
  std::string path = RegistryStore::FilePath();
  DWORD error;
  std::optional<std::string> raw = ReadWholeFile(path, &error);
  if (error != 0) return error;
  // The file is read on each call and compared by its bytes, so a change by another process is
  // noticed without relying on timestamps; only the parsing is saved.
  if (c.valid && c.root == root && c.raw == raw) return 0;
  // Cleared before parsing, so that a damaged file cannot leave the previous tree in use.
  c.valid = false;
  std::size_t damaged_line = 0;
  std::unique_ptr<RegNode> tree = raw ? ParseRegistryText(*raw, &damaged_line) : NewRegistryTree();
  if (!tree) {
    // A null tree can only come from the parser, so raw holds a text here.
    LayerLog("registry: damaged registry file " + path + DescribeLine(*raw, damaged_line));
    return ERROR_BADDB;
  }
  c.root = std::move(root);
  c.raw = std::move(raw);
  c.tree = std::move(tree);
  c.valid = true;
  return 0;
}

DWORD WriteLocked(const std::string& text) {
  // Checked before the file is touched, so a test can make the write fail with the stored file
  // unchanged.
  if (auto fault = CheckFault("RegistryFileWrite")) return *fault;
  return ReplaceWholeFile(RegistryStore::FilePath(), text, MidWriteHook());
}

}  // namespace

std::string RegistryStore::FilePath() { return SystemRoot() + "/registry.reg"; }
std::string RegistryStore::LockPath() { return SystemRoot() + "/registry.lock"; }

void RegistryStore::SetMidWriteHookForTesting(std::function<void()> hook) {
  // Update holds this mutex while the hook runs, and the mutex is not recursive, so a hook must
  // not call back into RegistryStore.
  std::lock_guard lock(RegistryStoreMutex());
  MidWriteHook() = std::move(hook);
}

// The callback runs with the store mutex held, so it must not call Read or Update itself. It must
// also not keep node pointers, since a later load may replace the tree.
DWORD RegistryStore::Read(const std::function<DWORD(const RegNode& top)>& read) {
  std::lock_guard lock(RegistryStoreMutex());
  Cache& c = TheCache();
  // No file lock: the file is only ever replaced whole by a rename, so a
  // reader sees the old version or the new one.
  if (DWORD error = LoadLocked(c)) return error;
  return read(*c.tree);
}

DWORD RegistryStore::Update(const std::function<DWORD(RegNode& top, bool* changed)>& update) {
  std::lock_guard lock(RegistryStoreMutex());
  // The file lock is taken before loading, so the update starts from the latest stored version and
  // no other process can write in between. On return it is released before the mutex.
  CrossProcessLock file_lock(LockPath());
  if (file_lock.error() != 0) return file_lock.error();
  Cache& c = TheCache();
  if (DWORD error = LoadLocked(c)) return error;
  bool changed = false;
  DWORD result = update(*c.tree, &changed);
  // A callback that alters the tree must set *changed even when it then fails. Otherwise the
  // alteration would stay in the cache, neither written nor forgotten.
  if (!changed) return result;
  if (result != 0) {
    // A half-done change must not outlive the call: forget it.
    c.valid = false;
    return result;
  }
  std::string text = FormatRegistryText(*c.tree);
  if (DWORD error = WriteLocked(text)) {
    // The tree holds the change but raw still equals the file, so without this the next load would
    // take the unsaved tree as current.
    c.valid = false;
    return error;
  }
  // These are now the file's bytes, so the next load finds them equal and keeps the tree without
  // parsing.
  c.raw = std::move(text);
  return 0;
}

}  // namespace platform
