// Starting a helper program and waiting for its exit code.
#include "installer/engine/child_program.h"

#include "foundation/message_catalogue.h"
#include "platform/win32/win32.h"

namespace NorvaleInstaller {

namespace {

// Copies the command line, starts it through CreateProcessW, waits and returns the exit code; a
// failed start throws instead of returning a code.
constexpr Common::LineTag kTagStartFailed = 0xC8A4061800000001;

}  // namespace

std::uint32_t RunChildProgram(const std::u16string& command_line) {
  // CreateProcessW may write into the command-line buffer, so it gets a private copy, not the
  // caller's const string.
  std::u16string line = command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &started)) {
    // Read first, since later calls could overwrite the thread's last error.
    const DWORD cause = GetLastError();
    Common::Error error(kTagStartFailed, kErrorChildProgramStart,
                        Common::CatalogueText(Common::TextId::ChildProgramStartFailed));
    error.AddWin32Cause(static_cast<std::int32_t>(cause));
    throw error;
  }
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  return code;
}

}  // namespace NorvaleInstaller
