// Building PE images with one resource (a version resource, a manifest) for
// the tests, byte by byte from the formats' descriptions.
#include "platform/testing/pe_image.h"

#include <cstdio>

namespace platform::testing {
namespace {

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Set16(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Set32(std::string& out, std::size_t at, std::uint32_t v) {
  Set16(out, at, v & 0xFFFF);
  Set16(out, at + 2, v >> 16);
}
void Align4(std::string& out) {
  while (out.size() % 4 != 0) out += '\0';
}
void PutWide(std::string& out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, c);
  Put16(out, 0);
}

// Opens a node: returns where its header starts; the caller closes it.
std::size_t Open(std::string& out, const std::u16string& key, std::uint32_t value_length, bool text) {
  Align4(out);
  std::size_t start = out.size();
  Put16(out, 0);
  Put16(out, value_length);
  Put16(out, text ? 1 : 0);
  PutWide(out, key);
  Align4(out);
  return start;
}
void Close(std::string& out, std::size_t start) { Set16(out, start, static_cast<std::uint32_t>(out.size() - start)); }

}  // namespace

std::string VersionBlock(const std::vector<VersionTranslation>& translations, std::uint64_t file_version) {
  std::string out;
  std::size_t root = Open(out, u"VS_VERSION_INFO", 52, false);
  Put32(out, 0xFEEF04BD);
  Put32(out, 0x00010000);
  Put32(out, static_cast<std::uint32_t>(file_version >> 32));
  Put32(out, static_cast<std::uint32_t>(file_version));
  for (int i = 0; i < 9; ++i) Put32(out, 0);
  std::size_t string_info = Open(out, u"StringFileInfo", 0, true);
  for (const VersionTranslation& t : translations) {
    char key[16];
    std::snprintf(key, sizeof key, "%04x%04x", t.language, t.code_page);
    std::u16string wide_key(key, key + 8);
    std::size_t table = Open(out, wide_key, 0, true);
    for (const auto& [name, value] : t.strings) {
      std::size_t entry = Open(out, name, static_cast<std::uint32_t>(value.size() + 1), true);
      PutWide(out, value);
      Close(out, entry);
    }
    Close(out, table);
  }
  Close(out, string_info);
  std::size_t var_info = Open(out, u"VarFileInfo", 0, true);
  std::size_t var = Open(out, u"Translation", static_cast<std::uint32_t>(4 * translations.size()), false);
  for (const VersionTranslation& t : translations) {
    Put16(out, t.language);
    Put16(out, t.code_page);
  }
  Close(out, var);
  Close(out, var_info);
  Close(out, root);
  return out;
}

std::string PeWithVersion(const std::vector<VersionTranslation>& translations, std::uint64_t file_version) {
  return PeWithResource(16, 1, translations.empty() ? 0 : translations.front().language,
                        VersionBlock(translations, file_version));
}

std::string PeWithResource(std::uint32_t type, std::uint32_t name, std::uint16_t language, const std::string& block) {
  constexpr std::uint32_t kSectionRva = 0x1000;
  constexpr std::uint32_t kRawOffset = 0x200;

  // The resource section: three directory levels, a data entry, the block.
  std::string rsrc;
  auto directory = [&](std::uint32_t id, std::uint32_t target) {
    Put32(rsrc, 0);
    Put32(rsrc, 0);
    Put16(rsrc, 0);
    Put16(rsrc, 0);
    Put16(rsrc, 0);  // named entries
    Put16(rsrc, 1);  // id entries
    Put32(rsrc, id);
    Put32(rsrc, target);
  };
  directory(type, 0x80000000u | 0x18);
  directory(name, 0x80000000u | 0x30);
  directory(language, 0x48);
  Put32(rsrc, kSectionRva + 0x58);
  Put32(rsrc, static_cast<std::uint32_t>(block.size()));
  Put32(rsrc, 0);
  Put32(rsrc, 0);
  rsrc += block;

  std::string pe(kRawOffset, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  Set32(pe, 0x3C, 0x40);
  std::string headers;
  headers += std::string("PE\0\0", 4);
  Put16(headers, 0x14C);  // i386
  Put16(headers, 1);      // one section
  Put32(headers, 0);
  Put32(headers, 0);
  Put32(headers, 0);
  Put16(headers, 224);     // optional header size
  Put16(headers, 0x0102);  // executable, 32-bit
  std::string optional(224, '\0');
  Set16(optional, 0, 0x10B);
  Set32(optional, 92, 16);                 // data directories
  Set32(optional, 96 + 16, kSectionRva);   // resources
  Set32(optional, 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  headers += optional;
  std::string section(40, '\0');
  section.replace(0, 5, ".rsrc");
  Set32(section, 8, static_cast<std::uint32_t>(rsrc.size()));
  Set32(section, 12, kSectionRva);
  Set32(section, 16, static_cast<std::uint32_t>(rsrc.size()));
  Set32(section, 20, kRawOffset);
  headers += section;
  pe.replace(0x40, headers.size(), headers);
  return pe + rsrc;
}

}  // namespace platform::testing
