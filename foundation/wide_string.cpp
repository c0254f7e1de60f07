// Wide-string helpers for formatter arguments.
#include "foundation/wide_string.h"

#include <cstdio>

namespace Common {

std::u16string CopyWideString(std::u16string text) {
  std::u16string copy(text);
  text.clear();
  text.shrink_to_fit();
  return copy;
}

std::u16string WidenString(std::string text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  text.clear();
  text.shrink_to_fit();
  return wide;
}

std::u16string WideStringFromText(const char16_t* text) { return text == nullptr ? std::u16string() : text; }

std::u16string UIntToText(std::uint32_t value) {
  char narrow[16];
  std::snprintf(narrow, sizeof narrow, "%u", static_cast<unsigned>(value));
  return WidenString(narrow);
}

std::string NarrowLowBytes(const std::u16string& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t c : text) narrow.push_back(static_cast<char>(c & 0xFF));
  return narrow;
}

std::u16string TrimSpaces(const std::u16string& text) {
  std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

}  // namespace Common
