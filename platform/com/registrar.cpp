// The .rgs registrar: a tokenizer, a parser into a key tree, and the two
// walks that write and remove it.
#include "platform/com/registrar.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/base/utf.h"
#include "platform/com/hresult.h"
#include "platform/com/registry_tree.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"

namespace platform::com {
namespace {

// Runs a registration script in three stages: Tokenize makes words, quoted texts and marks with
// replacements already made, Parser builds a tree of nodes for each root, and RegisterKey or
// UnregisterKey walks the trees. The whole script is parsed before the first registry call, so a
// script that does not parse changes nothing, while a failure during the walk leaves earlier
// changes in place. The quoted flag passes from the first stage to the second, so that a quoted
// brace or keyword is read as plain text.
struct Token {
  std::u16string text;
  bool quoted = false;
};

// The byte-order mark counts as a blank, so a script that still starts with one is read normally.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF; }

// Splits the script into words, quoted texts and the marks { } =, with the
// replacements made; false for an unclosed quote or an unknown replacement.
bool Tokenize(const std::u16string& script, const std::map<std::u16string, std::u16string>& replacements,
              std::vector<Token>* tokens) {
  // Works on a whole raw token, and the inserted text is not scanned again: blanks, quotes or
  // percent signs in a replacement stay part of the one token.
  auto replace = [&](const std::u16string& raw, std::u16string* out) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != u'%') {
        out->push_back(raw[i]);
        continue;
      }
      std::size_t end = raw.find(u'%', i + 1);
      if (end == std::u16string::npos) return false;
      if (end == i + 1) {
        out->push_back(u'%');
      } else {
        // Run has put the table's names in upper case, so %Module% finds MODULE.
        auto it = replacements.find(UpcaseWide(raw.substr(i + 1, end - i - 1)));
        if (it == replacements.end()) return false;
        *out += it->second;
      }
      // Continue after the closing sign: in "a%X%b" i goes from 1 to 3, and the loop's step then
      // reaches b.
      i = end;
    }
    return true;
  };
  std::size_t i = 0;
  while (i < script.size()) {
    // An opening brace is judged by what follows it: "{ A" opens a body, "{A" starts a name that
    // keeps its brace, and "{}" gives two marks. A body therefore needs a blank after its brace.
    const char16_t c = script[i];
    if (IsSpace(c)) {
      ++i;
    } else if ((c == u'{' && i + 1 < script.size() && !IsSpace(script[i + 1]) && script[i + 1] != u'}')) {
      // A name in braces, such as a class id: a word up to a blank or '='.
      std::u16string raw;
      while (i < script.size() && !IsSpace(script[i]) && script[i] != u'=') raw.push_back(script[i++]);
      Token t;
      if (!replace(raw, &t.text)) return false;
      tokens->push_back(std::move(t));
    } else if (c == u'{' || c == u'}' || c == u'=') {
      tokens->push_back({std::u16string(1, c), false});
      ++i;
    } else if (c == u'\'') {
      std::u16string raw;
      ++i;
      while (true) {
        if (i >= script.size()) return false;
        if (script[i] == u'\'') {
          // Two quotes in a row stand for one, so 'It''s' yields It's; a single one ends the text.
          if (i + 1 < script.size() && script[i + 1] == u'\'') {
            raw.push_back(u'\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        raw.push_back(script[i++]);
      }
      Token t{{}, true};
      if (!replace(raw, &t.text)) return false;
      tokens->push_back(std::move(t));
    } else {
      std::u16string raw;
      // A mark ends a plain word without a blank, so "A=" gives A and the equals sign. A quote
      // inside a word is an ordinary character.
      while (i < script.size() && !IsSpace(script[i]) && script[i] != u'{' && script[i] != u'}' && script[i] != u'=') {
        raw.push_back(script[i++]);
      }
      Token t;
      if (!replace(raw, &t.text)) return false;
      tokens->push_back(std::move(t));
    }
  }
  return true;
}

enum class Flag { kNone, kNoRemove, kForceRemove, kDelete };

// The text stays as written in the script and is converted only by SetValue, so a malformed number
// passes the parser and fails when it is written.
struct Value {
  char16_t kind = u's';
  std::u16string text;
};

// A key or a named value. For a named value, value is always set, which RegisterKey relies on; for
// a key it is the default value and may be absent.
struct Node {
  bool is_value = false;
  Flag flag = Flag::kNone;
  std::u16string name;
  std::optional<Value> value;
  std::vector<Node> children;
};

struct Root {
  HKEY key = nullptr;
  std::vector<Node> children;
};

// Keywords match in either case but never when quoted, so a key called val can be written as
// 'val'.
bool Is(const Token& t, const char16_t* word) { return !t.quoted && EqualsNoCase(t.text, word); }

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  bool Parse(std::vector<Root>* roots) {
    while (at_ < t_.size()) {
      Root r;
      const Token& name = t_[at_++];
      if (Is(name, u"HKCR") || Is(name, u"HKEY_CLASSES_ROOT")) {
        r.key = HKEY_CLASSES_ROOT;
      } else if (Is(name, u"HKLM") || Is(name, u"HKEY_LOCAL_MACHINE")) {
        r.key = HKEY_LOCAL_MACHINE;
      } else if (Is(name, u"HKCU") || Is(name, u"HKEY_CURRENT_USER")) {
        r.key = HKEY_CURRENT_USER;
      } else if (Is(name, u"HKU") || Is(name, u"HKEY_USERS")) {
        r.key = HKEY_USERS;
      } else {
        return false;
      }
      if (!Body(&r.children)) return false;
      roots->push_back(std::move(r));
    }
    return true;
  }

 private:
  bool More() const { return at_ < t_.size(); }
  // Steps past the token only when it matches, so callers can probe for an optional mark.
  bool Mark(const char16_t* m) {
    if (More() && !t_[at_].quoted && t_[at_].text == m) {
      ++at_;
      return true;
    }
    return false;
  }
  bool ParseValue(Value* v) {
    if (!More()) return false;
    const Token& kind = t_[at_++];
    if (Is(kind, u"s")) {
      v->kind = u's';
    } else if (Is(kind, u"d")) {
      v->kind = u'd';
    } else if (Is(kind, u"b")) {
      v->kind = u'b';
    } else {
      return false;
    }
    if (!More()) return false;
    // The text may be quoted or a bare word, so = d 5 works as well as = d '5'.
    v->text = t_[at_++].text;
    return true;
  }
  // "{ items }"
  bool Body(std::vector<Node>* children) {
    if (!Mark(u"{")) return false;
    while (true) {
      if (!More()) return false;
      if (Mark(u"}")) return true;
      Node n;
      if (!Item(&n)) return false;
      children->push_back(std::move(n));
    }
  }
  // Reads the current token without a check, so the caller must know there is one; Body does. Item
  // and Body call each other, one level for each nested key.
  bool Item(Node* n) {
    if (Is(t_[at_], u"val")) {
      ++at_;
      n->is_value = true;
      if (!More()) return false;
      n->name = t_[at_++].text;
      Value v;
      if (!Mark(u"=") || !ParseValue(&v)) return false;
      n->value = v;
      return true;
    }
    if (Is(t_[at_], u"NoRemove")) {
      n->flag = Flag::kNoRemove;
      ++at_;
    } else if (Is(t_[at_], u"ForceRemove")) {
      n->flag = Flag::kForceRemove;
      ++at_;
    } else if (Is(t_[at_], u"Delete")) {
      n->flag = Flag::kDelete;
      ++at_;
    }
    // The script may end right after a flag, so the end is checked again before the name is read.
    if (!More() || (!t_[at_].quoted && (t_[at_].text == u"{" || t_[at_].text == u"}" || t_[at_].text == u"="))) {
      return false;
    }
    n->name = t_[at_++].text;
    if (Mark(u"=")) {
      Value v;
      if (!ParseValue(&v)) return false;
      n->value = v;
    }
    if (More() && !t_[at_].quoted && t_[at_].text == u"{") return Body(&n->children);
    return true;
  }

  std::vector<Token> t_;
  std::size_t at_ = 0;
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// A null name sets the key's default value. Text that does not fit its kind gives E_INVALIDARG
// before anything is written.
HRESULT SetValue(HKEY key, const char16_t* name, const Value& v) {
  if (v.kind == u'd') {
    DWORD number = 0;
    std::string text = ToUtf8(v.text);
    char* end = nullptr;
    // Base 0 lets the prefix choose: 0x20 is 32, 010 is 8 and 10 is ten. The check of end below
    // refuses trailing characters.
    number = static_cast<DWORD>(std::strtoul(text.c_str(), &end, 0));
    if (text.empty() || *end != 0) return E_INVALIDARG;
    return FromStatus(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number));
  }
  if (v.kind == u'b') {
    std::vector<BYTE> bytes;
    // Two digits make one byte, so '0A0b' becomes the bytes 0A and 0B, and an odd count is
    // refused.
    if (v.text.size() % 2 != 0) return E_INVALIDARG;
    for (std::size_t i = 0; i < v.text.size(); i += 2) {
      auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
      };
      int hi = digit(v.text[i]);
      int lo = digit(v.text[i + 1]);
      if (hi < 0 || lo < 0) return E_INVALIDARG;
      bytes.push_back(static_cast<BYTE>(hi << 4 | lo));
    }
    return FromStatus(RegSetValueExW(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())));
  }
  // The size is in bytes and includes the terminator: "id" is stored as (2 + 1) * 2 = 6 bytes.
  return FromStatus(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                                   static_cast<DWORD>((v.text.size() + 1) * sizeof(char16_t))));
}

