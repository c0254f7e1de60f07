// The simulated machine's time zone.
#include "platform/win32/kernel/time_zone.h"

#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Holds one process-wide zone record with the part of it in effect, and derives local time from
// it. The setters and both readers take the same lock, so a reader sees a record and an in-effect
// value that belong together. GetLocalTime sums the bias under the lock, then reads the clock and
// works out the date after releasing it.
struct Zone {
  std::mutex lock;
  TIME_ZONE_INFORMATION info{};
  DWORD in_effect = TIME_ZONE_ID_UNKNOWN;
};

Zone& TheZone() {
  static Zone zone;
  return zone;
}

}  // namespace

void SetTimeZoneForTesting(const TIME_ZONE_INFORMATION& info, DWORD in_effect) {
  Zone& z = TheZone();
  std::lock_guard<std::mutex> hold(z.lock);
  z.info = info;
  z.in_effect = in_effect;
}

void SetUtcTimeZoneForTesting() { SetTimeZoneForTesting(TIME_ZONE_INFORMATION{}, TIME_ZONE_ID_UNKNOWN); }

}  // namespace platform

DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
  // An injected fault returns before the record is touched, so the caller's buffer stays as it
  // was.
  if (auto fault = platform::CheckFault("GetTimeZoneInformation")) {
    platform::SetLastErrorInternal(*fault);
    return TIME_ZONE_ID_INVALID;
  }
  platform::Zone& z = platform::TheZone();
  std::lock_guard<std::mutex> hold(z.lock);
  *info = z.info;
  return z.in_effect;
}

void WINAPI GetLocalTime(LPSYSTEMTIME local_time) {
  if (local_time == nullptr) return;
  std::int64_t bias_minutes;
  {
    platform::Zone& z = platform::TheZone();
    std::lock_guard<std::mutex> hold(z.lock);
    bias_minutes = z.info.Bias;
    // With TIME_ZONE_ID_UNKNOWN only Bias counts, whatever the other two hold.
    if (z.in_effect == TIME_ZONE_ID_STANDARD) bias_minutes += z.info.StandardBias;
    if (z.in_effect == TIME_ZONE_ID_DAYLIGHT) bias_minutes += z.info.DaylightBias;
  }
  // Milliseconds since 1601-01-01 (a Monday), local.
  std::int64_t ms = static_cast<std::int64_t>(platform::WallTimeFileTime() / 10000) - bias_minutes * 60000;
  // The split counts on ms being zero or more, since division and remainder truncate toward zero.
  std::int64_t days = ms / 86400000;
  std::int64_t in_day = ms % 86400000;
  local_time->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  local_time->wHour = static_cast<WORD>(in_day / 3600000);
  local_time->wMinute = static_cast<WORD>(in_day / 60000 % 60);
  local_time->wSecond = static_cast<WORD>(in_day / 1000 % 60);
  local_time->wMilliseconds = static_cast<WORD>(in_day % 1000);
  // Civil date from days since 1970-03-01 eras (proleptic Gregorian).
  std::int64_t z = days - 134774 + 719468;  // days since 0000-03-01
  // The same steps as CivilFromDays in system_time.cpp, so the two must change together. For days
  // 0, z is 584694, era 4, doe 306, yoe 0 and mp 10, which gives 1601-01-01.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  local_time->wYear = static_cast<WORD>(year);
  local_time->wMonth = static_cast<WORD>(month);
  local_time->wDay = static_cast<WORD>(day);
}
