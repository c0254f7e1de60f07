// The strings of a file's version resource, in the translation that fits the user.
//
//   Common::FileVersionStrings strings;
//   if (Common::GetFileVersionStrings(u"C:\\Program Files\\x\\tool.exe", strings)) {
//     use(strings[Common::kVersionCompanyName]);
//   }
//
// The translation is the one in the user's language, else U.S. English,
// else the first the file lists.
#pragma once

#include <array>
#include <string>

namespace Common {

enum FileVersionString : int {
  kVersionComments,
  kVersionCompanyName,
  kVersionFileDescription,
  kVersionFileVersion,
  kVersionInternalName,
  kVersionLegalCopyright,
  kVersionLegalTrademarks,
  kVersionOriginalFilename,
  kVersionPrivateBuild,
  kVersionProductName,
  kVersionProductVersion,
  kVersionSpecialBuild,
};
inline constexpr int kFileVersionStringCount = 12;

using FileVersionStrings = std::array<std::u16string, kFileVersionStringCount>;

// The value names, in the order above ("Comments" ... "SpecialBuild").
const char16_t* FileVersionStringName(int index);

// True when the file has a version resource with at least one translation;
// a name the resource lacks (or holds empty) gives an empty string. On
// false the outputs are left empty.
bool GetFileVersionStrings(const char16_t* path, FileVersionStrings& out);

}  // namespace Common
