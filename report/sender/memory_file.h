// The report sender's in-memory file: a random-access file of the
// file-system model whose bytes live in one growable buffer of at most
// 1 GiB. The report archive is written on it and the uploaders read it.
//
//   std::unique_ptr<Common::MemoryFile> file = Common::NewMemoryFile();
//   WriteExact(file.get(), bytes, n);
//   file->seek(0);
//   file->read(buffer, sizeof buffer, &count);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fs/i_file.h"

namespace Common {

// The most a memory file holds.
inline constexpr std::uint64_t kMemoryFileLimit = 0x40000000;

class MemoryFile : public rio_file {
 public:
  // The first byte, or null when the file is empty.
  virtual const std::uint8_t* data() = 0;
};

class MemoryFileImpl : public MemoryFile {
 public:
  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override;
  // A write that would pass 1 GiB writes what fits and then fails with
  // code 3: an archive cut at the limit is of no use to anyone.
  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override;
  void set_end(std::uint64_t offset) override;
  std::uint64_t seek(std::int64_t position) override;
  std::uint64_t tell(std::int64_t distance) override;
  std::uint64_t seek_end(std::int64_t distance) override;
  std::uint64_t size() override { return bytes_.size(); }
  const std::uint8_t* data() override { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::uint64_t MoveTo(std::int64_t base, std::int64_t distance);
  // Grows the buffer with zero bytes; false (code 6 stored) when memory
  // runs out.
  bool Resize(std::uint64_t size);

  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

std::unique_ptr<MemoryFile> NewMemoryFile();

}  // namespace Common
