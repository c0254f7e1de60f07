// The fault the crash dump probes end with: a write through the address
// their command line gives (0).
#pragma once

#include <cstdlib>

namespace crash_probe {

// The pointer comes from the command line, so the compiler cannot see the
// null store coming and turn it into something else. The sanitizers of the
// test build would catch the store before the processor does; the fault is
// what the probes are for.
[[gnu::noinline, gnu::no_sanitize_undefined, gnu::no_sanitize_address]] inline void CrashByNullWrite(
    const char* address_text) {
  volatile int* target = reinterpret_cast<volatile int*>(std::strtoull(address_text, nullptr, 10));
  *target = 42;
}

}  // namespace crash_probe
