// Times of the file-system model: milliseconds since 1970 UTC, 0 for none.
//
// All conversion from Windows file times (100 ns ticks since 1601) is done
// here. Both 0 and 1980-01-01 00:00 local time, the DOS "no date" value,
// become 0.
#pragma once

#include <cstdint>

#include "platform/win32/kernel/types.h"

std::int64_t FileTimeToMilliseconds(const FILETIME& file_time);

// The null date is computed at the first conversion and kept; a test that
// changes the machine's time zone computes it again with this.
void ResetNullDateForTesting();

namespace FileZ {
// 0 gives 0; any other value (ms + 11644473600000) × 10000.
FILETIME MillisecondsToFileTime(std::int64_t milliseconds);
}  // namespace FileZ
