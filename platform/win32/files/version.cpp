// Version resources of PE files and of the machine's version table.
#include "platform/win32/files/version.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/pe_resource.h"

namespace platform {
namespace {

// Produces version blocks and answers queries on them. VersionBlockOf takes a path to bytes, first
// from the file's own PE resource and, failing that, from the text table through BuildBlock, whose
// nodes are laid out by Node. GetFileVersionInfoSizeW and GetFileVersionInfoW each do this whole
// walk anew, so nothing is carried from the first call to the second. VerQueryValueW works on the
// caller's copy alone and descends through it with ReadNode, which must agree with Node on
// alignment and length units. The language is the only state kept here, and the block code does
// not consult it.
std::atomic<LANGID> g_user_language{0x0409};

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The error from reading is dropped here; VersionBlockOf turns a failed read into
// ERROR_ACCESS_DENIED.
bool ReadImageFile(const std::string& host, std::vector<std::uint8_t>* bytes) {
  DWORD error = 0;
  std::optional<std::string> text = ReadWholeFile(host, &error);
  if (!text) return false;
  bytes->assign(text->begin(), text->end());
  return true;
}

// The RT_VERSION resource of a PE image: type 16, its first name, its first
// language.
bool PeVersionBlock(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* block) {
  // A node starts with three 16-bit words, so a resource under 6 bytes cannot even hold the root's
  // header and counts as no resource.
  return PeResource(bytes, kRtVersion, 0, block) == 0 && block->size() >= 6;
}

// Building a VS_VERSIONINFO: nodes of length, value length, type, key,
// padding, value, padding, children.
void Pad(std::vector<std::uint8_t>* out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

// Writes UTF-16 units low byte first, then a zero unit: "AB" becomes 41 00 42 00 00 00. BuildBlock
// also uses it to encode string values, which need the same terminator.
void PutKey(std::vector<std::uint8_t>* out, const std::u16string& key) {
  for (char16_t c : key) {
    out->push_back(static_cast<std::uint8_t>(c));
    out->push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

// Appends a node; `children` are appended by `add_children`. The value is
// text (type 1, length in characters with the terminator) or bytes.
template <typename F>
void Node(std::vector<std::uint8_t>* out, const std::u16string& key, const std::vector<std::uint8_t>& value,
          bool text, F&& add_children) {
  // Padding comes before the start is taken, so it lies outside this node's length but inside the
  // parent's, whose length is measured after its children are appended.
  Pad(out);
  std::size_t start = out->size();
  // Room for the header, filled in at the end because the length is known only once the children
  // are in place.
  out->resize(start + 6);
  PutKey(out, key);
  Pad(out);
  out->insert(out->end(), value.begin(), value.end());
  // The value "1.0.100" takes 16 bytes with its terminator and is stored as length 8; a binary
  // value keeps its byte count.
  std::uint16_t value_length = static_cast<std::uint16_t>(text ? value.size() / 2 : value.size());
  add_children(out);
  std::uint16_t length = static_cast<std::uint16_t>(out->size() - start);
  // The header is reached by index only now, since appending children can move the vector's
  // storage and would leave an earlier pointer dangling.
  SetLe16(&(*out)[start], length);
  SetLe16(&(*out)[start + 2], value_length);
  SetLe16(&(*out)[start + 4], text ? 1 : 0);
}

// One accepted table line without its path. The translation stays text because it serves as a node
// key; BuildBlock parses it again for the pairs.
struct TableString {
  std::u16string translation;
  std::u16string name;
  std::u16string value;
};

// Translations are collected in order of first appearance, without case, and both the string
// tables and the Translation pairs follow that order.
std::vector<std::uint8_t> BuildBlock(const std::vector<TableString>& strings) {
  std::vector<std::u16string> translations;
  for (const TableString& s : strings) {
    bool seen = false;
    for (const auto& t : translations) seen = seen || EqualsNoCase(t, s.translation);
    if (!seen) translations.push_back(s.translation);
  }
  // Beyond the signature and structure version the fixed part stays zero, so a block made from the
  // table carries its version only as strings.
  std::vector<std::uint8_t> fixed(52, 0);
  SetLe32(fixed.data(), kFixedFileInfoSignature);
  SetLe32(fixed.data() + 4, 0x00010000);
  std::vector<std::uint8_t> out;
  auto none = [](std::vector<std::uint8_t>*) {};
  Node(&out, u"VS_VERSION_INFO", fixed, false, [&](std::vector<std::uint8_t>* o) {
    Node(o, u"StringFileInfo", {}, true, [&](std::vector<std::uint8_t>* o2) {
      for (const auto& t : translations) {
        Node(o2, t, {}, true, [&](std::vector<std::uint8_t>* o3) {
          for (const TableString& s : strings) {
            // Strings keep the table's order within their translation. When a name occurs twice
            // both are written, and a query finds the first.
            if (!EqualsNoCase(s.translation, t)) continue;
            std::vector<std::uint8_t> value;
            // The terminator counts towards the value, so an empty string is stored with length 1,
            // not 0.
            PutKey(&value, s.value);
            Node(o3, s.name, value, true, none);
          }
        });
      }
    });
    Node(o, u"VarFileInfo", {}, true, [&](std::vector<std::uint8_t>* o2) {
      std::vector<std::uint8_t> pairs;
      for (const auto& t : translations) {
        // The parse cannot throw or overflow, because TableVersionBlock lets through only eight
        // hexadecimal digits. "040904b0" splits into 0x0409 and 0x04B0 and is stored as 09 04 B0
        // 04.
        std::uint32_t both = static_cast<std::uint32_t>(std::stoul(ToUtf8(t), nullptr, 16));
        std::uint8_t word[4];
        SetLe16(word, static_cast<std::uint16_t>(both >> 16));
        SetLe16(word + 2, static_cast<std::uint16_t>(both & 0xFFFF));
        pairs.insert(pairs.end(), word, word + 4);
      }
      Node(o2, u"Translation", pairs, false, none);
    });
  });
  return out;
}

// BuildBlock relies on this check before it converts the text to a number and splits it into two
// 16-bit halves.
bool IsTranslation(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The block the machine's version table gives the file, if it names it.
bool TableVersionBlock(const std::u16string& windows_path, std::vector<std::uint8_t>* block) {
  std::vector<TableString> strings;
  for (std::vector<std::string> fields : ReadTabSeparatedLines(SystemRoot() + "/file_versions.txt")) {
    // A line that ends after the name is taken as a string with an empty value; other field counts
    // are skipped below.
    if (fields.size() == 3) fields.emplace_back();
    if (fields.size() != 4 || !IsTranslation(fields[1])) continue;
    // The table's path goes through MapPath as the caller's did, so the two are compared in the
    // same mapped form and not as typed.
    MappedPath mapped = MapPath(ToUtf16(fields[0]));
    if (mapped.error != 0 || !EqualsNoCase(mapped.windows, windows_path)) continue;
    strings.push_back({ToUtf16(fields[1]), ToUtf16(fields[2]), ToUtf16(fields[3])});
  }
  if (strings.empty()) return false;
  *block = BuildBlock(strings);
  return true;
}

// 0 and the block, or the Win32 error.
DWORD VersionBlockOf(LPCWSTR file, std::vector<std::uint8_t>* block) {
  if (file == nullptr) return ERROR_INVALID_PARAMETER;
  MappedPath mapped = MapPath(file);
  if (mapped.error != 0) return mapped.error;
  if (!mapped.exists) return ERROR_FILE_NOT_FOUND;
  std::vector<std::uint8_t> bytes;
  if (!ReadImageFile(mapped.host, &bytes)) return ERROR_ACCESS_DENIED;
  // The file's own resource wins; the table is consulted only when the image yields none.
  if (PeVersionBlock(bytes, block)) return 0;
  if (TableVersionBlock(mapped.windows, block)) return 0;
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

// A node of a block being read: bounds and the parts of its layout.
struct BlockNode {
  std::size_t start = 0, end = 0;   // the node, within the block
  std::size_t value = 0;            // where its value starts
  // Cut to the node's end when the stored length reaches past it, so it can be smaller than
  // value_length implies.
  std::size_t value_bytes = 0;
  std::uint32_t value_length = 0;   // as stored (characters or bytes)
  std::size_t children = 0;         // where its children start
  std::u16string key;
};

// The limit is the end of the enclosing node, or the root's stored length, so a child cannot reach
// outside its parent. On false the node may be partly filled and must not be used.
bool ReadNode(const std::uint8_t* block, std::size_t limit, std::size_t start, BlockNode* node) {
  if (start + 6 > limit) return false;
  std::uint32_t length = GetLe16(block + start);
  std::uint32_t value_length = GetLe16(block + start + 2);
  std::uint32_t type = GetLe16(block + start + 4);
  // The minimum of 6 also guarantees progress: a sibling walk that steps to the end of each node
  // cannot stand still on a zero length.
  if (length < 6 || start + length > limit) return false;
  node->start = start;
  node->end = start + length;
  node->key.clear();
  std::size_t at = start + 6;
  for (;;) {
    if (at + 2 > node->end) return false;
    char16_t c = static_cast<char16_t>(GetLe16(block + at));
    at += 2;
    if (c == 0) break;
    node->key.push_back(c);
  }
  // Alignment is counted from the start of the block, as in Pad. For the root, 6 header bytes and
  // the 32 bytes of VS_VERSION_INFO end at 38, so the value starts at 40, and with 52 value bytes
  // the children start at 92.
  at = (at + 3) & ~std::size_t{3};
  node->value = at;
  node->value_length = value_length;
  node->value_bytes = type == 1 ? value_length * 2u : value_length;
  // A value that runs past the node is clipped. The children offset then falls at or beyond the
  // end, so a walk finds no children.
  if (node->value + node->value_bytes > node->end) node->value_bytes = node->value > node->end ? 0 : node->end - node->value;
  node->children = (node->value + node->value_bytes + 3) & ~std::size_t{3};
  return true;
}

}  // namespace

void SetUserDefaultLangIdForTesting(LANGID language) { g_user_language.store(language); }

}  // namespace platform

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  // Zeroed before anything can fail, so the caller sees 0 on the error paths too.
  if (handle != nullptr) *handle = 0;
  if (auto fault = platform::CheckFault("GetFileVersionInfoSizeW")) {
    platform::SetLastErrorInternal(*fault);
    return 0;
  }
  std::vector<std::uint8_t> block;
  DWORD error = platform::VersionBlockOf(file, &block);
  if (error != 0) {
    platform::SetLastErrorInternal(error);
    return 0;
  }
  platform::SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(block.size());
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) {
  if (auto fault = platform::CheckFault("GetFileVersionInfoW")) {
    platform::SetLastErrorInternal(*fault);
    return FALSE;
  }
  if (data == nullptr) {
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::uint8_t> block;
  DWORD error = platform::VersionBlockOf(file, &block);
  if (error != 0) {
    platform::SetLastErrorInternal(error);
    return FALSE;
  }
  // Copies the smaller of the two sizes and still succeeds when the block is cut; the part of a
  // larger buffer beyond the block is left untouched.
  std::memcpy(data, block.data(), size < block.size() ? size : block.size());
  platform::SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// The result points into the caller's block and is valid only as long as that block is. On failure
// neither output is written.
BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT length) {
  if (block == nullptr || sub_block == nullptr || value == nullptr || length == nullptr) {
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  platform::BlockNode node;
  // No buffer size is passed in, so the root's stored length bounds the walk and the caller must
  // supply the block whole.
  if (!platform::ReadNode(bytes, platform::GetLe16(bytes), 0, &node)) {
    platform::SetLastErrorInternal(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::u16string path(sub_block);
  std::size_t at = 0;
  // Each round consumes one path component and moves down one level. Repeated separators are
  // skipped, so "\" and an empty path both leave the root selected.
  while (at < path.size()) {
    while (at < path.size() && path[at] == u'\\') ++at;
    if (at == path.size()) break;
    std::size_t end = path.find(u'\\', at);
    if (end == std::u16string::npos) end = path.size();
    std::u16string key = path.substr(at, end - at);
    at = end;
    bool found = false;
    platform::BlockNode child;
    for (std::size_t next = node.children; next < node.end;) {
      // An unreadable child ends the search, because without its length the next sibling cannot be
      // located.
      if (!platform::ReadNode(bytes, node.end, next, &child)) break;
      if (platform::EqualsNoCase(child.key, key)) {
        found = true;
        break;
      }
      next = (child.end + 3) & ~std::size_t{3};
    }
    if (!found) {
      platform::SetLastErrorInternal(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    node = child;
  }
  *value = const_cast<std::uint8_t*>(bytes + node.value);
  *length = node.value_length;
  // The length is the stored count: in a block made from the table, 8 characters for "1.0.100",
  // but 52 bytes for the root.
  return TRUE;
}

LANGID WINAPI GetUserDefaultLangID() { return platform::g_user_language.load(); }
