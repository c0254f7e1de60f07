// Small PE images with one resource, made by the tests that read one.
//
// The image is a 32-bit PE with one ".rsrc" section holding a resource
// directory of one type, one name and one language. For a version resource
// (type 16, name 1) the data is a VS_VERSIONINFO with a fixed-info record,
// one string table per translation and the translation list:
//
//   std::string pe = platform::testing::PeWithVersion({{0x0407, 1252, {{u"CompanyName", u"Beispiel"}}}});
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

struct VersionTranslation {
  std::uint16_t language;
  std::uint16_t code_page;
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// The file version of the fixed-info record: the most significant word in
// the high half (1.0.0.0 unless a test gives another).
inline constexpr std::uint64_t kDefaultFileVersion = 0x0001000000000000;

// The VS_VERSIONINFO block alone.
std::string VersionBlock(const std::vector<VersionTranslation>& translations,
                         std::uint64_t file_version = kDefaultFileVersion);
// A PE image whose version resource is that block.
std::string PeWithVersion(const std::vector<VersionTranslation>& translations,
                          std::uint64_t file_version = kDefaultFileVersion);
// A PE image with one resource: numbered type and name, one language.
std::string PeWithResource(std::uint32_t type, std::uint32_t name, std::uint16_t language, const std::string& data);

}  // namespace platform::testing
