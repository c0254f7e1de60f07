// Processes: starting programs, opening, waiting for and ending processes,
// and the tool-help process list.
//
// CreateProcessW runs for real the program its application name or command
// line names: a Windows path mapped onto this machine (a drive's file, a Z:
// path of a host program), or a bare name found in the calling program's
// folder, then C:\Windows\system32, then C:\Windows (".exe" is added to a
// name without an extension). The program gets the command line split by
// the Windows rules as its arguments, the given environment block (the
// machine's PLATFORM_* settings always carried over, since they are machine
// state, not environment) and current directory. No shell is involved.
//
//   STARTUPINFOW si = {sizeof si};
//   PROCESS_INFORMATION pi;
//   std::u16string line = u"\"C:\\Program Files\\x\\tool.exe\" /quiet";
//   if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
//     WaitForSingleObject(pi.hProcess, INFINITE);
//     GetExitCodeProcess(pi.hProcess, &code);
//     CloseHandle(pi.hThread);
//     CloseHandle(pi.hProcess);
//   }
//
// Process handles are waitable kernel objects, signalled when the process
// has ended. Ids are the host's; the process table (process_table.h) holds
// what the layer knows of each process.
//
// A program file installed on a simulated drive runs the built program it
// stands for (program_table.h); the process then knows itself by the
// installed path. CREATE_SUSPENDED starts the process stopped before its
// program's first instruction, until ResumeThread of its thread handle.
// STARTF_USESTDHANDLES gives the child the host descriptors of the file or
// stream handles named in the record (a null or invalid handle: the null
// device). CreateProcessA converts its texts from the ANSI code page.
//
// Not served: priority classes (accepted, without effect), and ending the
// calling process through TerminateProcess. Exit codes of host programs
// carry the 8 bits that the host passes on.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win32/kernel/access_rights.h"
#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_CREATE_THREAD = 0x0002;
inline constexpr DWORD PROCESS_VM_OPERATION = 0x0008;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_VM_WRITE = 0x0020;
inline constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
inline constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

inline constexpr DWORD DEBUG_PROCESS = 0x00000001;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
inline constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;
inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
inline constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
// CREATE_SUSPENDED is in thread.h.

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

inline constexpr DWORD TH32CS_SNAPHEAPLIST = 0x00000001;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
inline constexpr DWORD TH32CS_SNAPTHREAD = 0x00000004;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;
inline constexpr DWORD TH32CS_SNAPALL = 0x0000000F;

BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                           LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                           LPPROCESS_INFORMATION process_information);

BOOL WINAPI CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                           LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                           LPPROCESS_INFORMATION process_information);

// This process's command line: the exact text CreateProcessW was given when
// the layer started the process, otherwise its arguments joined by the
// quoting rules that CommandLineToArgvW splits back (command_line_rules.h).
// The text lives as long as the process.
LPWSTR WINAPI GetCommandLineW();

inline constexpr DWORD PROCESS_NAME_NATIVE = 0x00000001;

// The Windows path of a process's program: the installed file it was
// started as, or its host program's Windows form. `size` holds the buffer's
// length in characters and receives the text's; ERROR_INSUFFICIENT_BUFFER
// when it does not fit. Needs a query right; the device form
// (PROCESS_NAME_NATIVE) is not served.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);
// The same path through the process-status interface (what Windows before
// Vista has): needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ; `size`
// characters at most, terminator included, a longer path cut short. Only the
// main module (a null module) is served; another module: ERROR_INVALID_HANDLE.
// The length copied, or 0 on failure.
DWORD WINAPI GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size);

namespace platform {

// A service's program, started for the service control manager: the
// command line's program, found and run as CreateProcessW runs it, in the
// services' session (0). ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when
// the program is not on the machine.
struct ServiceProcess {
  DWORD pid = 0;
  std::uint64_t start_time = 0;  // tells the process from a later one with its id
};
DWORD StartServiceProcess(std::u16string_view command_line, ServiceProcess* started);

}  // namespace platform

// ERROR_INVALID_PARAMETER for an id of no live process (and for 0);
// ERROR_ACCESS_DENIED for more than query and synchronise rights on another
// user's process when the caller is not the superuser.
HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);
// STILL_ACTIVE while the process runs. Needs a query right.
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// Ends the calling process with `exit_code`: exit-time clean-ups run, and
// the whole 32-bit code reaches the parent's GetExitCodeProcess (the host's
// own status, which a shell sees, keeps its low 8 bits).
[[noreturn]] void WINAPI ExitProcess(UINT exit_code);
// Ends the process and returns once it has ended; its exit code becomes
// `exit_code`. ERROR_ACCESS_DENIED without PROCESS_TERMINATE and for a
// process that has already ended, as on Windows.
BOOL WINAPI TerminateProcess(HANDLE process, UINT exit_code);
DWORD WINAPI GetProcessId(HANDLE process);
// The processors a process may run on and those of the machine, one bit per
// processor as GetSystemInfo numbers them: the host's affinity mask of the
// process (what `taskset` sets), within the machine's mask. The calling
// process's pseudo handle or a handle of a process the layer started.
BOOL WINAPI GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask, DWORD_PTR* system_mask);
// The session a live process runs in (the interactive user's for the
// programs of this machine); ERROR_INVALID_PARAMETER for an id no live
// process has or a null output.
BOOL WINAPI ProcessIdToSessionId(DWORD process_id, DWORD* session_id);

// A process list (TH32CS_SNAPPROCESS, alone or within TH32CS_SNAPALL); the
// id argument is ignored for it, as on Windows. A module list
// (TH32CS_SNAPMODULE) of the process with that id (0: the caller's own;
// ERROR_INVALID_PARAMETER for an id no live process has) holds its program
// file. Lists of threads or heaps alone are not served.
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
// ERROR_BAD_LENGTH when dwSize is smaller than the record; ERROR_NO_MORE_FILES
// after the last process.
BOOL WINAPI Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL WINAPI Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
// The first module of a module list: its name, its Windows path and, for the
// caller's own process, the program's module handle. ERROR_BAD_LENGTH when
// dwSize is smaller than the record; ERROR_NO_MORE_FILES for a snapshot
// without a module list.
BOOL WINAPI Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry);
