// Process snapshots, WMI command lines, terminations under the debug
// privilege, program names, registered programs and the shell's windows.
#include "installer/engine/process_utilities.h"

#include <memory>

#include "foundation/error.h"
#include "foundation/file_version_strings.h"
#include "foundation/registry.h"
#include "foundation/token_security.h"
#include "foundation/wmi_connection.h"
#include "installer/engine/package_info.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/window.h"

namespace NorvaleInstaller {

namespace {

// Finds, describes and ends processes, starts registered programs and signals the shell, giving an
// empty result or false where a step fails. Ending by image name first gathers all ids from one
// snapshot and then ends them one by one, each inside its own privilege scope.
// DescribeProcessEntry goes from the id in a text to the program's path and on to its file
// description, and hands back the text it was given when a step fails. The test for systems before
// Vista decides both how the shell is told to exit and how a program's path is read.
constexpr const char* kDebugPrivilege = "SeDebugPrivilege";
constexpr DWORD kTerminateWaitMs = 3000;
constexpr UINT kTrayExitMessage = 0x5B4;
constexpr DWORD kImagePathSize = 260;

// Windows before Vista, or the 9x family.
bool ShellBeforeVista() {
  DWORD version = GetVersion();
  // The top bit marks the 9x family and the low byte holds the major version: Windows XP, 5.1,
  // gives 5 and counts as before Vista, while Vista gives 6.
  return (version & 0x80000000u) != 0 || (version & 0xFF) < 6;
}

// The decimal number that is the whole text; false for anything else.
bool ParseProcessId(const std::u16string& text, DWORD* id) {
  // Ten digits are enough for 4294967295, the largest id, and keep the 64-bit sum below from
  // overflowing.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  // Ten digits can still be too many for 32 bits: 4294967296 is refused here, and the caller's id
  // stays untouched.
  if (value > 0xFFFFFFFFu) return false;
  *id = static_cast<DWORD>(value);
  return true;
}

}  // namespace

bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Characters are mapped one by one, so a pair that differs in length, such as a sharp s and
    // "SS", is never equal.
    if (platform::DowncaseChar(a[i]) != platform::DowncaseChar(b[i])) return false;
  }
  return true;
}

std::vector<DWORD> FindProcessIdsByImageName(const std::u16string& image_name) {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr) return ids;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (EqualsIgnoringCase(entry.szExeFile, image_name)) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

std::u16string GetProcessCommandLine(DWORD process_id) {
  WmiServices services;
  // The connection's result is true when there is an error, so this branch is the failed
  // connection.
  if (WmiConnect(nullptr, nullptr, nullptr, u"root\\cimv2", services)) return {};
  try {
    WmiConnection processes(services.Get(), u"Win32_Process");
    const std::u16string condition = u"ProcessId=" + FormatNumberText(process_id, 0);
    std::unique_ptr<WmiEnumerator> results = processes.ExecQuery(condition.c_str());
    platform::com::ComPtr<IWbemClassObject> object;
    // A process id names at most one running process, so the first object is the only one read.
    if (!results || !results->Next(object)) return {};
    platform::com::Bstr text;
    if (WmiGetPropertyText(object.Get(), u"CommandLine", text)) return {};
    return text.text();
  } catch (const Common::Error&) {
    // The WMI wrappers can throw; catching here lets callers rely on an empty text instead of an
    // exception.
    return {};
  }
}

DebugPriveledgeScope::DebugPriveledgeScope() : held_(Common::IsPrivilegeEnabled(kDebugPrivilege, nullptr)) {
  // Skipped when the privilege was on already, which leaves enabled_ false and keeps the
  // destructor from switching it off. A scope nested in another one therefore changes nothing.
  if (!held_) enabled_ = Common::EnablePrivilege(kDebugPrivilege, nullptr, true);
}

DebugPriveledgeScope::~DebugPriveledgeScope() {
  if (enabled_) Common::EnablePrivilege(kDebugPrivilege, nullptr, false);
}

