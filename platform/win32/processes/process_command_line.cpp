// The command line of the running process.
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32/kernel/system_info.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_table.h"

LPWSTR WINAPI GetCommandLineW() {
  // Read once: Windows hands out one buffer that stays put for the process.
  static std::u16string line;
  static std::once_flag once;
  std::call_once(once, [] {
    std::optional<platform::ProcessRecord> self = platform::FindProcess(GetCurrentProcessId());
    if (self && self->command_line) line = *self->command_line;
  });
  return line.data();
}
