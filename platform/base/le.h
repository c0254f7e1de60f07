// Little-endian reading and writing of fixed-width integers.
//
// Every file and wire format of the system is little-endian and byte-exact;
// its readers and writers go through these helpers instead of casting
// structures over buffers.
//
//   std::vector<std::uint8_t> out;
//   platform::PutLe32(&out, 0x04034B50);
//   std::uint32_t sig = platform::GetLe32(out.data());
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

inline std::uint16_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(GetLe32(p)) | (static_cast<std::uint64_t>(GetLe32(p + 4)) << 32);
}

inline void SetLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void SetLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void SetLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void PutLe16(std::vector<std::uint8_t>* out, std::uint16_t v) {
  std::size_t at = out->size();
  out->resize(at + 2);
  SetLe16(out->data() + at, v);
}
inline void PutLe32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  std::size_t at = out->size();
  out->resize(at + 4);
  SetLe32(out->data() + at, v);
}
inline void PutLe64(std::vector<std::uint8_t>* out, std::uint64_t v) {
  std::size_t at = out->size();
  out->resize(at + 8);
  SetLe64(out->data() + at, v);
}

// A bounds-checked cursor over received or stored bytes: every read checks
// what is left first and reports failure instead of reading past the end.
class LeReader {
 public:
  LeReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t remaining() const { return size_ - pos_; }
  std::size_t position() const { return pos_; }
  bool ok() const { return ok_; }

  bool Read16(std::uint16_t* v) { return Take(2) ? (*v = GetLe16(data_ + pos_ - 2), true) : false; }
  bool Read32(std::uint32_t* v) { return Take(4) ? (*v = GetLe32(data_ + pos_ - 4), true) : false; }
  bool Read64(std::uint64_t* v) { return Take(8) ? (*v = GetLe64(data_ + pos_ - 8), true) : false; }
  // Points *p at the next n bytes and steps over them.
  bool ReadBytes(std::size_t n, const std::uint8_t** p) {
    if (!Take(n)) return false;
    *p = data_ + pos_ - n;
    return true;
  }
  bool Skip(std::size_t n) { return Take(n); }

 private:
  bool Take(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace platform
