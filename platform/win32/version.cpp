// Version resources of PE files and of the machine's version table.
#include "platform/win32/version.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/locked_text_file.h"
#include "platform/win32/paths.h"

namespace platform {
namespace {

std::atomic<LANGID> g_user_language{0x0409};

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

bool ReadImageFile(const std::string& host, std::vector<std::uint8_t>* bytes) {
  DWORD error = 0;
  std::optional<std::string> text = ReadWholeFile(host, &error);
  if (!text) return false;
  bytes->assign(text->begin(), text->end());
  return true;
}

// Bounds-checked little-endian reads of a file image; any read outside it
// makes the whole walk fail.
class Image {
 public:
  explicit Image(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool Has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  bool U16(std::uint64_t offset, std::uint32_t* out) const {
    if (!Has(offset, 2)) return false;
    *out = GetLe16(&bytes_[offset]);
    return true;
  }
  bool U32(std::uint64_t offset, std::uint32_t* out) const {
    if (!Has(offset, 4)) return false;
    *out = GetLe32(&bytes_[offset]);
    return true;
  }
  const std::uint8_t* At(std::uint64_t offset) const { return &bytes_[offset]; }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

struct Section {
  std::uint32_t virtual_address, virtual_size, raw_size, raw_offset;
};

bool RvaToOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint64_t* offset) {
  for (const Section& s : sections) {
    std::uint32_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (rva >= s.virtual_address && rva - s.virtual_address < span) {
      *offset = std::uint64_t{s.raw_offset} + (rva - s.virtual_address);
      return true;
    }
  }
  return false;
}

// The entry of a resource directory with this id, or its first entry when
// `id` is 0; the entry's data offset (relative to the resource section).
bool FindResourceEntry(const Image& image, std::uint64_t base, std::uint64_t directory, std::uint32_t id,
                       std::uint32_t* data) {
  std::uint32_t named = 0, ids = 0;
  if (!image.U16(directory + 12, &named) || !image.U16(directory + 14, &ids)) return false;
  for (std::uint32_t i = 0; i < named + ids; ++i) {
    std::uint64_t entry = directory + 16 + 8ull * i;
    std::uint32_t name = 0, offset = 0;
    if (!image.U32(entry, &name) || !image.U32(entry + 4, &offset)) return false;
    if (id == 0 || (!(name & 0x80000000u) && name == id)) {
      *data = offset;
      return true;
    }
  }
  static_cast<void>(base);
  return false;
}

// The RT_VERSION resource of a PE image: type 16, its first name, its first
// language.
bool PeVersionBlock(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* block) {
  Image image(bytes);
  std::uint32_t magic = 0, pe = 0, signature = 0;
  if (!image.U16(0, &magic) || magic != 0x5A4D || !image.U32(0x3C, &pe) || !image.U32(pe, &signature) ||
      signature != 0x00004550) {
    return false;
  }
  std::uint64_t coff = std::uint64_t{pe} + 4;
  std::uint32_t section_count = 0, optional_size = 0, optional_magic = 0;
  if (!image.U16(coff + 2, &section_count) || !image.U16(coff + 16, &optional_size)) return false;
  std::uint64_t optional = coff + 20;
  if (!image.U16(optional, &optional_magic)) return false;
  std::uint64_t directories;
  std::uint32_t directory_count = 0;
  if (optional_magic == 0x10B) {
    directories = optional + 96;
    if (!image.U32(optional + 92, &directory_count)) return false;
  } else if (optional_magic == 0x20B) {
    directories = optional + 112;
    if (!image.U32(optional + 108, &directory_count)) return false;
  } else {
    return false;
  }
  if (directory_count < 3) return false;
  std::uint32_t resource_rva = 0, resource_size = 0;
  if (!image.U32(directories + 16, &resource_rva) || !image.U32(directories + 20, &resource_size) ||
      resource_rva == 0) {
    return false;
  }
  std::vector<Section> sections;
  std::uint64_t table = optional + optional_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    std::uint64_t at = table + 40ull * i;
    Section s{};
    if (!image.U32(at + 8, &s.virtual_size) || !image.U32(at + 12, &s.virtual_address) ||
        !image.U32(at + 16, &s.raw_size) || !image.U32(at + 20, &s.raw_offset)) {
      return false;
    }
    sections.push_back(s);
  }
  std::uint64_t base = 0;
  if (!RvaToOffset(sections, resource_rva, &base)) return false;

