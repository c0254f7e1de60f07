// The state of one running diffie-hellman-group1-sha1 key exchange (RFC
// 4253 section 8, Oakley group 2): the client's secret exponent and public
// value, and the exchange hash as it is fed.
//
// The session's handlers of KEXINIT, KEXDH_REPLY and NEWKEYS, which use it,
// are in key_exchange.cpp.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "report/ssh/wire.h"

namespace SSH {

// The client's algorithm tables, in order of preference.
extern const char* const kKexNames[1];
extern const char* const kHostKeyNames[2];
extern const char* const kCompressionNames[1];

class KexContext {
 public:
  // Draws the secret exponent from the strict generator and computes e;
  // null when random bytes or the arithmetic fail.
  static std::unique_ptr<KexContext> Create();
  ~KexContext();
  KexContext(const KexContext&) = delete;
  KexContext& operator=(const KexContext&) = delete;

  // Feeds a uint32 length and the bytes into the exchange hash.
  void HashString(const void* bytes, std::size_t length);
  // Takes the server's f, which must lie in (1, p - 1); computes K and
  // finishes H over e, f and K. False when f is out of range or a step
  // fails.
  bool Finish(const BIGNUM* f);

  const BIGNUM* e() const { return e_.get(); }
  const BIGNUM* K() const { return k_.get(); }
  const std::uint8_t* H() const { return h_; }

 private:
  KexContext() = default;
  void HashMpint(const BIGNUM* number);

  Bignum p_, x_, e_, f_, k_;
  BN_CTX* context_ = nullptr;
  EVP_MD_CTX* hash_ = nullptr;
  std::uint8_t h_[20] = {};
};

}  // namespace SSH
