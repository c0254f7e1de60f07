// Installing and starting the shell stand-in for tests.
#include "product_stand_ins/shell_stand_in_process.h"

#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/window.h"

namespace platform::product {

namespace {

constexpr char16_t kShellPath[] = u"C:\\Windows\\explorer.exe";

}  // namespace

DWORD InstallShellForTesting(std::u16string_view windows_path) {
  const std::u16string path(windows_path);
  // A share mode of 0 shuts out other opens, so the handle is closed before the program is
  // recorded.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  WriteFile(file, "MZ", 2, &written, nullptr);
  CloseHandle(file);
  return RecordInstalledProgram(path, SHELL_STAND_IN_PATH);
}

ShellStandIn::ShellStandIn(bool ignore_exit) : log_(NewPeerLogPath("shell_stand_in")) {
  // An early return leaves ready_ false and process_ null, so the destructor has nothing to end.
  if (InstallShellForTesting() != 0) return;
  std::u16string line = u"\"" + std::u16string(kShellPath) + u"\" --log \"" + ToUtf16(log_.path()) + u"\"" +
                        (ignore_exit ? u" --ignore-exit" : u"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION information{};
  // CreateProcessW may write to its command line, hence the mutable buffer.
  if (!CreateProcessW(kShellPath, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &information)) {
    return;
  }
  CloseHandle(information.hThread);
  process_ = information.hProcess;
  pid_ = information.dwProcessId;
  ready_ = WaitForWindowForTesting(u"Shell_TrayWnd", nullptr, 30000) != nullptr;
}

ShellStandIn::~ShellStandIn() {
  if (process_ == nullptr) return;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    // Termination is asynchronous; waiting keeps this shell from overlapping the next.
    WaitForSingleObject(process_, INFINITE);
  }
  CloseHandle(process_);
}

}  // namespace platform::product
