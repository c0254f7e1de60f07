// The process utilities the engine's operations share: finding processes by
// image name, reading a command line through WMI, ending a process with the
// debug privilege held for just that, naming the program behind a process
// id, running a program the registry names, and the shell's windows.
//
//   for (DWORD pid : NorvaleInstaller::FindProcessIdsByImageName(u"dllhost.exe")) {
//     if (NorvaleInstaller::GetProcessCommandLine(pid).find(app_id) != std::u16string::npos) {
//       NorvaleInstaller::TerminateProcessById(pid);
//     }
//   }
//
// Nothing here raises: a failure gives an empty result or false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace NorvaleInstaller {

// Same length and every character equal after case mapping.
bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b);

// The ids of the processes whose executable name equals `image_name` without
// regard to case, in the order of a process snapshot; empty when no snapshot
// can be taken.
std::vector<DWORD> FindProcessIdsByImageName(const std::u16string& image_name);

// The process's "CommandLine" of the WMI class Win32_Process; empty when the
// connection, the query or the property fails or the text is empty.
std::u16string GetProcessCommandLine(DWORD process_id);

// Enables "SeDebugPrivilege" in the current token (the thread's, else the
// process's) for the life of the scope, unless it was enabled already; the
// privilege goes back to disabled when the scope ends.
class DebugPriveledgeScope {
 public:
  DebugPriveledgeScope();
  ~DebugPriveledgeScope();
  DebugPriveledgeScope(const DebugPriveledgeScope&) = delete;
  DebugPriveledgeScope& operator=(const DebugPriveledgeScope&) = delete;

 private:
  bool held_;           // enabled when the scope began
  bool enabled_ = false;  // enabled by the scope
};

// Ends the process with exit code 0 inside a DebugPriveledgeScope and waits
// up to 3000 ms for it; true only when it ended in that time.
bool TerminateProcessById(DWORD process_id);
// TerminateProcessById for every process of the image name; results ignored.
void TerminateProcessesByImageName(const std::u16string& image_name);

// Tells the Windows shell of this session to exit: WM_QUIT to the desktop
// window ("Progman") before Windows Vista, message 0x5B4 to the task bar
// ("Shell_TrayWnd") from Vista on; nothing when the window is missing.
void PostShellExit();
// A window of class "Shell_TrayWnd" exists in this session.
bool IsShellTrayPresent();

// The full path of the process's program; empty on failure.
std::u16string GetProcessImagePath(DWORD process_id);
// A files-in-use entry that names a process as "(PID n)" becomes the file
// description of that process's program; any other entry, or one whose
// program has no description, comes back unchanged.
std::u16string DescribeProcessEntry(const std::u16string& entry);

// Starts the program whose path the string value `value_name` of the key
// under HKEY_LOCAL_MACHINE holds, quoted and followed by a blank and the
// arguments, and waits for it without limit; its exit code goes to
// `exit_code` when that is given and can be read. False when no program is
// registered or it cannot be started.
bool RunRegisteredProgram(const std::u16string& key_path, const std::u16string& value_name,
                          const std::u16string& arguments, DWORD* exit_code = nullptr);

}  // namespace NorvaleInstaller
