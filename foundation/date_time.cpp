// Date-time values over the system's time conversions.
#include "foundation/date_time.h"

#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
// FILETIME counts 100-nanosecond ticks from 1601; this is the count at the start of 1970, and
// adding or subtracting it moves between the two epochs.
constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;

}  // namespace

DateTime DateTime::NowLocal() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return DateTime();
  return DateTime(local, kLocal);
}

DateTime DateTime::FromSecondsSince1970(std::uint32_t seconds) {
  std::uint64_t ticks = kTicksTo1970 + static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
  FILETIME file_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME time{};
  if (!FileTimeToSystemTime(&file_time, &time)) return DateTime();
  return DateTime(time, kUtc);
}

bool DateTime::SecondsSince1970(const SYSTEMTIME& time, std::uint32_t* seconds) {
  FILETIME file_time{};
  if (!SystemTimeToFileTime(&time, &file_time)) return false;
  std::uint64_t ticks = (static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
  // Checked before the subtraction below, which is unsigned and would wrap to a huge count for a
  // date before 1970.
  if (ticks < kTicksTo1970) return false;
  // The division drops any part of a second: 1970-01-01 00:00:01.900 gives 19000000 ticks and a
  // count of 1.
  std::uint64_t count = (ticks - kTicksTo1970) / kTicksPerSecond;
  if (count > 0xFFFFFFFFull) return false;
  *seconds = static_cast<std::uint32_t>(count);
  return true;
}

DateTime DateTime::ToUtc() const {
  if (!valid_) return DateTime();
  // A UTC value must not go through the zone's rules again, or it would be shifted by the offset a
  // second time.
  if (kind_ == kUtc) return *this;
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &time_, &utc)) return DateTime();
  return DateTime(utc, kUtc);
}

}  // namespace Common
