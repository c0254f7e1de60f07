// The SSH session's block ciphers (CBC mode) and MACs (HMAC), one object per
// direction of one session.
//
// The key exchange makes each object by its place in the client's algorithm
// tables, loads the derived IV and key, and hands it to the session, which
// then encrypts or authenticates every packet of that direction in place:
//
//   std::unique_ptr<SSH::CryptoAlg> out = SSH::NewCryptoAlg(2);  // aes128-cbc
//   out->SetIV(iv);
//   out->SetKey(key, true);
//   out->Encrypt(packet, length);  // length: a multiple of BlockSize()
//
// Each object keeps its chaining value (or HMAC key) between calls, so
// successive Encrypt or Decrypt calls continue one CBC stream. The
// primitives are OpenSSL's; Blowfish and CAST-128 come from its legacy
// provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace SSH {

class CryptoAlg {
 public:
  virtual ~CryptoAlg() = default;
  virtual std::size_t KeyLength() const = 0;
  // Bytes per block, which is also the IV's length.
  virtual std::size_t BlockSize() const = 0;
  // Copies BlockSize() bytes into the chaining value.
  virtual void SetIV(const std::uint8_t* iv) = 0;
  // Takes KeyLength() bytes. The flag picks the direction of an AES key
  // schedule; the other ciphers serve both directions with one key.
  virtual void SetKey(const std::uint8_t* key, bool encrypt) = 0;
  // In place; the length is a multiple of BlockSize(). An object that has no
  // key for the direction asked for fills the data with zero bytes rather
  // than leave plain text where cipher text is expected.
  virtual void Encrypt(std::uint8_t* data, std::size_t length) = 0;
  virtual void Decrypt(std::uint8_t* data, std::size_t length) = 0;
};

class MACAlg {
 public:
  virtual ~MACAlg() = default;
  virtual std::size_t KeyLength() const = 0;
  // Bytes sent and compared on the wire.
  virtual std::size_t MacLength() const = 0;
  virtual void SetKey(const std::uint8_t* key) = 0;
  // The HMAC of the sequence number (big-endian) followed by the data. The
  // whole digest is written, so `output` must hold kMaxDigestLength bytes
  // even for the truncated -96 variants.
  virtual void Compute(std::uint8_t* output, std::uint32_t sequence, const std::uint8_t* data,
                       std::size_t length) = 0;
};

inline constexpr std::size_t kMaxDigestLength = 20;
inline constexpr int kCipherCount = 6;
inline constexpr int kMacCount = 4;

// Index in the client's cipher table: 0 aes256-cbc, 1 aes192-cbc,
// 2 aes128-cbc, 3 blowfish-cbc, 4 cast128-cbc, 5 3des-cbc. Null for any
// other index, and when OpenSSL cannot provide the cipher.
std::unique_ptr<CryptoAlg> NewCryptoAlg(int index);

// Index in the client's MAC table: 0 hmac-sha1, 1 hmac-md5, 2 hmac-sha1-96,
// 3 hmac-md5-96. Null for any other index, and when OpenSSL cannot provide
// the digest.
std::unique_ptr<MACAlg> NewMacAlg(int index);

// Compares two MACs in time that does not depend on where they differ.
bool MacsEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

// The names of the two tables, in their order.
extern const char* const kCipherNames[kCipherCount];
extern const char* const kMacNames[kMacCount];

}  // namespace SSH
