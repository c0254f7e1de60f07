// A date and time as Windows keeps one (a SYSTEMTIME), with whether it is
// local or UTC and whether it holds a value at all.
//
//   Common::DateTime now = Common::DateTime::NowLocal();
//   std::uint32_t seconds;
//   if (Common::DateTime::SecondsSince1970(now.ToUtc().Time(), &seconds)) ...
//
// Seconds since 1970 are the 32-bit unsigned count Windows' own conversions
// use, so the range ends early in 2106.
#pragma once

#include <cstdint>

#include "platform/win32/kernel/time_zone.h"

namespace Common {

class DateTime {
 public:
  enum Kind { kLocal = 1, kUtc = 2 };

  // Not valid.
  DateTime() = default;
  DateTime(const SYSTEMTIME& time, Kind kind) : time_(time), kind_(kind), valid_(true) {}

  // The time now in the machine's zone; not valid when the conversion fails.
  static DateTime NowLocal();
  // A UTC value; not valid when the seconds do not convert.
  static DateTime FromSecondsSince1970(std::uint32_t seconds);
  // False when `time` is no valid date or lies outside 1970 to 2106.
  static bool SecondsSince1970(const SYSTEMTIME& time, std::uint32_t* seconds);

  // A local value in UTC through the zone's rules (a UTC value stays);
  // not valid when the conversion fails or this value is not valid.
  DateTime ToUtc() const;

  const SYSTEMTIME& Time() const { return time_; }
  Kind GetKind() const { return kind_; }
  bool IsValid() const { return valid_; }

 private:
  SYSTEMTIME time_{};
  Kind kind_ = kUtc;
  bool valid_ = false;
};

}  // namespace Common
