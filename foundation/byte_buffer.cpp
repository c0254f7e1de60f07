// The growable byte buffer over the process heap.
#include "foundation/byte_buffer.h"

#include <cstring>
#include <utility>

#include "platform/win32/kernel/memory.h"

namespace Common {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { Reset(); }

void ByteBuffer::Reset() {
  if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool ByteBuffer::Append(const void* data, std::size_t length) {
  if (length > capacity_ - size_) {
    if (length > SIZE_MAX - size_) {
      Reset();
      return false;
    }
    std::size_t needed = size_ + length;
    std::size_t grown = capacity_ + capacity_ / 2;
    if (grown < capacity_ || grown < needed) grown = needed;
    auto* bigger = static_cast<std::uint8_t*>(HeapAlloc(GetProcessHeap(), 0, grown));
    if (bigger == nullptr) {
      Reset();
      return false;
    }
    if (size_ != 0) std::memcpy(bigger, data_, size_);
    if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
    data_ = bigger;
    capacity_ = grown;
  }
  if (length != 0) {
    if (data != nullptr) {
      std::memcpy(data_ + size_, data, length);
    } else {
      std::memset(data_ + size_, 0, length);
    }
  }
  size_ += length;
  return true;
}

}  // namespace Common
