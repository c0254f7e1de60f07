// Keys of row objects whose table has several primary-key columns: 32
// upper-case hexadecimal digits of the MD5 digest of the key columns in key
// order, texts as their UTF-16LE code units followed by one zero code unit,
// integers as their four little-endian bytes.
//
//   Msi::DigestKey({Msi::DigestPart::Text(u"Dialog1"), Msi::DigestPart::Text(u"Next")});
//
// The separator keeps ("AB", "C") and ("A", "BC") apart. The keys live in
// memory only: no table holds them, so such objects are found in their
// identity map and never by a database lookup.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Msi {

struct DigestPart {
  static DigestPart Text(std::u16string text) { return DigestPart{false, std::move(text), 0}; }
  static DigestPart Integer(std::int32_t value) { return DigestPart{true, {}, value}; }

  bool is_integer;
  std::u16string text;
  std::int32_t integer;
};

std::u16string DigestKey(const std::vector<DigestPart>& parts);

}  // namespace Msi