HRESULT RegisterKey(HKEY root, const std::u16string& path, const Node& n) {
  // Delete ends here, so a default value or children given with it are not used.
  if (n.flag == Flag::kDelete) return DeleteKeyTree(root, path) ? S_OK : E_ACCESSDENIED;
  // Clearing the tree first gets rid of old subkeys and values; without the flag an existing key
  // is opened and keeps whatever the script does not name.
  if (n.flag == Flag::kForceRemove && !DeleteKeyTree(root, path)) return E_ACCESSDENIED;
  HKEY key = nullptr;
  HRESULT hr = FromStatus(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr));
  if (FAILED(hr)) return hr;
  if (n.value) hr = SetValue(key, nullptr, *n.value);
  for (const Node& c : n.children) {
    if (FAILED(hr)) break;
    if (c.is_value) hr = SetValue(key, c.name.c_str(), *c.value);
  }
  // Values are written while the key is open and subkeys afterwards by full path, so the recursion
  // holds no parent handle.
  RegCloseKey(key);
  for (const Node& c : n.children) {
    if (FAILED(hr)) break;
    if (!c.is_value) hr = RegisterKey(root, path + u"\\" + c.name, c);
  }
  return hr;
}

// Counts subkeys only, so leftover values do not keep a key. A key that cannot be opened reports
// false, and the caller's deletion then yields the actual status.
bool HasSubKeys(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD count = 0;
  LSTATUS s = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
  RegCloseKey(key);
  return s == ERROR_SUCCESS && count > 0;
}

