// The block ciphers and HMACs of the SSH session over OpenSSL.
#include "report/ssh/crypto_alg.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>

namespace SSH {

const char* const kCipherNames[kCipherCount] = {"aes256-cbc",   "aes192-cbc",  "aes128-cbc",
                                                "blowfish-cbc", "cast128-cbc", "3des-cbc"};
const char* const kMacNames[kMacCount] = {"hmac-sha1", "hmac-md5", "hmac-sha1-96", "hmac-md5-96"};

namespace {

// Blowfish and CAST-128 are in OpenSSL 3's legacy provider. Both providers
// are loaded into a library context of the SSH client's own, so the rest of
// the process keeps the default context as it is; the algorithms are
// fetched once and shared (every object has its own contexts).
class SshCryptoLibrary {
 public:
  static const SshCryptoLibrary& Instance() {
    static const SshCryptoLibrary library;
    return library;
  }
  ~SshCryptoLibrary() {
    for (EVP_CIPHER* cipher : ciphers_) EVP_CIPHER_free(cipher);
    EVP_MAC_free(hmac_);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(context_);
  }
  SshCryptoLibrary(const SshCryptoLibrary&) = delete;
  SshCryptoLibrary& operator=(const SshCryptoLibrary&) = delete;

  const EVP_CIPHER* cipher(int index) const { return ciphers_[static_cast<std::size_t>(index)]; }
  EVP_MAC* hmac() const { return hmac_; }

 private:
  SshCryptoLibrary() {
    context_ = OSSL_LIB_CTX_new();
    if (context_ == nullptr) return;
    default_ = OSSL_PROVIDER_load(context_, "default");
    legacy_ = OSSL_PROVIDER_load(context_, "legacy");
    static const char* const kOpenSslNames[kCipherCount] = {"AES-256-CBC", "AES-192-CBC", "AES-128-CBC",
                                                            "BF-CBC",      "CAST5-CBC",   "DES-EDE3-CBC"};
    for (int i = 0; i < kCipherCount; ++i) {
      ciphers_[static_cast<std::size_t>(i)] = EVP_CIPHER_fetch(context_, kOpenSslNames[i], nullptr);
    }
    hmac_ = EVP_MAC_fetch(context_, "HMAC", nullptr);
  }

  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  std::array<EVP_CIPHER*, kCipherCount> ciphers_{};
  EVP_MAC* hmac_ = nullptr;
};

// CBC over one OpenSSL cipher, with one context per direction. Both carry
// their own chaining value, which OpenSSL updates on every call.
class CbcCipher : public CryptoAlg {
 public:
  CbcCipher(const EVP_CIPHER* cipher, std::size_t key_length, std::size_t block_size, bool directed_key)
      : cipher_(cipher), key_length_(key_length), block_size_(block_size), directed_key_(directed_key) {}
  ~CbcCipher() override {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
    OPENSSL_cleanse(iv_.data(), iv_.size());
  }
  CbcCipher(const CbcCipher&) = delete;
  CbcCipher& operator=(const CbcCipher&) = delete;

  std::size_t KeyLength() const override { return key_length_; }
  std::size_t BlockSize() const override { return block_size_; }

  void SetIV(const std::uint8_t* iv) override {
    std::memcpy(iv_.data(), iv, block_size_);
    // A key already in place keeps its schedule and restarts the chain.
    if (encrypt_ != nullptr) EVP_CipherInit_ex2(encrypt_, nullptr, nullptr, iv_.data(), -1, nullptr);
    if (decrypt_ != nullptr) EVP_CipherInit_ex2(decrypt_, nullptr, nullptr, iv_.data(), -1, nullptr);
  }

  void SetKey(const std::uint8_t* key, bool encrypt) override {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
    encrypt_ = nullptr;
    decrypt_ = nullptr;
    if (!directed_key_ || encrypt) encrypt_ = MakeContext(key, 1);
    if (!directed_key_ || !encrypt) decrypt_ = MakeContext(key, 0);
  }

  void Encrypt(std::uint8_t* data, std::size_t length) override { Run(encrypt_, data, length); }
  void Decrypt(std::uint8_t* data, std::size_t length) override { Run(decrypt_, data, length); }

 private:
  EVP_CIPHER_CTX* MakeContext(const std::uint8_t* key, int encrypt) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return nullptr;
    if (EVP_CipherInit_ex2(context, cipher_, key, iv_.data(), encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
      EVP_CIPHER_CTX_free(context);
      return nullptr;
    }
    return context;
  }

  void Run(EVP_CIPHER_CTX* context, std::uint8_t* data, std::size_t length) {
    int written = 0;
    if (context == nullptr || length > 0x7FFFFFFF ||
        EVP_CipherUpdate(context, data, &written, data, static_cast<int>(length)) != 1 ||
        static_cast<std::size_t>(written) != length) {
      std::memset(data, 0, length);
    }
  }

