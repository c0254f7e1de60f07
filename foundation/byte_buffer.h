// A growable byte buffer on the process heap, for the writers of byte formats
// (the serialised error chain).
//
// Growth is by half of the capacity, at least to what is needed. When memory
// runs out the buffer is emptied and Append answers false, so a writer that
// stops at the first failure hands back what it has, never a torn record
// with bytes missing from its middle.
//
//   Common::ByteBuffer out;
//   if (!out.Append(&version, 1)) return out;   // empty now
#pragma once

#include <cstddef>
#include <cstdint>

namespace Common {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Appends `length` bytes from `data`, or zero bytes when `data` is null.
  bool Append(const void* data, std::size_t length);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void Reset();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace Common
