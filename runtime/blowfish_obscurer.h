// The obscurer over Blowfish in 64-bit cipher feedback mode.
//
// Its key (16 hexadecimal characters, set up with their terminating zero as a
// 17-byte key), initialisation vector (8 hexadecimal characters, used as
// bytes) and marker (11 hexadecimal digits put in front of every text) come
// from the "obfuscation" secret setting, read afresh for every operation so
// that each starts from a new key schedule and vector: the same input always
// gives the same output and every output can be revealed alone. The setting
// holds one "name=value" line each for key, iv and marker.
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
