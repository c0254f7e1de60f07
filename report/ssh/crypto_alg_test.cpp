// Known-answer tests of the SSH ciphers and MACs, from the published vectors.
#include "report/ssh/crypto_alg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/test_bytes.h"

namespace {

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return platform::testing::HexDump(bytes.data(), bytes.size()); }

struct CipherVector {
  const char* name;
  int index;
  std::size_t key_length;
  std::size_t block_size;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
  // Vectors published for ECB are checked by restarting the chain from a
  // zero IV before each block.
  bool per_block;
};

const char kAesPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kAesIv[] = "000102030405060708090a0b0c0d0e0f";

const CipherVector kCipherVectors[] = {
    // NIST SP 800-38A, F.2.5, F.2.3 and F.2.1.
    {"aes256-cbc", 0, 32, 16, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kAesIv, kAesPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     false},
    {"aes192-cbc", 1, 24, 16, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kAesIv, kAesPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
     false},
    {"aes128-cbc", 2, 16, 16, "2b7e151628aed2a6abf7158809cf4f3c", kAesIv, kAesPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     false},
    // The published Blowfish CBC vector ("7654321 Now is the time for ").
    {"blowfish-cbc", 3, 16, 8, "0123456789abcdeff0e1d2c3b4a59687", "fedcba9876543210",
     "37363534333231204e6f77206973207468652074696d6520666f722000000000",
     "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc", false},
    // RFC 2144, B.1, the 128-bit key.
    {"cast128-cbc", 4, 16, 8, "0123456712345678234567893456789a", "0000000000000000", "0123456789abcdef",
     "238b4fe5847e44b2", true},
    // NIST SP 800-67, the TDEA example ("The qufck brown fox jump").
    {"3des-cbc", 5, 24, 8, "0123456789abcdef23456789abcdef01456789abcdef0123", "0000000000000000",
     "5468652071756663" "6b2062726f776e20" "666f78206a756d70",
     "a826fd8ce53b855f" "cce21c8112256fe6" "68d5c05dd9b6b900", true},
};

std::vector<std::uint8_t> RunCipher(const CipherVector& v, bool encrypt, std::vector<std::uint8_t> data) {
  std::unique_ptr<SSH::CryptoAlg> alg = SSH::NewCryptoAlg(v.index);
  EXPECT_NE(alg, nullptr);
  if (!alg) return {};
  std::vector<std::uint8_t> iv = FromHex(v.iv);
  std::vector<std::uint8_t> key = FromHex(v.key);
  alg->SetIV(iv.data());
  alg->SetKey(key.data(), encrypt);
  std::size_t step = v.per_block ? v.block_size : data.size();
  for (std::size_t at = 0; at < data.size(); at += step) {
    if (v.per_block) alg->SetIV(iv.data());
    if (encrypt) {
      alg->Encrypt(data.data() + at, step);
    } else {
      alg->Decrypt(data.data() + at, step);
    }
  }
  return data;
}

TEST(SshCipherTest, PublishedVectorsEncryptAndDecrypt) {
  for (const CipherVector& v : kCipherVectors) {
    SCOPED_TRACE(v.name);
    std::unique_ptr<SSH::CryptoAlg> alg = SSH::NewCryptoAlg(v.index);
    ASSERT_NE(alg, nullptr);
    EXPECT_EQ(alg->KeyLength(), v.key_length);
    EXPECT_EQ(alg->BlockSize(), v.block_size);
    EXPECT_STREQ(SSH::kCipherNames[v.index], v.name);
    EXPECT_EQ(Hex(RunCipher(v, true, FromHex(v.plain))), v.cipher);
    EXPECT_EQ(Hex(RunCipher(v, false, FromHex(v.cipher))), v.plain);
  }
}

// The session encrypts a packet's first block alone and then the rest; the
// chaining value must carry over between the calls.
TEST(SshCipherTest, SplitCallsGiveTheBytesOfOneCall) {
  for (int index = 0; index < SSH::kCipherCount; ++index) {
    SCOPED_TRACE(SSH::kCipherNames[index]);
    std::string pattern = platform::testing::Pattern(256, static_cast<std::uint32_t>(index) + 1);
    std::vector<std::uint8_t> key(pattern.begin(), pattern.begin() + 32);
    std::vector<std::uint8_t> iv(pattern.begin() + 32, pattern.begin() + 48);
    std::vector<std::uint8_t> whole(pattern.begin() + 64, pattern.end());
    std::vector<std::uint8_t> split = whole;
    std::vector<std::uint8_t> plain = whole;

    std::unique_ptr<SSH::CryptoAlg> one = SSH::NewCryptoAlg(index);
    std::unique_ptr<SSH::CryptoAlg> two = SSH::NewCryptoAlg(index);
    ASSERT_TRUE(one && two);
    for (auto* alg : {one.get(), two.get()}) {
      alg->SetIV(iv.data());
      alg->SetKey(key.data(), true);
    }
    one->Encrypt(whole.data(), whole.size());
    std::size_t block = two->BlockSize();
    two->Encrypt(split.data(), block);
    two->Encrypt(split.data() + block, split.size() - block);
    EXPECT_EQ(Hex(split), Hex(whole));
    EXPECT_NE(Hex(whole), Hex(plain));

    std::unique_ptr<SSH::CryptoAlg> back = SSH::NewCryptoAlg(index);
    back->SetIV(iv.data());
    back->SetKey(key.data(), false);
    back->Decrypt(split.data(), block);
    back->Decrypt(split.data() + block, split.size() - block);
    EXPECT_EQ(Hex(split), Hex(plain));
  }
}

