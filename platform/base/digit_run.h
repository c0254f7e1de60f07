// The run of digits at the start of a text, read as a number with an
// overflow check.
//
//   platform::DigitRun run = platform::ReadDigitRun(std::u16string_view(u"4096;"), 0xFFFF);
//   // run.length == 4, run.value == 4096, run.overflow == false
//
// The one reader under the tree's number parsers; each keeps its own rules
// for signs, blanks and what may follow the digits, and decides whether an
// overflow fails or saturates (the value stops at the limit either way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "platform/base/hex.h"

namespace platform {

struct DigitRun {
  std::size_t length = 0;   // digits read; 0 when the text does not start with one
  std::uint64_t value = 0;  // the number, or the limit when it lies above it
  bool overflow = false;    // the number lies above the limit
};

// Digits of `radix` (2 to 36; letters of either case above 9).
template <class Char>
constexpr DigitRun ReadDigitRun(std::basic_string_view<Char> text, std::uint64_t limit = UINT64_MAX,
                                unsigned radix = 10) {
  DigitRun run;
  for (Char c : text) {
    int d = DigitValue(static_cast<char32_t>(static_cast<std::make_unsigned_t<Char>>(c)));
    if (d < 0 || static_cast<unsigned>(d) >= radix) break;
    ++run.length;
    if (run.overflow) continue;
    auto digit = static_cast<std::uint64_t>(d);
    if (digit > limit || run.value > (limit - digit) / radix) {
      run.overflow = true;
      run.value = limit;
    } else {
      run.value = run.value * radix + digit;
    }
  }
  return run;
}

}  // namespace platform
