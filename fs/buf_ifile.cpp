// The input file over a caller's byte block.
#include "fs/buf_ifile.h"

#include <algorithm>
#include <cstring>

// Serves reads from a borrowed memory block: the constructor fixes the block and its size, and
// read copies from `position_` on and advances it.
buf_ifile::buf_ifile(const void* block, std::size_t size)
    : block_(static_cast<const std::uint8_t*>(block)), size_(block == nullptr ? 0 : size) {}

void buf_ifile::read(void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending() || position_ >= size_) return;
  // The check above keeps this subtraction from wrapping. With 10 bytes and position 8, a request
  // for 4 gets 2.
  std::uint64_t n = std::min<std::uint64_t>(length, size_ - position_);
  std::memcpy(buffer, block_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  *count = static_cast<std::uint32_t>(n);
}
