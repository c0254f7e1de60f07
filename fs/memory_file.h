// A read/write file over bytes in memory, for tests and in-memory data.
//
//   memory_file file(std::vector<std::uint8_t>{1, 2, 3});
//   file.read_exact(buffer, 3);
//
// It follows the file disciplines exactly (sticky reads and writes,
// positioning that always runs), so callers' error paths can be tested on
// it. A capacity makes writes stop short, like a full medium; a failure
// position makes a read that reaches it fail with code 1.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "fs/i_file.h"

class memory_file : public rio_file {
 public:
  explicit memory_file(std::vector<std::uint8_t> data = {},
                       std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max());

  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override;
  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override;
  std::uint64_t seek(std::int64_t position) override;
  std::uint64_t tell(std::int64_t distance) override;
  std::uint64_t seek_end(std::int64_t distance) override;
  void set_end(std::uint64_t offset) override;

  const std::vector<std::uint8_t>& data() const { return data_; }
  void fail_reads_at(std::uint64_t position) { fail_at_ = position; }

 private:
  std::uint64_t move_to(std::int64_t base, std::int64_t distance);

  std::vector<std::uint8_t> data_;
  std::uint64_t capacity_;
  std::uint64_t position_ = 0;
  std::uint64_t fail_at_ = std::numeric_limits<std::uint64_t>::max();
};
