// The standard handles over the host's descriptors 0-2, and console writes.
#include "platform/win32/files/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Hands out the process's standard streams as kernel handles and writes UTF-16 text to them when
// they are terminals. GetStdHandle fills one shared table under its mutex, a slot at a time, and
// WriteConsoleW turns such a handle back into its stream object to reach the descriptor.
// Allocating and freeing a console touches neither: it only flips a process-wide flag.
struct StdHandles {
  std::mutex mutex;
  bool made[3] = {false, false, false};
  HANDLE handles[3] = {nullptr, nullptr, nullptr};
};

StdHandles& Handles() {
  static StdHandles h;
  return h;
}

}  // namespace
}  // namespace platform

HANDLE WINAPI GetStdHandle(DWORD std_handle) {
  using namespace platform;
  if (auto fault = CheckFault("GetStdHandle")) {
    SetLastErrorInternal(*fault);
    return INVALID_HANDLE_VALUE;
  }
  int fd;
  const char* name;
  switch (std_handle) {
    case STD_INPUT_HANDLE: fd = 0; name = "<stdin>"; break;
    case STD_OUTPUT_HANDLE: fd = 1; name = "<stdout>"; break;
    case STD_ERROR_HANDLE: fd = 2; name = "<stderr>"; break;
    default: SetLastErrorInternal(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
  }
  StdHandles& h = Handles();
  std::lock_guard lock(h.mutex);
  // The flag is separate from the handle because null is itself a valid answer: a stream found
  // closed on the first call is remembered as null and not looked for again.
  if (!h.made[fd]) {
    // A process started without this stream has no handle for it; Windows
    // answers null then, not a failure.
    if (::fcntl(fd, F_GETFD) != -1) {
      h.handles[fd] = HandleTable::Instance().Insert(std::make_shared<StdStreamObject>(fd, name));
    }
    h.made[fd] = true;
  }
  return h.handles[fd];
}

BOOL WINAPI WriteConsoleW(HANDLE console_output, const void* buffer, DWORD chars_to_write, LPDWORD chars_written,
                          LPVOID reserved) {
  using namespace platform;
  (void)reserved;
  // Cleared before any check, so a caller that ignores the result of a failed call still reads a
  // count of 0.
  if (chars_written != nullptr) *chars_written = 0;
  if (auto fault = CheckFault("WriteConsoleW")) return Fail(*fault);
  auto stream = HandleTable::Instance().LookupAs<StdStreamObject>(console_output);
  if (!stream) return Fail(ERROR_INVALID_HANDLE);
  // Asked on each call, since the descriptor can be redirected after the handle was made.
  if (::isatty(stream->fd()) != 1) return Fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr && chars_to_write > 0) return Fail(ERROR_INVALID_PARAMETER);
  std::string text = ToUtf8(std::u16string_view(static_cast<const char16_t*>(buffer), chars_to_write));
  std::size_t done = 0;
  DWORD error = WriteAllToHost(stream->fd(), text.data(), text.size(), stream->name(), &done);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (chars_written != nullptr) *chars_written = chars_to_write;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

namespace {
std::atomic<bool> g_console_allocated{false};
}  // namespace

BOOL WINAPI AllocConsole() {
  using namespace platform;
  if (auto fault = CheckFault("AllocConsole")) return Fail(*fault);
  // Testing and setting are one atomic step, so of two threads calling at once exactly one
  // succeeds. The refused call leaves the flag as it was, already true.
  if (g_console_allocated.exchange(true)) return Fail(ERROR_ACCESS_DENIED);
  LayerLog("AllocConsole: the console is the process's standard output");
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI FreeConsole() {
  using namespace platform;
  // The same single step in reverse: a second call finds the flag false and fails.
  if (!g_console_allocated.exchange(false)) return Fail(ERROR_INVALID_PARAMETER);
  LayerLog("FreeConsole");
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

namespace platform {
bool HasAllocatedConsoleForTesting() { return g_console_allocated.load(); }
}  // namespace platform
