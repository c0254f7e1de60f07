// Thin wrappers of Win32 events and waits.
//
// `Common::Event` is an event without name (manual-reset unless asked
// otherwise); creating it cannot
// throw (a failed creation leaves a null handle, and every operation then
// fails quietly through its result). `WaitForAny` waits without limit for
// any of several handles.
#pragma once

#include <cstdint>

#include "foundation/non_copyable.h"
#include "platform/win32/kernel/types.h"

namespace Common {

class Event : public NonCopyable {
 public:
  explicit Event(bool manual_reset = true, bool initial_state = false);
  ~Event() override;

  void Close();
  bool Set();
  bool Reset();
  // Waits without limit.
  void Wait();
  // True when the event was signalled within `ms` milliseconds.
  bool WaitFor(std::uint32_t ms);
  HANDLE GetHandle() const { return handle_; }

 private:
  HANDLE handle_;
};

// Which handle woke the wait (its index in `handles`); -1 when the wait failed
// or ended on an abandoned mutex.
int WaitForAny(const HANDLE* handles, std::uint32_t count);

void Sleep(std::uint32_t ms);

}  // namespace Common
