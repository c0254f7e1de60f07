// The obfuscation of the session password kept in the client's "config.xml":
// each UTF-16 unit is mixed with a position-dependent 16-bit mask and written
// as three characters of a 64-character alphabet, after a version unit.
//
//   QStorage::ConverterEncode converter(1);
//   std::u16string password;
//   if (QStorage::DecodeStoredPassword(password, stored_value)) ...
//
// This hides the password from a casual look into the file; it is no
// encryption: whoever has the alphabet and the mask table reads it. Those two
// are the program's constants, shared with every component that writes or
// reads the value, and live in the owner-only "session_password" setting of
// the system root ("alphabet=" the 64 characters, then "mask=" and 2040
// four-digit hexadecimal words); constructing a converter without a readable,
// well-formed setting throws a `Common::Error`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace QStorage {

inline constexpr std::uint32_t kErrorConverterSetting = Common::MakeErrorCode(0x98, 0x05A1);
inline constexpr std::size_t kConverterMaskCount = 2040;

class Converter {
 public:
  virtual std::size_t EncodedLength(std::u16string_view text) const = 0;
  virtual std::size_t EncodedLength(std::size_t unit_count) const = 0;
  // Writes at most `capacity` characters; answers how many: 0 when not even
  // the version unit fits, else 3 + 3 per unit that fitted whole.
  virtual std::size_t Encode(char* out, std::size_t capacity, std::u16string_view text) const = 0;
  virtual std::size_t Encode(char* out, std::size_t capacity, const char16_t* units, std::size_t count) const = 0;
  // Appends the decoded units; answers how many (0 when the version does not
  // match or nothing follows it).
  virtual std::size_t Decode(std::u16string& out, const char* in, std::size_t count) const = 0;
  virtual std::size_t Decode(char16_t* out, std::size_t capacity, const char* in, std::size_t count) const = 0;
  virtual ~Converter() = default;
};

class ConverterEncode : public Converter {
 public:
  explicit ConverterEncode(std::uint16_t version);

  std::size_t EncodedLength(std::u16string_view text) const override;
  std::size_t EncodedLength(std::size_t unit_count) const override;
  std::size_t Encode(char* out, std::size_t capacity, std::u16string_view text) const override;
  std::size_t Encode(char* out, std::size_t capacity, const char16_t* units, std::size_t count) const override;
  std::size_t Decode(std::u16string& out, const char* in, std::size_t count) const override;
  std::size_t Decode(char16_t* out, std::size_t capacity, const char* in, std::size_t count) const override;

 private:
  void EncodeUnit(char* out, std::uint16_t unit, std::size_t position) const;
  std::uint16_t DecodeUnit(const char* in, std::size_t position) const;

  std::uint16_t version_;
  std::array<char, 64> alphabet_{};
  std::array<std::uint16_t, kConverterMaskCount> mask_{};
  std::array<std::uint8_t, 256> reverse_{};
};

// The readers' routine for `OBSessionPassword`: each unit of the stored text
// cut to its low byte, decoded with version 1 and appended to `out`; true
// when at least one unit came out.
bool DecodeStoredPassword(std::u16string& out, std::u16string_view stored);

}  // namespace QStorage
