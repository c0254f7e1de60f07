// Blowfish CFB-64 obfuscation with the constants of the secret setting.
#include "runtime/blowfish_obscurer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>

#include "foundation/base64.h"
#include "foundation/error.h"
#include "platform/base/hex.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/security/secret_setting.h"

namespace {

constexpr Common::LineTag kTagSettingUnreadable = 0x4B0F1D2600000001;
constexpr Common::LineTag kTagSettingMalformed = 0x4B0F1D2600000002;
constexpr Common::LineTag kTagNoCipher = 0x4B0F1D2600000003;
constexpr Common::LineTag kTagCipherFailed = 0x4B0F1D2600000004;

constexpr const char* kSettingName = "obfuscation";
constexpr std::size_t kKeyDigits = 16;
constexpr std::size_t kVectorBytes = 8;
constexpr std::size_t kMarkerDigits = 11;

// The texts name the setting, never its content.
constexpr const char* kTextSettingUnreadable = "The obfuscation setting cannot be read.";
constexpr const char* kTextSettingMalformed = "The obfuscation setting is malformed.";
constexpr const char* kTextNoCipher = "The Blowfish cipher of the crypto library is not available.";
constexpr const char* kTextCipherFailed = "The Blowfish cipher failed.";

[[noreturn]] void Raise(Common::LineTag tag, const char* text) {
  throw Common::Error(tag, Serialization::kErrorObfuscationUnavailable, text);
}

bool IsHexDigits(const std::string& text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (platform::HexDigitValue(static_cast<unsigned char>(c)) < 0) return false;
  }
  return true;
}

// Blowfish lives in OpenSSL 3's legacy provider. It is loaded into a library
// context of our own, so the rest of the process keeps the default one
// untouched; the cipher is fetched once and shared by all threads (each
// operation has its own cipher context).
class BlowfishCipher {
 public:
  static const BlowfishCipher& Instance() {
    static const BlowfishCipher cipher;
    return cipher;
  }
  ~BlowfishCipher() {
    EVP_CIPHER_free(cipher_);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    OSSL_LIB_CTX_free(context_);
  }
  BlowfishCipher(const BlowfishCipher&) = delete;
  BlowfishCipher& operator=(const BlowfishCipher&) = delete;

  const EVP_CIPHER* cipher() const { return cipher_; }

 private:
  BlowfishCipher() {
    context_ = OSSL_LIB_CTX_new();
    if (context_ == nullptr) return;
    legacy_ = OSSL_PROVIDER_load(context_, "legacy");
    if (legacy_ == nullptr) return;
    cipher_ = EVP_CIPHER_fetch(context_, "BF-CFB", nullptr);
  }

  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
};

struct CipherContext {
  CipherContext() : context(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
  EVP_CIPHER_CTX* context;
};

}  // namespace

struct BlowfishObscurer::Constants {
  // The key's 16 characters and their terminating zero.
  unsigned char key[kKeyDigits + 1] = {};
  unsigned char vector[kVectorBytes] = {};
  std::u16string marker;

  Constants() = default;
  Constants(const Constants&) = delete;
  Constants& operator=(const Constants&) = delete;
  ~Constants() {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(vector, sizeof vector);
  }
};

std::unique_ptr<Serialization::Obscurer> BlowfishObscurer::Create() { return std::make_unique<BlowfishObscurer>(); }

void BlowfishObscurer::ReadConstants(Constants* constants) {
  std::string setting;
  DWORD error = platform::ReadSecretSetting(kSettingName, &setting);
  if (error != ERROR_SUCCESS) {
    Common::Error raised(kTagSettingUnreadable, Serialization::kErrorObfuscationUnavailable, kTextSettingUnreadable);
    raised.AddWin32Cause(static_cast<std::int32_t>(error));
    throw raised;
  }
  std::string key, vector, marker;
  bool malformed = false;
  std::size_t start = 0;
  while (start < setting.size() && !malformed) {
    std::size_t end = setting.find('\n', start);
    if (end == std::string::npos) end = setting.size();
    std::string line = setting.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::size_t equals = line.find('=');
    std::string name = line.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    std::string* place = name == "key" ? &key : name == "iv" ? &vector : name == "marker" ? &marker : nullptr;
    if (equals == std::string::npos || place == nullptr || !place->empty()) malformed = true;
    else *place = value;
    OPENSSL_cleanse(line.data(), line.size());
    OPENSSL_cleanse(value.data(), value.size());
  }
  OPENSSL_cleanse(setting.data(), setting.size());
  malformed = malformed || !IsHexDigits(key, kKeyDigits) || !IsHexDigits(vector, kVectorBytes) ||
              !IsHexDigits(marker, kMarkerDigits);
  if (!malformed) {
    std::memcpy(constants->key, key.data(), kKeyDigits);
    std::memcpy(constants->vector, vector.data(), kVectorBytes);
    constants->marker.assign(marker.begin(), marker.end());
  }
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(vector.data(), vector.size());
  if (malformed) Raise(kTagSettingMalformed, kTextSettingMalformed);
}

