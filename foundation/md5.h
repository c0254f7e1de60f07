// The MD5 message digest (RFC 1321), fed in pieces.
//
//   Common::Md5 md5;
//   md5.Init();
//   md5.Update(data, size);
//   std::uint8_t digest[16];
//   md5.Final(digest);  // also clears the state
#pragma once

#include <cstddef>
#include <cstdint>

namespace Common {

class Md5 {
 public:
  void Init();
  void Update(const void* bytes, std::size_t length);
  void Final(std::uint8_t digest[16]);

 private:
  void Block(const std::uint8_t* block);

  std::uint32_t state_[4] = {};
  std::uint64_t count_ = 0;  // bytes fed so far
  std::uint8_t buffer_[64] = {};
};

}  // namespace Common
