// Writing error chains as bytes, and reading them back as deserialized records.
#include "foundation/error_serialization.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_conversion.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

constexpr std::string_view kModuleProperty = "$module";

// --- the deserialized kind ---------------------------------------------------
//
// What follows the header; offsets count from the record's start, so the
// record survives a plain byte copy:
//   4      offset of the name list
//   4 × n  offset of each property's stored value (its type letter)
//   message: UTF-16 + 0 (the header's text field points here)
//   name list: the names, comma-separated, + 0
//   per property: type letter, then "A" narrow + 0, "N" 8 bytes, or "W"
//   UTF-16 + 16-bit 0. A wide value is padded to an even offset (one byte
//   after the letter when needed) so that it is always read aligned.

constexpr std::size_t kNamesOffsetAt = kErrorNodeHeaderSize;
constexpr std::size_t kValueOffsetsAt = kErrorNodeHeaderSize + 4;

std::uint32_t InlineWord(const ErrorNode* node, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, node->InlineAt<unsigned char>(at), sizeof v);
  return v;
}

const char* StoredNames(const ErrorNode* node) { return node->InlineAt<char>(InlineWord(node, kNamesOffsetAt)); }

// The stored value of a property: its type letter, or null when the list
// does not hold the name as a whole item.
const unsigned char* FindStoredValue(const ErrorNode* node, const char* name) {
  std::string_view wanted(name);
  std::string_view list(StoredNames(node));
  if (wanted.empty() || list.empty()) return nullptr;
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item == wanted) return node->InlineAt<unsigned char>(InlineWord(node, kValueOffsetsAt + 4 * index));
    if (comma == std::string_view::npos) return nullptr;
    start = comma + 1;
    ++index;
  }
}

std::size_t WideValueAt(std::size_t letter_at) { return (letter_at + 2) & ~std::size_t{1}; }

void DescribeStored(std::u16string& text, const ErrorNode* node) {
  text.assign(static_cast<const char16_t*>(node->Resolve(node->text)));
}

const char* StoredPropertyNames(const ErrorNode* node) { return StoredNames(node); }

std::uint64_t StoredNumber(const ErrorNode* node, const char* name) {
  const unsigned char* value = FindStoredValue(node, name);
  if (value == nullptr || *value != 'N') return 0;
  return platform::GetLe64(value + 1);
}

const char* StoredAnsiText(const ErrorNode* node, const char* name) {
  const unsigned char* value = FindStoredValue(node, name);
  if (value == nullptr || *value != 'A') return nullptr;
  return reinterpret_cast<const char*>(value + 1);
}

const char16_t* StoredWideText(const ErrorNode* node, const char* name) {
  const unsigned char* value = FindStoredValue(node, name);
  if (value == nullptr || *value != 'W') return nullptr;
  std::size_t letter_at = static_cast<std::size_t>(value - node->InlineAt<unsigned char>(0));
  return node->InlineAt<char16_t>(WideValueAt(letter_at));
}

const ErrorKind kDeserializedKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeStored, StoredNumber,
                                     StoredAnsiText,      StoredWideText,      StoredPropertyNames};

// --- reading -------------------------------------------------------------------

struct ReadProperty {
  std::string_view name;
  char letter;
  std::string_view narrow;  // "A"
  std::u16string wide;      // "W"
  std::uint64_t number;     // "N"
};

// A zero-terminated text at data[*pos] within `length`; false when the
// terminator is missing. *pos moves past the terminator.
bool ReadZeroTerminated(const std::uint8_t* data, std::size_t length, std::size_t* pos, std::string_view* text) {
  const void* zero = std::memchr(data + *pos, 0, length - *pos);
  if (zero == nullptr) return false;
  std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
  *text = std::string_view(reinterpret_cast<const char*>(data + *pos), end - *pos);
  *pos = end + 1;
  return true;
}

bool ToWide(std::string_view utf8, std::u16string* out) {
  return Utf8ToUtf16(*out, utf8.data(), utf8.size());
}

// Builds one deserialized record; null when memory runs out or the record
// would not fit a 32-bit size.
ErrorNode* BuildRecord(std::uint32_t code, LineTag tag, const std::u16string& text,
                       const std::vector<ReadProperty>& properties) {
  std::size_t n = properties.size();
  std::size_t text_at = kValueOffsetsAt + 4 * n;
  std::size_t names_at = text_at + 2 * (text.size() + 1);
  std::string names;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) names += ',';
    names += properties[i].name;
  }
  std::size_t at = names_at + names.size() + 1;
  std::vector<std::size_t> value_at(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ReadProperty& p = properties[i];
    value_at[i] = at;
    switch (p.letter) {
      case 'A': at += 1 + p.narrow.size() + 1; break;
      case 'N': at += 1 + 8; break;
      default: at = WideValueAt(at) + 2 * (p.wide.size() + 1); break;
    }
  }
  if (at > 0xFFFFFFFFu) return nullptr;
  ErrorNode* node = AllocateErrorNode(&kDeserializedKind, tag, code, at - kErrorNodeHeaderSize);
  if (node == nullptr) return nullptr;
  auto word = [node](std::size_t where, std::size_t value) {
    platform::SetLe32(node->InlineAt<std::uint8_t>(where), static_cast<std::uint32_t>(value));
  };
  word(kNamesOffsetAt, names_at);
  for (std::size_t i = 0; i < n; ++i) word(kValueOffsetsAt + 4 * i, value_at[i]);
  // The allocation is zeroed, so every terminator is in place already.
  std::memcpy(node->InlineAt<char16_t>(text_at), text.data(), 2 * text.size());
  node->text = text_at;
  std::memcpy(node->InlineAt<char>(names_at), names.data(), names.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ReadProperty& p = properties[i];
    auto* value = node->InlineAt<std::uint8_t>(value_at[i]);
    *value = static_cast<std::uint8_t>(p.letter);
    switch (p.letter) {
      case 'A': std::memcpy(value + 1, p.narrow.data(), p.narrow.size()); break;
      case 'N': platform::SetLe64(value + 1, p.number); break;
      default: std::memcpy(node->InlineAt<char16_t>(WideValueAt(value_at[i])), p.wide.data(), 2 * p.wide.size());
    }
  }
  return node;
}

