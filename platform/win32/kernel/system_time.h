// UTC system time and the conversions between SYSTEMTIME and FILETIME.
//
//   SYSTEMTIME now;
//   GetSystemTime(&now);
//   FILETIME stamp;
//   SystemTimeToFileTime(&now, &stamp);
//
// Dates are proleptic Gregorian, 1601 to 30827 as on Windows.
#pragma once

#include "platform/win32/kernel/time_zone.h"
#include "platform/win32/kernel/types.h"

// The wall clock in UTC (the machine's clock, real or virtual).
void WINAPI GetSystemTime(LPSYSTEMTIME system_time);
// ERROR_INVALID_PARAMETER for a value no date (month 13, 31 April, hour 24,
// a year outside 1601-30827); the day of week is not looked at.
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
// ERROR_INVALID_PARAMETER for a file time at or beyond 2^63; fills in the
// day of week.
BOOL WINAPI FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
// With a null zone, the machine's zone and the part of it in effect now; a
// given zone without daylight dates applies its bias and standard bias. A
// given zone with daylight dates is ERROR_CALL_NOT_IMPLEMENTED.
BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                            LPSYSTEMTIME local_time);
// The other way: a local time of the zone (null: the machine's, as above)
// back to UTC.
BOOL WINAPI TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local_time,
                                            LPSYSTEMTIME utc);
