// Translation between the compact flags a row object's interface offers and
// the bits its Attributes column stores, through a table of pairs:
//
//   constexpr FlagBit<std::uint32_t> kBits[] = {{IMsiFile::kHidden, 0x2}, ...};
//   std::uint32_t flags = FlagsOfBits(kBits, column_bits);
#pragma once

#include <cstddef>

namespace Msi {

template <class T>
struct FlagBit {
  T flag;
  T bit;
};

template <class T, std::size_t N>
constexpr T FlagsOfBits(const FlagBit<T> (&table)[N], T bits) {
  T flags = 0;
  for (const FlagBit<T>& pair : table) {
    if ((bits & pair.bit) != 0) flags |= pair.flag;
  }
  return flags;
}

template <class T, std::size_t N>
constexpr T BitsOfFlags(const FlagBit<T> (&table)[N], T flags) {
  T bits = 0;
  for (const FlagBit<T>& pair : table) {
    if ((flags & pair.flag) != 0) bits |= pair.bit;
  }
  return bits;
}

}  // namespace Msi
