// Standard handles and console output: GetStdHandle and WriteConsoleW.
//
// The three standard handles are kernel objects over the process's host
// descriptors 0, 1 and 2, made once on first use and kept, as Windows keeps
// them. They refer to the descriptors themselves rather than to copies, so
// whatever the descriptor points at when a call is made (a terminal, a pipe,
// a file) is what the call reaches. WriteConsoleW succeeds only when the
// handle is a terminal, as on Windows, where it fails with
// ERROR_INVALID_HANDLE on a redirected handle; callers then fall back to
// WriteFile, which writes to any standard handle.
//
//   HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
//   DWORD n = 0;
//   if (!WriteConsoleW(out, u"hello\n", 6, &n, nullptr)) { ... WriteFile ... }
#pragma once

#include <string>

#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// The handle of a standard stream; null when the process has no such stream
// (its descriptor is closed), INVALID_HANDLE_VALUE with ERROR_INVALID_HANDLE
// for an unknown stream number.
HANDLE WINAPI GetStdHandle(DWORD std_handle);

// Writes UTF-16 text to a console (converted to UTF-8 for the terminal).
// Fails with ERROR_INVALID_HANDLE when the handle is not a terminal; the
// count written is in UTF-16 units.
BOOL WINAPI WriteConsoleW(HANDLE console_output, const void* buffer, DWORD chars_to_write, LPDWORD chars_written,
                          LPVOID reserved);

// A program of the windows subsystem starts without a console and asks for
// one with AllocConsole. This machine's processes always have their host's
// standard streams, so the console a program allocates is its standard
// output: AllocConsole marks the process as having a console (FALSE with
// ERROR_ACCESS_DENIED when it has one already) and FreeConsole unmarks it
// (FALSE with ERROR_INVALID_PARAMETER when it has none). Both are written to
// the layer's log.
BOOL WINAPI AllocConsole();
BOOL WINAPI FreeConsole();

namespace platform {

// The process allocated a console and has not freed it.
bool HasAllocatedConsoleForTesting();

// A standard stream: the host descriptor it stands for, which it does not own
// (closing the handle leaves the descriptor open for the rest of the
// process, such as the test runner's own output).
class StdStreamObject : public KernelObject {
 public:
  StdStreamObject(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  const char* KindName() const override { return "File"; }
  int fd() const { return fd_; }
  // "<stdout>" and the like, for the layer's log.
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
};

}  // namespace platform
