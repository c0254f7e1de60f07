// Conversions between file times and the model's milliseconds.
#include "fs/file_time.h"

#include <atomic>

#include "platform/win32/kernel/time_zone.h"

namespace {

constexpr std::int64_t kMsFrom1601To1970 = 11644473600000;
constexpr std::uint64_t kTicksPerMs = 10000;
// 1980-01-01 00:00 UTC as a file time.
constexpr std::uint64_t kDos1980Utc = 119600064000000000ULL;

// 0 means "not computed yet": the null date itself is never 0.
std::atomic<std::uint64_t> null_date{0};

std::uint64_t ComputeNullDate() {
  TIME_ZONE_INFORMATION zone{};
  std::int64_t bias_ms = 0;
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_STANDARD: bias_ms = 60000LL * (zone.Bias + zone.StandardBias); break;
    case TIME_ZONE_ID_DAYLIGHT: bias_ms = 60000LL * (zone.Bias + zone.DaylightBias); break;
    case TIME_ZONE_ID_UNKNOWN: bias_ms = 60000LL * zone.Bias; break;
    default: bias_ms = 0; break;
  }
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(kDos1980Utc) + bias_ms * static_cast<std::int64_t>(kTicksPerMs));
}

std::uint64_t NullDate() {
  std::uint64_t value = null_date.load(std::memory_order_acquire);
  if (value == 0) {
    // Two first conversions at once compute the same value; either store wins.
    value = ComputeNullDate();
    null_date.store(value, std::memory_order_release);
  }
  return value;
}

}  // namespace

std::int64_t FileTimeToMilliseconds(const FILETIME& file_time) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
  if (ticks == 0 || ticks == NullDate()) return 0;
  return static_cast<std::int64_t>(ticks / kTicksPerMs) - kMsFrom1601To1970;
}

void ResetNullDateForTesting() { null_date.store(0, std::memory_order_release); }

namespace FileZ {
FILETIME MillisecondsToFileTime(std::int64_t milliseconds) {
  if (milliseconds == 0) return FILETIME{0, 0};
  std::uint64_t ticks = static_cast<std::uint64_t>(milliseconds + kMsFrom1601To1970) * kTicksPerMs;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
}  // namespace FileZ
