// Text routines of the URI scanner's actions.
#include "report/sender/uri_parser_support.h"

#include <limits>

std::int32_t UriDecimalValue(const std::string& text) {
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
  std::int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // A port or octet of many digits must not wrap into a small number.
    if (value > (kLargest - digit) / 10) return kLargest;
    value = value * 10 + digit;
  }
  return value;
}

bool IsIPV4Octet(const std::string& text) { return UriDecimalValue(text) < 256; }

std::string ToLowerAscii(const std::string& text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string ToUpperAscii(const std::string& text) {
  std::string raised(text);
  for (char& c : raised) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return raised;
}
