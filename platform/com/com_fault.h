// The fault check of the COM stand-in's functions: an armed fault's code
// becomes the call's HRESULT.
#pragma once

#include "platform/base/fault.h"
#include "platform/win32/kernel/types.h"

namespace platform::com {

inline HRESULT Faulted(FaultName name) {
  if (auto fault = CheckFault(name)) return static_cast<HRESULT>(*fault);
  return 0;
}

}  // namespace platform::com
