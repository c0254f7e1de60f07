// The simulated machine's time zone (GetTimeZoneInformation) and the local
// time in it (GetLocalTime).
//
// The machine starts in UTC without daylight saving (TIME_ZONE_ID_UNKNOWN,
// all biases 0); a test can give it another zone.
#pragma once

#include "platform/win32/kernel/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes; UTC = local time + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// Fills the record and answers which part of the zone is in effect, or
// TIME_ZONE_ID_INVALID with the last error set.
DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info);

using LPSYSTEMTIME = SYSTEMTIME*;
// The wall clock in the machine's zone (its bias and the bias of the part in
// effect), to the millisecond. It cannot fail, as on Windows.
void WINAPI GetLocalTime(LPSYSTEMTIME local_time);

namespace platform {
// Gives the machine a zone: its record and the answer GetTimeZoneInformation
// returns with it. Reset by SetUtcTimeZoneForTesting.
void SetTimeZoneForTesting(const TIME_ZONE_INFORMATION& info, DWORD in_effect);
void SetUtcTimeZoneForTesting();
}  // namespace platform
