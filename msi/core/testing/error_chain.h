// Test helpers of the MSI folders: the codes of the error a call throws.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/error.h"
#include "msi/core/error.h"

namespace Msi::testing {

using Codes = std::vector<std::uint32_t>;

// The codes of the Common::Error the call throws and of its causes,
// outermost first; empty when it throws none.
inline Codes Chain(const std::function<void()>& f) {
  Codes codes;
  try {
    f();
  } catch (const Common::Error& e) {
    for (Common::Error c = e; c; c = c.GetCause()) codes.push_back(c.GetCode());
  }
  return codes;
}

// The code of the Msi::Error the call throws; 0 when it throws none.
inline std::uint32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Msi::Error& e) {
    return e.GetCode();
  }
  return 0;
}

}  // namespace Msi::testing