// DES ignores the low bit of each key byte, its parity bit: a key whose
// parity is wrong in every byte is taken as it is and encrypts alike.
TEST(SshCipherTest, TripleDesTakesKeysWithWrongParity) {
  const CipherVector& v = kCipherVectors[5];
  std::vector<std::uint8_t> key = FromHex(v.key);
  for (std::uint8_t& byte : key) byte ^= 1;
  std::unique_ptr<SSH::CryptoAlg> alg = SSH::NewCryptoAlg(5);
  std::vector<std::uint8_t> iv(8, 0);
  std::vector<std::uint8_t> data = FromHex(v.plain);
  alg->SetIV(iv.data());
  alg->SetKey(key.data(), true);
  alg->Encrypt(data.data(), 8);
  EXPECT_EQ(Hex(data).substr(0, 16), std::string(v.cipher).substr(0, 16));
}

// An AES object keyed for decryption cannot encrypt; it leaves zero bytes,
// never the plain text.
TEST(SshCipherTest, AesKeyedForOneDirectionDoesNotPassPlainTextInTheOther) {
  std::unique_ptr<SSH::CryptoAlg> alg = SSH::NewCryptoAlg(2);
  std::vector<std::uint8_t> key(16, 7), iv(16, 1), data(32, 0x55);
  alg->SetIV(iv.data());
  alg->SetKey(key.data(), false);
  alg->Encrypt(data.data(), data.size());
  EXPECT_EQ(Hex(data), std::string(64, '0'));
}

TEST(SshCipherTest, IndexesOutsideTheTablesGiveNoObject) {
  EXPECT_EQ(SSH::NewCryptoAlg(-1), nullptr);
  EXPECT_EQ(SSH::NewCryptoAlg(SSH::kCipherCount), nullptr);
  EXPECT_EQ(SSH::NewMacAlg(-1), nullptr);
  EXPECT_EQ(SSH::NewMacAlg(SSH::kMacCount), nullptr);
}

struct MacVector {
  const char* name;
  std::string key;
  std::string message;  // its first four bytes are given as the sequence number
  const char* sha1;
  const char* md5;
};

// RFC 2202: test cases 1, 2, 3 and 5. The session's MAC is the HMAC of the
// sequence number followed by the data, so each message's first four bytes
// go in as the sequence number. A key shorter than the MAC's key length is
// padded with zero bytes, which HMAC does itself for short keys.
const MacVector kMacVectors[] = {
    {"case 1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
     "9294727a3638bb1c13f48ef8158bfc9d"},
    {"case 2", std::string("Jefe") + std::string(16, '\0'), "what do ya want for nothing?",
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "750c783e6ab0b503eaa86e310a5db738"},
    {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
     "56be34521d144c88dbb8c733f0e8b3f6"},
    {"case 5", std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04",
     "56461ef2342edc00f9bab995690efd4c"},
};

std::string ComputeMac(int index, const MacVector& v, std::size_t* mac_length) {
  std::unique_ptr<SSH::MACAlg> mac = SSH::NewMacAlg(index);
  EXPECT_NE(mac, nullptr);
  if (!mac) return {};
  *mac_length = mac->MacLength();
  mac->SetKey(reinterpret_cast<const std::uint8_t*>(v.key.data()));
  const auto* m = reinterpret_cast<const std::uint8_t*>(v.message.data());
  std::uint32_t sequence = (std::uint32_t{m[0]} << 24) | (std::uint32_t{m[1]} << 16) | (std::uint32_t{m[2]} << 8) | m[3];
  std::uint8_t out[SSH::kMaxDigestLength] = {};
  // Twice: each call starts again from the key.
  mac->Compute(out, sequence ^ 1, m + 4, v.message.size() - 4);
  mac->Compute(out, sequence, m + 4, v.message.size() - 4);
  return platform::testing::HexDump(out, mac->KeyLength());
}

TEST(SshMacTest, PublishedVectorsForEveryMac) {
  struct Row {
    int index;
    const char* name;
    std::size_t key_length;
    std::size_t mac_length;
    bool sha1;
  };
  const Row rows[] = {{0, "hmac-sha1", 20, 20, true},
                      {1, "hmac-md5", 16, 16, false},
                      {2, "hmac-sha1-96", 20, 12, true},
                      {3, "hmac-md5-96", 16, 12, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(SSH::kMacNames[row.index], row.name);
    EXPECT_EQ(SSH::NewMacAlg(row.index)->KeyLength(), row.key_length);
    for (const MacVector& v : kMacVectors) {
      SCOPED_TRACE(v.name);
      std::size_t mac_length = 0;
      std::string digest = ComputeMac(row.index, v, &mac_length);
      EXPECT_EQ(mac_length, row.mac_length);
      // The -96 variants send the first 12 bytes of the same digest.
      EXPECT_EQ(digest, row.sha1 ? v.sha1 : v.md5);
    }
  }
}

TEST(SshMacTest, MacsEqualRefusesAnyFlippedByte) {
  std::uint8_t a[20], b[20];
  for (int i = 0; i < 20; ++i) a[i] = b[i] = static_cast<std::uint8_t>(i * 13);
  EXPECT_TRUE(SSH::MacsEqual(a, b, 20));
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    b[i] ^= 0x80;
    EXPECT_FALSE(SSH::MacsEqual(a, b, 20));
    b[i] ^= 0x80;
  }
}

}  // namespace
