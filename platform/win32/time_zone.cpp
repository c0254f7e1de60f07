// The simulated machine's time zone.
#include "platform/win32/time_zone.h"

#include <mutex>

#include "platform/base/fault.h"
#include "platform/win32/last_error.h"

namespace platform {
namespace {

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
  if (auto fault = platform::CheckFault("GetTimeZoneInformation")) {
    platform::SetLastErrorInternal(*fault);
    return TIME_ZONE_ID_INVALID;
  }
  platform::Zone& z = platform::TheZone();
  std::lock_guard<std::mutex> hold(z.lock);
  *info = z.info;
  return z.in_effect;
}
