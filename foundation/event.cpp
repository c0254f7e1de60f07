// Events and waits over the Win32 functions.
#include "foundation/event.h"

#include "platform/win32/modules/win32.h"

namespace Common {

// Keeps one Win32 event handle from construction until Close or the destructor, and turns the
// results of its calls into plain values.
Event::Event(bool manual_reset, bool initial_state)
    : handle_(CreateEventA(nullptr, manual_reset ? TRUE : FALSE, initial_state ? TRUE : FALSE, nullptr)) {}

Event::~Event() { Close(); }

void Event::Close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  // Nulling the handle lets the destructor run after an explicit Close without closing it twice.
  handle_ = nullptr;
}

bool Event::Set() { return SetEvent(handle_) != FALSE; }
bool Event::Reset() { return ResetEvent(handle_) != FALSE; }
void Event::Wait() { WaitForSingleObject(handle_, INFINITE); }
bool Event::WaitFor(std::uint32_t ms) { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

int WaitForAny(const HANDLE* handles, std::uint32_t count) {
  DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
  // With two handles, 0 and 1 are indices; WAIT_ABANDONED_0 (0x80) and WAIT_FAILED lie above them.
  if (result >= WAIT_OBJECT_0 + count) return -1;
  return static_cast<int>(result - WAIT_OBJECT_0);
}

void Sleep(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace Common