HRESULT UnregisterKey(HKEY root, const std::u16string& path, const Node& n) {
  if (n.flag == Flag::kForceRemove) return DeleteKeyTree(root, path) ? S_OK : E_ACCESSDENIED;
  // Registering only deleted this key, so there is nothing to take back.
  if (n.flag == Flag::kDelete) return S_OK;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  HRESULT hr = S_OK;
  for (const Node& c : n.children) {
    if (!c.is_value) continue;
    // A value already gone is no error. Another failure is remembered while the remaining values
    // are still tried, and then stops the walk before the subkeys.
    LSTATUS s = RegDeleteValueW(key, c.name.c_str());
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) hr = HRESULT_FROM_WIN32(s);
  }
  RegCloseKey(key);
  // Subkeys go before their parent, because RegDeleteKeyW refuses a key that still has some.
  for (const Node& c : n.children) {
    if (FAILED(hr)) return hr;
    if (!c.is_value) hr = UnregisterKey(root, path + u"\\" + c.name, c);
  }
  // A key that stays also keeps its default value, since only named values were deleted above.
  if (FAILED(hr) || n.flag == Flag::kNoRemove || HasSubKeys(root, path)) return hr;
  status = RegDeleteKeyW(root, path.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

bool ParseScript(const std::u16string& script, const std::map<std::u16string, std::u16string>& replacements,
                 std::vector<Root>* roots) {
  std::vector<Token> tokens;
  if (!Tokenize(script, replacements, &tokens)) return false;
  return Parser(std::move(tokens)).Parse(roots);
}

}  // namespace

HRESULT Registrar::Run(const std::u16string& script, bool registering) {
  std::map<std::u16string, std::u16string> upper;
  // Names that differ only in case fall together, and the last in the map's order wins: with NAME
  // and Name, the value of Name is used.
  for (const auto& [k, v] : replacements_) upper[UpcaseWide(k)] = v;
  std::vector<Root> roots;
  if (!ParseScript(script, upper, &roots)) return E_INVALIDARG;
  for (const Root& r : roots) {
    for (const Node& n : r.children) {
      if (n.is_value) return E_INVALIDARG;
      // The top key's name is its whole path below the root; the walks append a backslash and a
      // name for each level.
      HRESULT hr = registering ? RegisterKey(r.key, n.name, n) : UnregisterKey(r.key, n.name, n);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT Registrar::Register(const std::u16string& script) { return Run(script, true); }

HRESULT Registrar::Unregister(const std::u16string& script) { return Run(script, false); }

std::u16string Registrar::ScriptFromResource(const void* data, DWORD size) {
  const auto* b = static_cast<const unsigned char*>(data);
  if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    // The mark's two bytes are left out and an odd last byte is dropped: 6 or 7 bytes give 2
    // characters.
    std::u16string text((size - 2) / 2, u'\0');
    std::memcpy(text.data(), b + 2, text.size() * 2);
    return text;
  }
  // The first call only measures. With an explicit size no terminator is added to the count, and a
  // failed conversion gives an empty text.
  int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(b), static_cast<int>(size), nullptr, 0);
  std::u16string text(static_cast<std::size_t>(std::max(n, 0)), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(b), static_cast<int>(size), text.data(), n);
  return text;
}

}  // namespace platform::com
