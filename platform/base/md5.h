// MD5 (RFC 1321), fed in pieces, over the crypto library's digest.
//
//   platform::Md5 md5;              // ready to take bytes
//   md5.Update(data, size);
//   std::uint8_t digest[16];
//   md5.Final(digest);              // ready for a new message again
//
// The one MD5 of the tree: the installer's file hash and the foundation's
// digest both go through it. Init starts a message over; a digest that
// cannot be set up (the crypto library out of memory) throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace platform {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Init();
  void Update(const void* bytes, std::size_t length);
  // Writes the digest of the bytes since Init and starts a new message.
  void Final(std::uint8_t digest[16]);

 private:
  evp_md_ctx_st* context_;
};

}  // namespace platform
