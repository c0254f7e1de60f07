// An i_file that reads from a memory block the caller keeps alive.
//
// The block is not copied; each read takes what it can from the current
// position on and moves past it. Use it to pass bytes already in memory (a
// packet from another process, say) to code that wants an i_file, such as
// xml_document::Load.
//
//   buf_ifile file(block, size);
//   xml_document doc;
//   doc.Load(&file, &line, &column);
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/i_file.h"

class buf_ifile : public si_file {
 public:
  // A null block reads as empty.
  buf_ifile(const void* block, std::size_t size);

  // 0 bytes at the end or with an error pending.
  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override;
  void rewind() override { position_ = 0; }
  std::uint64_t size() override { return size_; }

 private:
  const std::uint8_t* block_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};
