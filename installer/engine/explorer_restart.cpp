// The shell's restart in the installer's own session.
#include "installer/engine/explorer_restart.h"

#include <optional>
#include <string>
#include <vector>

#include "foundation/token_security.h"
#include "installer/engine/process_utilities.h"
#include "platform/win32/modules/win32.h"

namespace NorvaleInstaller {

namespace {

constexpr DWORD kShellPollMs = 1000;
constexpr int kShellPolls = 3;

std::optional<DWORD> ProcessSession(DWORD process_id) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(process_id, &session)) return std::nullopt;
  return session;
}

// The shell processes of the session.
std::vector<DWORD> ShellProcesses(DWORD session) {
  std::vector<DWORD> ours;
  for (DWORD id : FindProcessIdsByImageName(u"explorer.exe")) {
    if (ProcessSession(id) == session) ours.push_back(id);
  }
  return ours;
}

}  // namespace

void RestartExplorer() {
  // Without its own session the installer cannot tell its shell from
  // another user's, and leaves them all alone.
  const std::optional<DWORD> session = ProcessSession(GetCurrentProcessId());
  if (!session) return;
  PostShellExit();
  for (int poll = 0; poll < kShellPolls; ++poll) {
    Sleep(kShellPollMs);
    if (ShellProcesses(*session).empty()) break;
  }
  // Each termination holds the debug privilege for itself only.
  for (DWORD id : ShellProcesses(*session)) TerminateProcessById(id);
  Sleep(kShellPollMs);
  const bool shell_left = !ShellProcesses(*session).empty();
  if (IsShellTrayPresent() || shell_left) return;
  StartExplorer();
  if (Common::IsAdministrator(0)) {
    HANDLE restarted = CreateEventW(nullptr, FALSE, FALSE, kRestartExplorerEventName);
    if (restarted != nullptr) {
      SetEvent(restarted);
      CloseHandle(restarted);
    }
  }
}

void StartExplorer() {
  WCHAR folder[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  std::u16string program = std::u16string(folder, length) + u"\\explorer.exe";
  // The program goes as the application name as well, so that a Windows
  // folder with blanks in its path cannot make another program start.
  std::u16string command_line = u"\"" + program + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
}

}  // namespace NorvaleInstaller
