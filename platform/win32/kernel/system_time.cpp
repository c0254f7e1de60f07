// SYSTEMTIME arithmetic over the days of the proleptic Gregorian calendar.
#include "platform/win32/kernel/system_time.h"

#include <cstdint>

#include "platform/base/clock.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace {

// Reduces calendar fields to one count of milliseconds since 1601-01-01 (ToMs) and rebuilds them
// from it (FromMs), so the conversions are plain arithmetic on that count. FILETIME conversion
// scales the count by 10000 ticks, and zone conversion shifts it by a bias in minutes. FromMs
// relies on a count of zero or more, because its divisions truncate toward zero; ShiftTime rejects
// a negative count before calling it. SYSTEMTIME input goes through IsValid before any arithmetic.
constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kMsPerDay = 86400000;
// Days from 0000-03-01 to 1601-01-01.
constexpr std::int64_t kDaysTo1601 = 584694;

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1601-01-01 of a civil date.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end, where it shifts no later month. For 1601-01-01 the year becomes 1600,
  // era 4, yoe 0, doy 306; 4 * 146097 + 306 - 584694 gives 0.
  year -= month <= 2 ? 1 : 0;
  std::int64_t era = year / 400;
  std::int64_t yoe = year - era * 400;
  std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kDaysTo1601;
}

void CivilFromDays(std::int64_t days, SYSTEMTIME* out) {
  std::int64_t z = days + kDaysTo1601;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. On the last day of an era, doe
  // 146096, they give (146096 - 100 + 4 - 1) / 365 = 399; a plain division would give 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index with March as 0, so 10 and 11 are January and February of the next civil year,
  // hence the year correction below.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  out->wYear = static_cast<WORD>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  out->wMonth = static_cast<WORD>(month);
  out->wDay = static_cast<WORD>(doy - (153 * mp + 2) / 5 + 1);
  out->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
}

bool IsValid(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

std::int64_t ToMs(const SYSTEMTIME& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * kMsPerDay + t.wHour * 3600000LL + t.wMinute * 60000LL +
         t.wSecond * 1000LL + t.wMilliseconds;
}

void FromMs(std::int64_t ms, SYSTEMTIME* out) {
  CivilFromDays(ms / kMsPerDay, out);
  std::int64_t in_day = ms % kMsPerDay;
  out->wHour = static_cast<WORD>(in_day / 3600000);
  out->wMinute = static_cast<WORD>(in_day / 60000 % 60);
  out->wSecond = static_cast<WORD>(in_day / 1000 % 60);
  out->wMilliseconds = static_cast<WORD>(in_day % 1000);
}

}  // namespace

void WINAPI GetSystemTime(LPSYSTEMTIME system_time) {
  if (system_time == nullptr) return;
  FromMs(static_cast<std::int64_t>(platform::WallTimeFileTime() / kTicksPerMs), system_time);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time) {
  if (system_time == nullptr || file_time == nullptr || !IsValid(*system_time)) {
    return platform::Fail(ERROR_INVALID_PARAMETER);
  }
  // The latest valid date, in year 30827, still gives fewer than 2^63 ticks, so the product cannot
  // overflow.
  std::uint64_t ticks = static_cast<std::uint64_t>(ToMs(*system_time)) * kTicksPerMs;
  file_time->dwLowDateTime = static_cast<DWORD>(ticks);
  file_time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (file_time == nullptr || system_time == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  std::uint64_t ticks = (static_cast<std::uint64_t>(file_time->dwHighDateTime) << 32) | file_time->dwLowDateTime;
  if (ticks >= 0x8000000000000000ull) return platform::Fail(ERROR_INVALID_PARAMETER);
  FromMs(static_cast<std::int64_t>(ticks / kTicksPerMs), system_time);
  return TRUE;
}

namespace {

// The zone's bias in minutes (UTC = local + bias); false when it cannot be
// had or needs daylight rules the layer does not apply.
bool ZoneBias(const TIME_ZONE_INFORMATION* zone, std::int64_t* bias_minutes) {
  if (zone == nullptr) {
    TIME_ZONE_INFORMATION current{};
    DWORD in_effect = GetTimeZoneInformation(&current);
    if (in_effect == TIME_ZONE_ID_INVALID) return false;
    *bias_minutes = current.Bias;
    // With TIME_ZONE_ID_UNKNOWN neither line applies and Bias stands alone.
    if (in_effect == TIME_ZONE_ID_STANDARD) *bias_minutes += current.StandardBias;
    if (in_effect == TIME_ZONE_ID_DAYLIGHT) *bias_minutes += current.DaylightBias;
    return true;
  }
  if (zone->DaylightDate.wMonth != 0) {
    platform::SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  *bias_minutes = zone->Bias + zone->StandardBias;
  return true;
}

BOOL ShiftTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* in, LPSYSTEMTIME out, int direction) {
  if (in == nullptr || out == nullptr || !IsValid(*in)) return platform::Fail(ERROR_INVALID_PARAMETER);
  std::int64_t bias_minutes = 0;
  // No error is set here, so a failing ZoneBias has to leave the last error behind itself.
  if (!ZoneBias(zone, &bias_minutes)) return FALSE;
  // Local time is UTC minus the bias: with a bias of 300 and direction -1, 12:00 becomes 07:00.
  std::int64_t ms = ToMs(*in) + direction * bias_minutes * 60000;
  if (ms < 0) return platform::Fail(ERROR_INVALID_PARAMETER);
  // The input has been fully read by now, so in and out may be the same record.
  FromMs(ms, out);
  return TRUE;
}

}  // namespace

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                            LPSYSTEMTIME local_time) {
  return ShiftTime(zone, utc, local_time, -1);
}

BOOL WINAPI TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local_time,
                                            LPSYSTEMTIME utc) {
  return ShiftTime(zone, local_time, utc, 1);
}
