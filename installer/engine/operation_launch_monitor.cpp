// Reading the monitor's autorun command and starting it.
#include "installer/engine/operation_launch_monitor.h"

#include <cstdint>
#include <memory>

#include "foundation/message_catalogue.h"
#include "installer/engine/package_info.h"
#include "installer/engine/product_constants.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {

namespace {

// Two of these mark errors with the same code, kErrorMonitorStart, so the tag is what tells a
// command that could not be read from one that did not start.
constexpr Common::LineTag kTagAutorunNotText = 0x5C1E7A0200000001;
constexpr Common::LineTag kTagMonitorCommandMissing = 0x5C1E7A0200000002;
constexpr Common::LineTag kTagMonitorNotStarted = 0x5C1E7A0200000003;
constexpr Common::LineTag kTagMonitorRunFailed = 0x5C1E7A0200000004;
// The process's own view: no WOW64 bits added.
constexpr int kAutorunRegistryView = 1;

// Leaves the cause empty: StartMonitor adds it, with SetCause for a registry failure and
// AddWin32Cause for the shell's.
Common::Error MonitorStartError(Common::LineTag tag, const std::u16string& value_name) {
  return Common::Error(Common::ErrorNode::CreateWithTexts(
      tag, kErrorMonitorStart, Common::CatalogueText(Common::TextId::MonitorStartFailed), value_name.c_str()));
}

bool IsCommandBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program as the first word of a command (the text between the quotes
// when it starts with one) and what follows it.
void SplitMonitorCommand(const std::u16string& command, std::u16string* program, std::u16string* arguments) {
  // An empty or all-blank command runs every scan to the end and gives an empty program and empty
  // arguments.
  std::size_t start = 0;
  while (start < command.size() && IsCommandBlank(command[start])) ++start;
  std::size_t rest;
  if (start < command.size() && command[start] == u'"') {
    // For "C:\A B\m.exe"  /tray the quotes are at 0 and 13, so the program is the 12 characters
    // between them, blank included; rest becomes 14 and the blanks after it are skipped, leaving
    // /tray.
    const std::size_t close = command.find(u'"', start + 1);
    const std::size_t end = close == std::u16string::npos ? command.size() : close;
    *program = command.substr(start + 1, end - start - 1);
    // Without a closing quote everything after the opening one is the program and no arguments
    // remain.
    rest = close == std::u16string::npos ? command.size() : close + 1;
  } else {
    rest = start;
    while (rest < command.size() && !IsCommandBlank(command[rest])) ++rest;
    *program = command.substr(start, rest - start);
  }
  while (rest < command.size() && IsCommandBlank(command[rest])) ++rest;
  *arguments = command.substr(rest);
}

}  // namespace

void OperationLaunchMonitor::Run(const StopedStatePtr& stopped) {
  if (stopped && stopped->IsStopped()) return;
  // StartMonitor returns its failure and this is where it turns into an exception; an Error tests
  // true only when it holds one.
  if (Common::Error failure = StartMonitor(monitor_type_)) {
    Common::Error error(kTagMonitorRunFailed, kErrorInstallationFailed,
                        Common::CatalogueText(Common::TextId::InstallationHasFailed));
    error.SetCause(failure);
    throw error;
  }
}

// No undo step is offered, so a monitor that was started is not stopped through this operation.
OperationPtr OperationLaunchMonitor::GetRollback() { return nullptr; }

// An empty name is not an error here: StartMonitor looks it up like any other, and a lookup that
// finds nothing becomes the cause.
std::u16string GetMonitorRunName(std::int32_t monitor_type) {
  switch (monitor_type) {
    case 0:
      return GetResourceStringOrEmpty("monitor_run_name");
    case 1:
      return GetResourceStringOrEmpty("corlith_monitor_run_name");
    default:
      return {};
  }
}

// Each step opens from the object before it, so the order is fixed; the unique_ptrs release
// whatever was opened on every return, early ones included.
Common::Error ReadAutorunValue(const std::u16string& value_name, Common::RegValue::Data& data) {
  std::unique_ptr<Common::RegKey> root;
  if (Common::Error error = Common::OpenRegRootKey(root, HKEY_LOCAL_MACHINE, true, kAutorunRegistryView)) return error;
  std::unique_ptr<Common::RegKey> run;
  if (Common::Error error = root->OpenSubKey(kAutorunKey, run)) return error;
  std::unique_ptr<Common::RegValue> value;
  if (Common::Error error = run->OpenValue(value_name, value)) return error;
  return value->Read(data, false);
}

// Writes the command only on success; on failure the caller's string keeps what it had.
Common::Error GetAutorunCommand(const std::u16string& value_name, std::u16string* command) {
  Common::RegValue::Data data;
  if (Common::Error error = ReadAutorunValue(value_name, data)) return error;
  const auto* text = std::get_if<std::u16string>(&data);
  if (text == nullptr) {
    return Common::Error(kTagAutorunNotText, kErrorAutorunValueType,
                         Common::CatalogueText(Common::TextId::RegistryRetrieveFailed));
  }
  *command = *text;
  return Common::Error();
}

Common::Error StartMonitor(std::int32_t monitor_type) {
  const std::u16string value_name = GetMonitorRunName(monitor_type);
  std::u16string command;
  if (Common::Error cause = GetAutorunCommand(value_name, &command)) {
    Common::Error error = MonitorStartError(kTagMonitorCommandMissing, value_name);
    error.SetCause(cause);
    return error;
  }
  std::u16string program, arguments;
  SplitMonitorCommand(command, &program, &arguments);
  // ShellExecuteW returns a number dressed as a handle: above 32 means started, anything lower is
  // an error code. It does not wait for the program to finish.
  const auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, u"open", program.c_str(), arguments.empty() ? nullptr : arguments.c_str(), nullptr,
                    SW_SHOWDEFAULT));
  if (result > 32) return Common::Error();
  Common::Error error = MonitorStartError(kTagMonitorNotStarted, value_name);
  // With the program missing the result is 2, which shows up in the cause as 0x80070002.
  error.AddWin32Cause(static_cast<std::int32_t>(result));
  return error;
}

}  // namespace NorvaleInstaller
