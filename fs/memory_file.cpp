// The in-memory file.
#include "fs/memory_file.h"

#include <algorithm>
#include <cstring>

// Serves reads and writes from a byte vector through one shared position. Reads, writes and
// set_end do nothing while an error is pending, whereas the positioning operations go through
// move_to and run regardless. A position beyond the data is allowed: a read there gives 0 bytes,
// and a write fills the gap with zeros. The capacity bounds writes and set_end, not the initial
// data.
memory_file::memory_file(std::vector<std::uint8_t> data, std::uint64_t capacity)
    : data_(std::move(data)), capacity_(capacity) {}

void memory_file::read(void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending()) return;
  // The length asked for counts, not what is stored: with a limit of 10, reading 8 bytes at 4
  // fails, while reading 6 passes this test.
  if (position_ + length > fail_at_) {
    set_error(MakeFileError(0x63E6AC5E00000001, file_error::kRead));
    return;
  }
  if (position_ >= data_.size()) return;
  auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, data_.size() - position_));
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  *count = n;
}

void memory_file::write(const void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending()) return;
  if (position_ >= capacity_) return;
  auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, capacity_ - position_));
  if (position_ + n > data_.size()) data_.resize(position_ + n);
  std::memcpy(data_.data() + position_, buffer, n);
  position_ += n;
  *count = n;
}

std::uint64_t memory_file::move_to(std::int64_t base, std::int64_t distance) {
  std::int64_t target = base + distance;
  // Refused before the position changes, so a failed move leaves it where it was.
  if (target < 0) {
    set_error(MakeFileError(0x63E6AC5E00000002, file_error::kSeek));
    return 0;
  }
  position_ = static_cast<std::uint64_t>(target);
  return position_;
}

std::uint64_t memory_file::seek(std::int64_t position) { return move_to(0, position); }

std::uint64_t memory_file::tell(std::int64_t distance) {
  return move_to(static_cast<std::int64_t>(position_), distance);
}

std::uint64_t memory_file::seek_end(std::int64_t distance) {
  return move_to(static_cast<std::int64_t>(data_.size()), distance);
}

void memory_file::set_end(std::uint64_t offset) {
  if (error_pending()) return;
  if (offset > capacity_) {
    set_error(MakeFileError(0x63E6AC5E00000003, file_error::kDiskFull));
    return;
  }
  data_.resize(offset);
  position_ = offset;
}
