// Small PE images with a version resource, made by the tests that read one.
//
// The image is a 32-bit PE with one ".rsrc" section holding a resource
// directory of type 16 (RT_VERSION), name 1 and one language, whose data is
// a VS_VERSIONINFO with a fixed-info record, one string table per
// translation and the translation list:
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

}  // namespace platform::testing
