// One fault-injection interface for the whole stand-in layer.
//
// Every function of the layer that can fail on Windows asks CheckFault with
// its own name (the Win32 name, such as "CreateFileW") before it does its
// work. A test arranges for the Nth call from now to fail with a given error
// code, once or from then on, or for a transfer function to fail once a given
// number of bytes has passed; the callers' error paths then run for real.
//
//   platform::ScopedFault f("ReadFile", ERROR_IO_DEVICE, {.nth = 2});
//   ... the second ReadFile from now fails with ERROR_IO_DEVICE ...
//
// The names are the list in fault_names.h. A layer function that names a
// point not on it does not compile; a test that arms, clears or counts a name
// not on it gets std::invalid_argument, so a misspelled name fails the test
// rather than arming a fault that never fires.
//
// Faults are process-wide and guarded; the cost of a check when none is armed
// is one atomic increment (the call count) and one atomic load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/fault_names.h"

namespace platform {

struct FaultOptions {
  // Which call fails: 1 is the next call to the function, 2 the one after...
  std::uint64_t nth = 1;
  // Fail only that call, or that call and every later one.
  bool persistent = false;
};

// Arms a call-count fault on a named function, replacing any fault armed on
// that name before.
void InjectFaultForTesting(std::string_view function, std::uint32_t error, FaultOptions options = {});

// Arms a byte-count fault: the function transfers `after_bytes` more bytes in
// all (a call that crosses the limit is shortened to reach it exactly), and
// every call after that fails with `error`.
void InjectByteFaultForTesting(std::string_view function, std::uint32_t error, std::uint64_t after_bytes);

// Disarms the fault on one name, or every fault (which also sets every call
// count back to 0).
void ClearFaultForTesting(std::string_view function);
void ClearFaultsForTesting();

// How many times a function has asked CheckFault since the last clear; lets a
// test see that a path really went through a function.
std::uint64_t FaultCallCountForTesting(std::string_view function);

// How many threads are blocked inside a function right now (a wait for an
// object, a byte-range lock that has to wait). A test that needs another
// thread to be waiting before it acts waits for this instead of sleeping.
std::uint64_t BlockedCallCountForTesting(std::string_view function);

// Called by a layer function on entry: the error to fail with, if this call
// is to fail.
std::optional<std::uint32_t> CheckFault(FaultName function);

// Called by a transfer function with the number of bytes it is about to move.
// Returns how many may move now; when that is 0 and *error is set, the call
// fails with *error.
std::size_t CheckByteFault(FaultName function, std::size_t requested, std::optional<std::uint32_t>* error);

// Held by a layer function while it blocks, for BlockedCallCountForTesting.
// Take it once the decision to block is made under the lock that a waker
// must take, so a test that sees the count knows its wake-up will be seen.
class BlockedCall {
 public:
  explicit BlockedCall(FaultName function);
  ~BlockedCall();
  BlockedCall(const BlockedCall&) = delete;
  BlockedCall& operator=(const BlockedCall&) = delete;

 private:
  std::size_t index_;
};

// Arms a fault for the life of a scope.
class ScopedFault {
 public:
  ScopedFault(std::string_view function, std::uint32_t error, FaultOptions options = {});
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  std::size_t index_;
};

}  // namespace platform
