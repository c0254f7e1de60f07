// Loading XML through file objects, and the memory file.
#include "fs/xml_file.h"

#include <algorithm>
#include <cstring>

// Gathers a whole file in memory before parsing it, and serves decoded Base64 bytes through the
// same file calls. Loading stops at the first read that gives no bytes, which may mean the end or
// an error, so the error is checked after parsing. A memory file keeps one position, which reads
// advance and seeks move; it can lie past the end.
bool xml_document::Load(i_file* file, int* line, int* column) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    std::uint32_t count = 0;
    file->read(buffer, sizeof buffer, &count);
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  // The tree is built from whatever arrived; a read error still fails the load.
  bool ok = LoadBytes(bytes.data(), bytes.size(), line, column);
  return ok && !file->error_pending();
}

std::unique_ptr<MemoryFile> xml_element::DecodeBase64() const {
  std::vector<std::uint8_t> bytes;
  if (!DecodeBase64Bytes(&bytes)) return nullptr;
  return std::make_unique<MemoryFile>(std::move(bytes));
}

void MemoryFile::read(void* buffer, std::uint32_t length, std::uint32_t* count) {
  *count = 0;
  // Testing the position first keeps the subtraction below from wrapping after a seek past the
  // end.
  if (error_pending() || position_ >= bytes_.size()) return;
  std::uint64_t n = std::min<std::uint64_t>(length, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  *count = static_cast<std::uint32_t>(n);
}

std::uint64_t MemoryFile::seek(std::int64_t position) {
  position_ = position < 0 ? 0 : static_cast<std::uint64_t>(position);
  return position_;
}

// Moves from the current position, so a distance of 0 only reports it.
std::uint64_t MemoryFile::tell(std::int64_t distance) {
  std::int64_t moved = static_cast<std::int64_t>(position_) + distance;
  position_ = moved < 0 ? 0 : static_cast<std::uint64_t>(moved);
  return position_;
}

std::uint64_t MemoryFile::seek_end(std::int64_t distance) {
  std::int64_t moved = static_cast<std::int64_t>(bytes_.size()) + distance;
  position_ = moved < 0 ? 0 : static_cast<std::uint64_t>(moved);
  return position_;
}