  // Three levels: type, name, language; the last leads to a data entry.
  std::uint64_t directory = base;
  const std::uint32_t wanted[3] = {kRtVersion, 0, 0};
  std::uint32_t offset = 0;
  for (int level = 0; level < 3; ++level) {
    if (!FindResourceEntry(image, base, directory, wanted[level], &offset)) return false;
    bool subdirectory = (offset & 0x80000000u) != 0;
    if (subdirectory != (level < 2)) return false;
    directory = base + (offset & 0x7FFFFFFFu);
  }
  std::uint32_t data_rva = 0, data_size = 0;
  if (!image.U32(directory, &data_rva) || !image.U32(directory + 4, &data_size)) return false;
  std::uint64_t data = 0;
  if (!RvaToOffset(sections, data_rva, &data) || !image.Has(data, data_size) || data_size < 6) return false;
  block->assign(image.At(data), image.At(data) + data_size);
  return true;
}

// Building a VS_VERSIONINFO: nodes of length, value length, type, key,
// padding, value, padding, children.
void Pad(std::vector<std::uint8_t>* out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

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
  Pad(out);
  std::size_t start = out->size();
  out->resize(start + 6);
  PutKey(out, key);
  Pad(out);
  out->insert(out->end(), value.begin(), value.end());
  std::uint16_t value_length = static_cast<std::uint16_t>(text ? value.size() / 2 : value.size());
  add_children(out);
  std::uint16_t length = static_cast<std::uint16_t>(out->size() - start);
  SetLe16(&(*out)[start], length);
  SetLe16(&(*out)[start + 2], value_length);
  SetLe16(&(*out)[start + 4], text ? 1 : 0);
}

struct TableString {
  std::u16string translation;
  std::u16string name;
  std::u16string value;
};

std::vector<std::uint8_t> BuildBlock(const std::vector<TableString>& strings) {
  std::vector<std::u16string> translations;
  for (const TableString& s : strings) {
    bool seen = false;
    for (const auto& t : translations) seen = seen || EqualsNoCase(t, s.translation);
    if (!seen) translations.push_back(s.translation);
  }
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
            if (!EqualsNoCase(s.translation, t)) continue;
            std::vector<std::uint8_t> value;
            PutKey(&value, s.value);
            Node(o3, s.name, value, true, none);
          }
        });
      }
    });
    Node(o, u"VarFileInfo", {}, true, [&](std::vector<std::uint8_t>* o2) {
      std::vector<std::uint8_t> pairs;
      for (const auto& t : translations) {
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

bool IsTranslation(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The block the machine's version table gives the file, if it names it.
bool TableVersionBlock(const std::u16string& windows_path, std::vector<std::uint8_t>* block) {
  std::ifstream in(SystemRoot() + "/file_versions.txt", std::ios::binary);
  if (!in) return false;
  std::vector<TableString> strings;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    if (fields.size() == 3) fields.emplace_back();
    if (fields.size() != 4 || !IsTranslation(fields[1])) continue;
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
  if (PeVersionBlock(bytes, block)) return 0;
  if (TableVersionBlock(mapped.windows, block)) return 0;
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

// A node of a block being read: bounds and the parts of its layout.
struct BlockNode {
  std::size_t start = 0, end = 0;   // the node, within the block
  std::size_t value = 0;            // where its value starts
  std::size_t value_bytes = 0;
  std::uint32_t value_length = 0;   // as stored (characters or bytes)
  std::size_t children = 0;         // where its children start
  std::u16string key;
};

bool ReadNode(const std::uint8_t* block, std::size_t limit, std::size_t start, BlockNode* node) {
  if (start + 6 > limit) return false;
  std::uint32_t length = GetLe16(block + start);
  std::uint32_t value_length = GetLe16(block + start + 2);
  std::uint32_t type = GetLe16(block + start + 4);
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
  at = (at + 3) & ~std::size_t{3};
  node->value = at;
  node->value_length = value_length;
  node->value_bytes = type == 1 ? value_length * 2u : value_length;
  if (node->value + node->value_bytes > node->end) node->value_bytes = node->value > node->end ? 0 : node->end - node->value;
  node->children = (node->value + node->value_bytes + 3) & ~std::size_t{3};
  return true;
}

}  // namespace

void SetUserDefaultLangIdForTesting(LANGID language) { g_user_language.store(language); }

}  // namespace platform

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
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
  std::memcpy(data, block.data(), size < block.size() ? size : block.size());
  platform::SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT length) {
  if (block == nullptr || sub_block == nullptr || value == nullptr || length == nullptr) {
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  platform::BlockNode node;
  if (!platform::ReadNode(bytes, platform::GetLe16(bytes), 0, &node)) {
    platform::SetLastErrorInternal(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::u16string path(sub_block);
  std::size_t at = 0;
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
  return TRUE;
}

LANGID WINAPI GetUserDefaultLangID() { return platform::g_user_language.load(); }