std::vector<std::uint8_t> BlowfishObscurer::Crypt(const Constants& constants, const std::uint8_t* bytes,
                                                  std::size_t count, bool encrypt) {
  if (count == 0) return {};
  const EVP_CIPHER* cipher = BlowfishCipher::Instance().cipher();
  if (cipher == nullptr) Raise(kTagNoCipher, kTextNoCipher);
  CipherContext context;
  int direction = encrypt ? 1 : 0;
  // The key length is set between two initialisations: Blowfish takes 17
  // bytes here, not its default of 16.
  bool ok = context.context != nullptr &&
            EVP_CipherInit_ex2(context.context, cipher, nullptr, nullptr, direction, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(context.context, static_cast<int>(sizeof constants.key)) == 1 &&
            EVP_CipherInit_ex2(context.context, nullptr, constants.key, constants.vector, direction, nullptr) == 1;
  std::vector<std::uint8_t> out(count);
  std::size_t done = 0;
  // EVP_CipherUpdate counts in int; feed huge blocks in pieces.
  constexpr std::size_t kPiece = 1u << 30;
  while (ok && done < count) {
    std::size_t piece = count - done < kPiece ? count - done : kPiece;
    int written = 0;
    ok = EVP_CipherUpdate(context.context, out.data() + done, &written, bytes + done, static_cast<int>(piece)) == 1 &&
         static_cast<std::size_t>(written) == piece;
    done += piece;
  }
  if (!ok) Raise(kTagCipherFailed, kTextCipherFailed);
  return out;
}

std::u16string BlowfishObscurer::ObscureTextImpl(const std::u16string& text) {
  Constants constants;
  ReadConstants(&constants);
  std::u16string marked = constants.marker + text;
  std::vector<std::uint8_t> plain(marked.size() * 2);
  for (std::size_t i = 0; i < marked.size(); ++i) {
    plain[2 * i] = static_cast<std::uint8_t>(marked[i] & 0xFF);
    plain[2 * i + 1] = static_cast<std::uint8_t>(marked[i] >> 8);
  }
  std::vector<std::uint8_t> secret = Crypt(constants, plain.data(), plain.size(), true);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (secret.empty()) return {};
  std::string encoded(Common::Base64EncodedLength(secret.size()), '\0');
  Common::Base64Encode(encoded.data(), secret.data(), secret.data() + secret.size());
  return std::u16string(encoded.begin(), encoded.end());
}

std::u16string BlowfishObscurer::DeobscureTextImpl(const std::u16string& text) {
  if (text.empty()) return {};
  // Units above 127 are no Base64 and fail the decode, rather than being cut
  // to a low byte that might happen to be a Base64 letter.
  std::vector<std::uint8_t> secret(Common::Base64DecodedCapacity(text.size()));
  if (secret.empty()) return {};
  std::uint8_t* end = Base64DecodeText(secret.data(), text.data(), text.data() + text.size());
  if (end == nullptr || end == secret.data()) return {};
  secret.resize(static_cast<std::size_t>(end - secret.data()));
  Constants constants;
  ReadConstants(&constants);
  std::vector<std::uint8_t> plain = Crypt(constants, secret.data(), secret.size(), false);
  if (plain.empty() || plain.size() % 2 != 0) return {};
  std::size_t units = plain.size() / 2;
  std::u16string result;
  if (units >= kMarkerDigits + 1) {
    result.reserve(units - kMarkerDigits);
    for (std::size_t i = kMarkerDigits; i < units; ++i) {
      result.push_back(static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8)));
    }
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return result;
}

std::u16string BlowfishObscurer::ObscureText(const std::u16string& text) const { return ObscureTextImpl(text); }

std::u16string BlowfishObscurer::DeobscureText(const std::u16string& text) const { return DeobscureTextImpl(text); }

std::vector<std::uint8_t> BlowfishObscurer::ObscureData(const std::vector<std::uint8_t>& data) const {
  if (data.empty()) return {};
  Constants constants;
  ReadConstants(&constants);
  return Crypt(constants, data.data(), data.size(), true);
}

std::vector<std::uint8_t> BlowfishObscurer::DeobscureData(const std::vector<std::uint8_t>& data) const {
  if (data.empty()) return {};
  Constants constants;
  ReadConstants(&constants);
  return Crypt(constants, data.data(), data.size(), false);
}
