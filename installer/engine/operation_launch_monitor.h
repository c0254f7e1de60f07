// Starting the product's background monitor after an installation.
//
// The package registers the monitor's start command under the machine's
// autorun key; the operation reads it back by the monitor's value name and
// starts it through the shell, so the monitor runs without a log-off:
//
//   composite->Add(Detail::MakeProceedIfFailed(std::make_shared<NorvaleInstaller::OperationLaunchMonitor>(1)));
//
// A failure raises "Installation has failed." over the monitor error
// (kErrorMonitorStart, with the value name as its "MonitorType"), which lies
// over the registry or the shell's error. The composite adds it so that a
// monitor that does not start does not fail the installation.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/reg_key.h"
#include "installer/engine/engine_error.h"
#include "installer/engine/operation.h"

namespace NorvaleInstaller {

// "Monitor operation has failed to start. Try to restart your computer."
inline constexpr std::uint32_t kErrorMonitorStart = Common::MakeErrorCode(kEngineErrorModule, 0x28);
// "Error retrieving value from registry. You may not have the required
// privileges.": the autorun value is no text.
inline constexpr std::uint32_t kErrorAutorunValueType = Common::MakeErrorCode(kEngineErrorModule, 0x29);

// Monitor types: 0 the product's monitor, 1 the tray monitor.
class OperationLaunchMonitor : public Mivo::Interface<OperationLaunchMonitor, Operation> {
 public:
  explicit OperationLaunchMonitor(std::int32_t monitor_type) : monitor_type_(monitor_type) {}
  // Nothing when the run is stopped; otherwise StartMonitor, whose failure is
  // raised under "Installation has failed.".
  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override;

 private:
  std::int32_t monitor_type_;
};

// The autorun value name of a monitor type (resource strings
// monitor_run_name and corlith_monitor_run_name); empty for another type or
// a missing string.
std::u16string GetMonitorRunName(std::int32_t monitor_type);

// The named value under the machine's autorun key, in the process's own
// registry view, as it is stored; the first failure of opening the key, the
// value or reading it.
Common::Error ReadAutorunValue(const std::u16string& value_name, Common::RegValue::Data& data);

// The autorun value as text; a value of another type is
// kErrorAutorunValueType.
Common::Error GetAutorunCommand(const std::u16string& value_name, std::u16string* command);

// Starts the monitor's command through the shell's open verb, the program
// apart from its arguments. The monitor error over the registry's error, or
// over the shell's result as a Win32 cause.
Common::Error StartMonitor(std::int32_t monitor_type);

}  // namespace NorvaleInstaller
