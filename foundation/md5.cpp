// MD5 as RFC 1321 describes it.
#include "foundation/md5.h"

#include <cmath>
#include <cstring>

#include "platform/base/le.h"

namespace Common {
namespace {

// Computes the digest over 64-byte blocks. Update fills up a partly used buffer, passes further
// whole blocks straight to Block and keeps the rest; Final pads through Update and writes out the
// state. The byte count gives both the buffer's fill level (count_ % 64) and the length that goes
// into the padding. Init must come before the first Update, and again after Final, which clears
// the state.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The RFC's table T: the integer part of 2^32 * |sin(i + 1)|, which double
// precision gives exactly.
const std::uint32_t* SineTable() {
  static const auto table = [] {
    struct Table {
      std::uint32_t t[64];
    } table{};
    for (int i = 0; i < 64; ++i) {
      // For i = 0, sin(1) = 0.84147... gives 0xD76AA478.
      table.t[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
    return table;
  }();
  return table.t;
}

// `n` must be 1 to 31, as a shift by 32 is undefined; the table's shifts run from 4 to 23.
std::uint32_t Rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Md5::Init() {
  state_[0] = 0x67452301;
  state_[1] = 0xEFCDAB89;
  state_[2] = 0x98BADCFE;
  state_[3] = 0x10325476;
  count_ = 0;
  std::memset(buffer_, 0, sizeof buffer_);
}

void Md5::Block(const std::uint8_t* block) {
  const std::uint32_t* t = SineTable();
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = platform::GetLe32(block + 4 * i);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    // Each group of 16 steps uses every message word once, in a different order: the multipliers
    // 5, 3 and 7 are odd, so the index modulo 16 never repeats within a group.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    f = f + a + t[i] + m[g];
    a = d;
    d = c;
    c = b;
    b = b + Rotate(f, kShift[i]);
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Update(const void* bytes, std::size_t length) {
  // Also keeps a null pointer, such as an empty vector's data, away from memcpy.
  if (length == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::size_t used = static_cast<std::size_t>(count_ % 64);
  count_ += length;
  if (used > 0) {
    // With 60 bytes buffered and 10 arriving, 4 complete the block and the other 6 start the next
    // one.
    std::size_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(buffer_ + used, p, take);
    p += take;
    length -= take;
    if (used + take < 64) return;
    Block(buffer_);
  }
  for (; length >= 64; p += 64, length -= 64) Block(p);
  std::memcpy(buffer_, p, length);
}

void Md5::Final(std::uint8_t digest[16]) {
  // Taken before padding, because Update adds the padding to count_ too.
  std::uint64_t bits = count_ * 8;
  static const std::uint8_t kPadding[64] = {0x80};
  std::size_t used = static_cast<std::size_t>(count_ % 64);
  // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. A fill of 55 needs 1 byte; 56
  // needs 64, which is the whole padding array.
  Update(kPadding, used < 56 ? 56 - used : 120 - used);
  std::uint8_t length[8];
  platform::SetLe64(length, bits);
  Update(length, 8);
  for (int i = 0; i < 4; ++i) platform::SetLe32(digest + 4 * i, state_[i]);
  std::memset(state_, 0, sizeof state_);
  std::memset(buffer_, 0, sizeof buffer_);
  count_ = 0;
}

}  // namespace Common
