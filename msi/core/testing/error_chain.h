// Test helper of the MSI folders: the codes of the error a call throws.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/error.h"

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

}  // namespace Msi::testing
