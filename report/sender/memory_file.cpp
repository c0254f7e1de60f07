// The report sender's in-memory file.
#include "report/sender/memory_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Common {

void MemoryFileImpl::read(void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending() || length == 0 || position_ >= bytes_.size()) return;
  auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, bytes_.size() - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  *count = n;
}

bool MemoryFileImpl::Resize(std::uint64_t size) {
  try {
    bytes_.resize(static_cast<std::size_t>(size));
    return true;
  } catch (const std::bad_alloc&) {
    set_error(MakeFileError(0x7C4D2E9100000001, file_error::kNoMemory));
    return false;
  } catch (const std::length_error&) {
    set_error(MakeFileError(0x7C4D2E9100000002, file_error::kNoMemory));
    return false;
  }
}

void MemoryFileImpl::write(const void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  if (error_pending() || length == 0) return;
  std::uint64_t room = position_ < kMemoryFileLimit ? kMemoryFileLimit - position_ : 0;
  auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, room));
  if (n != 0) {
    const auto* from = static_cast<const std::uint8_t*>(buffer);
    if (position_ == bytes_.size()) {
      // Appending, the usual case: the bytes go in without first being
      // zero-filled.
      try {
        bytes_.insert(bytes_.end(), from, from + n);
      } catch (const std::bad_alloc&) {
        set_error(MakeFileError(0x7C4D2E9100000006, file_error::kNoMemory));
        return;
      }
    } else {
      if (position_ + n > bytes_.size() && !Resize(position_ + n)) return;
      std::memcpy(bytes_.data() + position_, from, n);
    }
    position_ += n;
    *count = n;
  }
  if (n < length) set_error(MakeFileError(0x7C4D2E9100000003, file_error::kWrite));
}

void MemoryFileImpl::set_end(std::uint64_t offset) {
  if (error_pending() || offset == bytes_.size()) return;
  if (offset > kMemoryFileLimit) {
    set_error(MakeFileError(0x7C4D2E9100000004, file_error::kWrite));
    return;
  }
  Resize(offset);
}

std::uint64_t MemoryFileImpl::MoveTo(std::int64_t base, std::int64_t distance) {
  std::int64_t target = base + distance;
  if (target < 0) {
    set_error(MakeFileError(0x7C4D2E9100000005, file_error::kSeek));
    return 0;
  }
  position_ = static_cast<std::uint64_t>(target);
  return position_;
}

std::uint64_t MemoryFileImpl::seek(std::int64_t position) { return MoveTo(0, position); }
std::uint64_t MemoryFileImpl::tell(std::int64_t distance) { return MoveTo(static_cast<std::int64_t>(position_), distance); }
std::uint64_t MemoryFileImpl::seek_end(std::int64_t distance) {
  return MoveTo(static_cast<std::int64_t>(bytes_.size()), distance);
}

std::unique_ptr<MemoryFile> NewMemoryFile() { return std::make_unique<MemoryFileImpl>(); }

}  // namespace Common
