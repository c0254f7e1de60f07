// The obscurer implemented with Blowfish in CFB-64 mode.
//
// Key, IV and marker come from the "obfuscation" secret setting, which has
// one "name=value" line for each. The key is 16 hex characters, used with
// their terminating zero as a 17-byte Blowfish key; the IV is 8 hex
// characters taken as raw bytes; the marker, 11 hex digits, prefixes every
// obscured text. The setting is re-read and the cipher re-keyed for each
// call, so equal inputs give equal outputs and any output can be revealed
// without the ones before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/obscurer.h"

class BlowfishObscurer : public Serialization::Obscurer {
 public:
  static std::unique_ptr<Serialization::Obscurer> Create();

  std::u16string ObscureText(const std::u16string& text) const override;
  std::u16string DeobscureText(const std::u16string& text) const override;
  std::vector<std::uint8_t> ObscureData(const std::vector<std::uint8_t>& data) const override;
  std::vector<std::uint8_t> DeobscureData(const std::vector<std::uint8_t>& data) const override;

 private:
  struct Constants;
  static void ReadConstants(Constants* constants);
  static std::vector<std::uint8_t> Crypt(const Constants& constants, const std::uint8_t* bytes, std::size_t count,
                                         bool encrypt);
  static std::u16string ObscureTextImpl(const std::u16string& text);
  static std::u16string DeobscureTextImpl(const std::u16string& text);
};
