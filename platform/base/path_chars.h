// Characters with a meaning of their own in Windows paths.
#pragma once

namespace platform {

// Windows takes both slashes as separators between the parts of a path.
constexpr bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Drive letters and the fixed prefixes of paths compare in ASCII upper case.
constexpr char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

}  // namespace platform
