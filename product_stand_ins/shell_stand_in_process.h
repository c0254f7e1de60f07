// The shell stand-in as the simulated machine's "explorer.exe", for tests.
//
//   platform::product::ShellStandIn shell;          // C:\Windows\explorer.exe runs
//   ASSERT_TRUE(shell.ready());                      // its windows exist
//   PostMessageW(FindWindowW(u"Shell_TrayWnd", nullptr), 0x5B4, 0, 0);
//   EXPECT_EQ(WaitForSingleObject(shell.process(), 10000), WAIT_OBJECT_0);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"
#include "product_stand_ins/peer_log.h"

namespace platform::product {

// Installs the stand-in as C:\Windows\explorer.exe of the current machine
// (or as another program file), so that starting that file (as the
// installer starts the shell) runs it; 0 or the error of writing the file or
// the program table.
DWORD InstallShellForTesting(std::u16string_view windows_path = u"C:\\Windows\\explorer.exe");

class ShellStandIn {
 public:
  // Installs the stand-in, starts C:\Windows\explorer.exe through
  // CreateProcessW and waits (in real time, up to 30 s) until its task bar
  // window exists. With `ignore_exit` the shell ends only when terminated.
  explicit ShellStandIn(bool ignore_exit = false);
  // Terminates the process if it still runs.
  ~ShellStandIn();
  ShellStandIn(const ShellStandIn&) = delete;
  ShellStandIn& operator=(const ShellStandIn&) = delete;

  bool ready() const { return ready_; }
  HANDLE process() const { return process_; }
  DWORD pid() const { return pid_; }
  // The requests to end it has seen ("quit", "tray-exit", with " ignored").
  const PeerLog& log() const { return log_; }

 private:
  PeerLog log_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  bool ready_ = false;
};

}  // namespace platform::product
