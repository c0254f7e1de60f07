// The pseudo-random sequence behind the bounded fuzz runs: xorshift64, so a
// seed gives the same mutants on every machine and a failure repeats.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform_testing {

class FuzzRandom {
 public:
  explicit FuzzRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // A value in [0, n); 0 when n is 0.
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

}  // namespace platform_testing