// Reads the properties of one record up to the zero byte that ends them.
// False when the record is malformed (it is then dropped).
bool ReadProperties(const std::uint8_t* data, std::size_t length, std::size_t* pos,
                    std::vector<ReadProperty>* properties) {
  for (;;) {
    if (*pos >= length) return false;
    if (data[*pos] == 0) {
      ++*pos;
      return true;
    }
    ReadProperty p{};
    if (!ReadZeroTerminated(data, length, pos, &p.name)) return false;
    // A comma inside a name would split it in two in the stored list.
    if (p.name.find(',') != std::string_view::npos) return false;
    if (*pos >= length) return false;
    p.letter = static_cast<char>(data[(*pos)++]);
    std::string_view text;
    switch (p.letter) {
      case 'A':
        if (!ReadZeroTerminated(data, length, pos, &p.narrow)) return false;
        break;
      case 'W':
        if (!ReadZeroTerminated(data, length, pos, &text) || !ToWide(text, &p.wide)) return false;
        break;
      case 'N':
        if (length - *pos < 8) return false;
        p.number = platform::GetLe64(data + *pos);
        *pos += 8;
        break;
      default:
        return false;
    }
    properties->push_back(std::move(p));
  }
}

// --- writing -------------------------------------------------------------------

class Writer {
 public:
  bool Bytes(const void* data, std::size_t length) { return ok_ && (ok_ = out_.Append(data, length)); }
  bool Byte(std::uint8_t b) { return Bytes(&b, 1); }
  bool Word(std::uint32_t v) {
    std::uint8_t b[4];
    platform::SetLe32(b, v);
    return Bytes(b, 4);
  }
  bool Text(std::string_view text) { return Bytes(text.data(), text.size()) && Byte(0); }
  bool WideText(const char16_t* text, std::size_t length) {
    std::string utf8;
    Utf16ToUtf8(utf8, text, length);
    return Text(utf8);
  }
  ByteBuffer Take() { return std::move(out_); }

 private:
  ByteBuffer out_;
  bool ok_ = true;
};

std::u16string ModulePath() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool WriteProperty(Writer& w, const ErrorNode* node, const std::string& name, const std::u16string& module) {
  if (!w.Text(name)) return false;
  if (const char* narrow = node->kind->GetAnsiText(node, name.c_str())) return w.Byte('A') && w.Text(narrow);
  if (const char16_t* wide = node->kind->GetWideText(node, name.c_str())) {
    return w.Byte('W') && w.WideText(wide, platform::WideLength(wide));
  }
  // No kind answers "$module" itself; a kind that lists it means the path
  // of the program, which the chain then carries as for any other record.
  if (name == kModuleProperty) return w.Byte('W') && w.WideText(module.data(), module.size());
  std::uint8_t number[8];
  platform::SetLe64(number, node->kind->GetNumber(node, name.c_str()));
  return w.Byte('N') && w.Bytes(number, 8);
}

}  // namespace

ByteBuffer SerializeErrorChain(const Error& error) {
  Writer w;
  if (!w.Byte(kErrorChainVersion)) return w.Take();
  const std::u16string module = error ? ModulePath() : std::u16string();
  bool first = true;
  for (const ErrorNode* node = error.Node(); node != nullptr; node = node->cause) {
    std::u16string text;
    node->kind->Describe(text, node);
    if (!w.Word(node->code) || !w.Word(node->line_tag_low) || !w.Word(node->line_tag_high) ||
        !w.WideText(text.data(), text.size())) {
      return w.Take();
    }
    bool names_module = false;
    std::string_view list(node->kind->PropertyNames(node));
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string name(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (name.empty()) continue;
      if (name == kModuleProperty) names_module = true;
      if (!WriteProperty(w, node, name, module)) return w.Take();
    }
    if (first && !names_module) {
      if (!w.Text(kModuleProperty) || !w.Byte('W') || !w.WideText(module.data(), module.size())) return w.Take();
    }
    if (!w.Byte(0)) return w.Take();
    first = false;
  }
  return w.Take();
}

Error DeserializeErrorChain(const std::uint8_t* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0 || bytes[0] != kErrorChainVersion) return Error();
  std::vector<Error> records;
  std::size_t pos = 1;
  while (length - pos >= 12) {
    std::uint32_t code = platform::GetLe32(bytes + pos);
    if (code == 0) break;
    LineTag tag = platform::GetLe32(bytes + pos + 4) | (LineTag{platform::GetLe32(bytes + pos + 8)} << 32);
    pos += 12;
    std::string_view utf8;
    std::u16string text;
    if (!ReadZeroTerminated(bytes, length, &pos, &utf8) || !ToWide(utf8, &text)) break;
    std::vector<ReadProperty> properties;
    if (!ReadProperties(bytes, length, &pos, &properties)) break;
    ErrorNode* node = BuildRecord(code, tag, text, properties);
    if (node == nullptr) break;
    records.emplace_back(node);
  }
  // Linked from the tail: each record is still held by its own handle alone
  // when its cause is set, so no record is copied.
  for (std::size_t i = records.size(); i-- > 1;) records[i - 1].SetCause(records[i]);
  return records.empty() ? Error() : records.front();
}

}  // namespace Common
