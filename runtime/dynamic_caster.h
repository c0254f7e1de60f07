// Type-name look-up that serialized-object readers carry for their callers.
//
// A caster maps narrow type names to 32-bit values; nothing in the system
// fills one yet, so look-ups answer 0.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Common {

class DynamicCaster {
 public:
  virtual ~DynamicCaster() = default;
  // The value registered for `type_name`, or 0.
  virtual std::uint32_t Find(const std::string& type_name) const = 0;
};

class DynamicCasterImpl : public DynamicCaster {
 public:
  std::uint32_t Find(const std::string& type_name) const override;

 private:
  std::map<std::string, std::uint32_t> types_;
};

}  // namespace Common
