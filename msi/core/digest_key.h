// The identity-map key of a row whose table has a multi-column primary key:
// MD5 over the key columns, in key order, printed as 32 upper-case hex
// digits. A text column contributes its UTF-16LE units and a zero unit, an
// integer column its 4 bytes, little-endian.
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
