// Looks up StringFileInfo entries of a version resource via the Unicode layer.
#include "foundation/file_version_strings.h"

#include <cstdio>

#include "foundation/unicode_layer.h"
#include "platform/base/le.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Reads a file's version resource into memory, picks one of its translations and queries twelve
// named strings under it. The order of this table must match the FileVersionString enum, since the
// same index selects the name here and the slot in the output. The size query comes first because
// it supplies the buffer size and the handle for the load. The strings are copied out, so the
// resource block can be freed on return.
constexpr const char16_t* kNames[kFileVersionStringCount] = {
    u"Comments",         u"CompanyName",     u"FileDescription", u"FileVersion",
    u"InternalName",     u"LegalCopyright",  u"LegalTrademarks", u"OriginalFilename",
    u"PrivateBuild",     u"ProductName",     u"ProductVersion",  u"SpecialBuild"};

constexpr std::size_t kMaxQuery = 260;

// Asked once per process; a later change of the user's language is not noticed.
LANGID UserLanguage() {
  static const LANGID language = GetUserDefaultLangID();
  return language;
}

// Frees the block however the function leaves.
class GlobalBlock {
 public:
  explicit GlobalBlock(SIZE_T size) : memory_(GlobalAlloc(GMEM_ZEROINIT, size)) {}
  ~GlobalBlock() {
    if (memory_ != nullptr) GlobalFree(memory_);
  }
  // A copy would free the same block a second time.
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  void* get() const { return memory_; }

 private:
  HGLOBAL memory_;
};

}  // namespace

const char16_t* FileVersionStringName(int index) {
  return index >= 0 && index < kFileVersionStringCount ? kNames[index] : nullptr;
}

bool GetFileVersionStrings(const char16_t* path, FileVersionStrings& out) {
  // Cleared before the first early return, so that a failed lookup leaves no strings of an earlier
  // file.
  for (auto& s : out) s.clear();
  Windows::LayerNT* layer = Windows::GetLayer();
  DWORD handle = 0;
  DWORD size = layer->GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  GlobalBlock block(size);
  if (block.get() == nullptr || !layer->GetFileVersionInfoW(path, handle, size, block.get())) return false;

  void* pairs = nullptr;
  UINT pairs_size = 0;
  // A translation entry takes four bytes: a little-endian language word, then a code page word.
  // Fewer bytes hold no entry.
  if (!layer->VerQueryValueW(block.get(), u"\\VarFileInfo\\Translation", &pairs, &pairs_size) || pairs == nullptr ||
      pairs_size < 4) {
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(pairs);
  std::size_t count = pairs_size / 4;
  std::size_t chosen = 0;
  bool found = false;
  for (std::size_t i = 0; i < count && !found; ++i) {
    if (platform::GetLe16(bytes + 4 * i) == UserLanguage()) chosen = i, found = true;
  }
  // Runs only when the user's language was not listed. If this finds nothing either, chosen is
  // still 0, the first entry.
  for (std::size_t i = 0; i < count && !found; ++i) {
    if (platform::GetLe16(bytes + 4 * i) == 1033) chosen = i, found = true;
  }
  unsigned language = platform::GetLe16(bytes + 4 * chosen);
  unsigned code_page = platform::GetLe16(bytes + 4 * chosen + 2);

  for (int i = 0; i < kFileVersionStringCount; ++i) {
    char prefix[32];
    // Language 0x0409 with code page 1200 gives "\StringFileInfo\040904b0\". That is 25
    // characters, so prefix has room for the terminator.
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", language, code_page);
    std::u16string query;
    for (const char* p = prefix; *p != '\0'; ++p) query.push_back(static_cast<unsigned char>(*p));
    query += kNames[i];
    if (query.size() > kMaxQuery - 1) query.resize(kMaxQuery - 1);
    void* value = nullptr;
    UINT length = 0;
    if (layer->VerQueryValueW(block.get(), query.c_str(), &value, &length) && value != nullptr && length > 0) {
      const auto* text = static_cast<const std::uint8_t*>(value);
      std::u16string s;
      // The length of a string value counts 16-bit units, not bytes, hence the step of two.
      for (UINT k = 0; k < length; ++k) {
        char16_t c = static_cast<char16_t>(platform::GetLe16(text + 2 * k));
        if (c == 0) break;
        s.push_back(c);
      }
      out[static_cast<std::size_t>(i)] = std::move(s);
    }
  }
  return true;
}

}  // namespace Common
