// Obfuscation of stored values: texts and byte blocks turned into a form not
// readable at a glance, and back.
//
// This hides values from casual reading only: everything that obfuscates and
// reveals shares one key, vector and marker (the "obfuscation" secret setting,
// see BlowfishObscurer), so it is no protection against anyone who has them.
// One process-wide obscurer serves every thread:
//
//   std::u16string stored = Serialization::ObscureText(u"value");
//   std::u16string back = Serialization::DeobscureText(stored);  // u"value"
//
// Revealing malformed input never raises: it answers an empty text or block.
// A missing or malformed setting, or a crypto library that cannot be bound,
// raises a `Common::Error` of code kErrorObfuscationUnavailable from every
// operation (an empty answer would pass that failure off as a value).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace Serialization {

inline constexpr std::uint32_t kErrorObfuscationUnavailable = 0x00010010;

class Obscurer {
 public:
  virtual ~Obscurer() = default;
  // Base64 text of the obfuscated marker-plus-text.
  virtual std::u16string ObscureText(const std::u16string& text) const = 0;
  // The text that was obscured, or empty when the input does not fit.
  virtual std::u16string DeobscureText(const std::u16string& text) const = 0;
  // Blocks keep their size; an empty block stays empty.
  virtual std::vector<std::uint8_t> ObscureData(const std::vector<std::uint8_t>& data) const = 0;
  virtual std::vector<std::uint8_t> DeobscureData(const std::vector<std::uint8_t>& data) const = 0;
};

// The process-wide obscurer: a per-thread one when a thread has set its TLS
// value, else the process default (a BlowfishObscurer).
class ObscurerHolder {
 public:
  static ObscurerHolder& Instance();
  const Obscurer& Current() const;

 private:
  ObscurerHolder();
  DWORD tls_index_;
  std::unique_ptr<Obscurer> default_;
};

std::u16string ObscureText(const std::u16string& text);
std::u16string DeobscureText(const std::u16string& text);
std::vector<std::uint8_t> ObscureData(const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> DeobscureData(const std::vector<std::uint8_t>& data);

}  // namespace Serialization