  const EVP_CIPHER* cipher_;
  const std::size_t key_length_;
  const std::size_t block_size_;
  const bool directed_key_;
  std::array<std::uint8_t, 16> iv_{};
  EVP_CIPHER_CTX* encrypt_ = nullptr;
  EVP_CIPHER_CTX* decrypt_ = nullptr;
};

class AESCrypto : public CbcCipher {
 public:
  AESCrypto(const EVP_CIPHER* cipher, std::size_t key_length) : CbcCipher(cipher, key_length, 16, true) {}
};
class AES256Crypto : public AESCrypto {
 public:
  explicit AES256Crypto(const EVP_CIPHER* cipher) : AESCrypto(cipher, 32) {}
};
class AES192Crypto : public AESCrypto {
 public:
  explicit AES192Crypto(const EVP_CIPHER* cipher) : AESCrypto(cipher, 24) {}
};
class AES128Crypto : public AESCrypto {
 public:
  explicit AES128Crypto(const EVP_CIPHER* cipher) : AESCrypto(cipher, 16) {}
};
class BlowfishCrypto : public CbcCipher {
 public:
  explicit BlowfishCrypto(const EVP_CIPHER* cipher) : CbcCipher(cipher, 16, 8, false) {}
};
class CASTCrypto : public CbcCipher {
 public:
  explicit CASTCrypto(const EVP_CIPHER* cipher) : CbcCipher(cipher, 16, 8, false) {}
};
// OpenSSL's DES-EDE3 takes the three keys as they are: no parity or weak-key
// check, which the peers rely on.
class DES3Crypto : public CbcCipher {
 public:
  explicit DES3Crypto(const EVP_CIPHER* cipher) : CbcCipher(cipher, 24, 8, false) {}
};

class HMACAlg : public MACAlg {
 public:
  HMACAlg(EVP_MAC* mac, const char* digest, std::size_t digest_length)
      : context_(EVP_MAC_CTX_new(mac)), digest_(digest), digest_length_(digest_length) {}
  ~HMACAlg() override {
    EVP_MAC_CTX_free(context_);
    OPENSSL_cleanse(key_.data(), key_.size());
  }
  HMACAlg(const HMACAlg&) = delete;
  HMACAlg& operator=(const HMACAlg&) = delete;

  bool usable() const { return context_ != nullptr; }
  std::size_t KeyLength() const override { return digest_length_; }
  std::size_t MacLength() const override { return digest_length_; }

  void SetKey(const std::uint8_t* key) override {
    std::memcpy(key_.data(), key, digest_length_);
    keyed_ = Start();
  }

  void Compute(std::uint8_t* output, std::uint32_t sequence, const std::uint8_t* data,
               std::size_t length) override {
    const std::uint8_t number[4] = {static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
                                    static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
    std::size_t written = 0;
    // A MAC that cannot be computed is all zero bytes: it never matches a
    // peer's MAC, so the packet is refused rather than taken unchecked.
    if (!keyed_ || !Start() || EVP_MAC_update(context_, number, sizeof number) != 1 ||
        EVP_MAC_update(context_, data, length) != 1 ||
        EVP_MAC_final(context_, output, &written, kMaxDigestLength) != 1 || written != digest_length_) {
      std::memset(output, 0, kMaxDigestLength);
    }
  }

 private:
  bool Start() {
    if (context_ == nullptr) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_), 0),
        OSSL_PARAM_construct_end()};
    return EVP_MAC_init(context_, key_.data(), digest_length_, params) == 1;
  }

  EVP_MAC_CTX* context_;
  const char* const digest_;
  const std::size_t digest_length_;
  std::array<std::uint8_t, kMaxDigestLength> key_{};
  bool keyed_ = false;
};

class HMAC96Alg : public HMACAlg {
 public:
  using HMACAlg::HMACAlg;
  std::size_t MacLength() const override { return 12; }
};

}  // namespace

std::unique_ptr<CryptoAlg> NewCryptoAlg(int index) {
  if (index < 0 || index >= kCipherCount) return nullptr;
  const EVP_CIPHER* cipher = SshCryptoLibrary::Instance().cipher(index);
  if (cipher == nullptr) return nullptr;
  switch (index) {
    case 0: return std::make_unique<AES256Crypto>(cipher);
    case 1: return std::make_unique<AES192Crypto>(cipher);
    case 2: return std::make_unique<AES128Crypto>(cipher);
    case 3: return std::make_unique<BlowfishCrypto>(cipher);
    case 4: return std::make_unique<CASTCrypto>(cipher);
    default: return std::make_unique<DES3Crypto>(cipher);
  }
}

std::unique_ptr<MACAlg> NewMacAlg(int index) {
  if (index < 0 || index >= kMacCount) return nullptr;
  EVP_MAC* mac = SshCryptoLibrary::Instance().hmac();
  if (mac == nullptr) return nullptr;
  std::unique_ptr<HMACAlg> made;
  switch (index) {
    case 0: made = std::make_unique<HMACAlg>(mac, "SHA1", 20); break;
    case 1: made = std::make_unique<HMACAlg>(mac, "MD5", 16); break;
    case 2: made = std::make_unique<HMAC96Alg>(mac, "SHA1", 20); break;
    default: made = std::make_unique<HMAC96Alg>(mac, "MD5", 16); break;
  }
  if (!made->usable()) return nullptr;
  return made;
}

bool MacsEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
  return CRYPTO_memcmp(a, b, length) == 0;
}

}  // namespace SSH