bool TerminateProcessById(DWORD process_id) {
  // Must come before OpenProcess, because the privilege counts when the handle is opened.
  DebugPriveledgeScope debug;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id);
  if (process == nullptr) return false;
  // TerminateProcess only starts the end and returns at once, so the wait, which needs the
  // SYNCHRONIZE right, is what confirms it.
  bool ended = TerminateProcess(process, 0) && WaitForSingleObject(process, kTerminateWaitMs) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

void TerminateProcessesByImageName(const std::u16string& image_name) {
  // A process that cannot be ended does not keep the rest from being tried.
  for (DWORD id : FindProcessIdsByImageName(image_name)) TerminateProcessById(id);
}

void PostShellExit() {
  if (ShellBeforeVista()) {
    // The message is posted, not sent, so the call does not wait for the shell to act on it.
    if (HWND desktop = FindWindowW(u"Progman", nullptr)) PostMessageW(desktop, WM_QUIT, 0, 0);
    return;
  }
  if (HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr)) PostMessageW(tray, kTrayExitMessage, 0, 0);
}

bool IsShellTrayPresent() { return FindWindowW(u"Shell_TrayWnd", nullptr) != nullptr; }

std::u16string GetProcessImagePath(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
  if (process == nullptr) return {};
  WCHAR path[kImagePathSize] = {};
  std::u16string image;
  if (ShellBeforeVista()) {
    DWORD length = GetModuleFileNameExW(process, nullptr, path, kImagePathSize);
    if (length != 0) image.assign(path, length);
  } else {
    using QueryFullProcessImageName = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    HMODULE kernel = GetModuleHandleW(u"Kernel32.dll");
    // The function is looked up at run time because systems before Vista do not export it, and a
    // fixed import would keep the program from loading there.
    auto query = kernel == nullptr ? nullptr
                                   : platform::ExportAs<QueryFullProcessImageName>(
                                         GetProcAddress(kernel, "QueryFullProcessImageNameW"));
    // Goes in as the buffer's capacity and comes back as the path's length without the closing
    // null.
    DWORD size = kImagePathSize;
    if (query != nullptr && query(process, 0, path, &size)) image.assign(path, size);
  }
  CloseHandle(process);
  return image;
}

std::u16string DescribeProcessEntry(const std::u16string& entry) {
  std::size_t open = entry.find(u"(PID ");
  if (open == std::u16string::npos) return entry;
  std::size_t close = entry.find(u')', open + 5);
  if (close == std::u16string::npos) return entry;
  DWORD id = 0;
  // For "Monitor (PID 42)" open is 8 and close is 15, so the text taken starts at 13, is 2 long
  // and reads "42".
  if (!ParseProcessId(entry.substr(open + 5, close - open - 5), &id)) return entry;
  const std::u16string image = GetProcessImagePath(id);
  if (image.empty()) return entry;
  Common::FileVersionStrings strings;
  if (!Common::GetFileVersionStrings(image.c_str(), strings) || strings[Common::kVersionFileDescription].empty()) {
    return entry;
  }
  return strings[Common::kVersionFileDescription];
}

bool RunRegisteredProgram(const std::u16string& key_path, const std::u16string& value_name,
                          const std::u16string& arguments, DWORD* exit_code) {
  const Windows::Registry machine(HKEY_LOCAL_MACHINE, 0);
  const std::u16string program = machine.QueryString(key_path, value_name.c_str(), u"");
  if (program.empty()) return false;
  // The quotes keep a path with blanks together, since CreateProcessW gets no separate program
  // name. The string is not const because CreateProcessW may write to the buffer.
  std::u16string command_line = u"\"" + program + u"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &started)) {
    return false;
  }
  // The wait has to come before the exit code is read, or a running program would yield
  // STILL_ACTIVE.
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  // When the code cannot be read the caller's variable keeps its value, and the result is still
  // true because the program did run.
  if (exit_code != nullptr && GetExitCodeProcess(started.hProcess, &code)) *exit_code = code;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

}  // namespace NorvaleInstaller
