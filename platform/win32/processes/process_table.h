// The machine's process table: the host's live processes, with what the
// layer knows of the ones it started.
//
// Process ids are the host's. A process that CreateProcessW started has a
// record under the system root ("processes/<pid>") with its Windows image
// name and path, the exact command line it was given, its parent and its
// session, so every process of the simulated machine (a second program
// among them) sees the same facts. A record counts only while the host
// process it was written for is alive: it carries that process's start time,
// so a record is never taken for a later process that reuses the id. Other
// processes are described from /proc: the name and path of their executable
// and their arguments joined by the Windows quoting rules; those of another
// simulated machine are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform {

// The session of the simulated machine's interactive user, where its
// programs run.
inline constexpr DWORD kInteractiveSession = 1;

struct ProcessRecord {
  DWORD pid = 0;
  DWORD parent = 0;
  DWORD session = kInteractiveSession;
  std::u16string image_name;            // "Vestrun.exe"
  std::u16string image_path;            // Windows form; empty when unknown
  std::optional<std::u16string> command_line;  // none when it cannot be read
  bool started_by_layer = false;
};

// Live processes in ascending id order (ended ones and zombies left out).
std::vector<ProcessRecord> ListProcesses();
// One live process; none when no live process has that id.
std::optional<ProcessRecord> FindProcess(DWORD pid);

// Whether a host process belongs to another simulated machine: one the
// layer started under another system root (its environment names that
// root). Such a process is not listed, found or opened on this machine. The
// environment is read from the process's own image: one caught in the middle
// of exec, which shows none yet, is waited for (a few seconds at most, then
// counted as another machine's) rather than taken for this machine's.
bool OfAnotherMachine(DWORD pid);

// What the host says of a process id.
struct HostProcessStatus {
  bool alive = false;        // exists and has not ended (a zombie has ended)
  DWORD parent = 0;
  std::uint64_t start_time = 0;  // in clock ticks since boot; identifies the process
  std::uint32_t uid = 0;
};
HostProcessStatus QueryHostProcess(DWORD pid);

// Writes the record of a process the layer has just started.
void RecordStartedProcess(const ProcessRecord& record, std::uint64_t start_time);

// A host process's exit status holds 8 bits; a Windows exit code holds 32.
// ExitProcess leaves the whole code under the system root
// ("processes/<pid>.exit") before the process ends, and the parent's
// GetExitCodeProcess takes it (and removes it) when its low byte is the
// host's status.
void RecordExitCode(DWORD pid, DWORD exit_code);
std::optional<DWORD> TakeRecordedExitCode(DWORD pid, int host_status);

}  // namespace platform
