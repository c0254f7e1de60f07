// The silent road and its console observer.
#include "installer/engine/silent_installation.h"

#include <atomic>
#include <memory>

#include "foundation/message_catalogue.h"
#include "foundation/output_stream.h"
#include "installer/engine/composite_progress_calculator.h"
#include "installer/engine/engine_error.h"
#include "installer/engine/installation_manager.h"
#include "installer/engine/installer_log.h"
#include "installer/engine/live_update_version.h"
#include "installer/engine/package_info.h"
#include "platform/win32/files/console.h"

namespace NorvaleInstaller {

namespace {

// Runs an install without a window: it detects the machine's state, leaves early if nothing may or
// need be done, sets a mode, then builds and runs one composite operation. A single
// EventsToConsole object observes that run, and its restart flag goes into the exit code. Its
// output depends on a process-wide count of open consoles, so the same observer serves runs with
// and without one.
constexpr Common::LineTag kTagFailedWithoutCode = 0x4C7A91D300000001;

std::atomic<int> g_open_consoles{0};

// A missing catalogue text becomes an empty string, since a std::u16string must not be constructed
// from a null pointer.
std::u16string SilentText(Common::TextId id) {
  const char16_t* text = Common::CatalogueText(id);
  return text == nullptr ? std::u16string() : std::u16string(text);
}

void WriteLine(const std::u16string& text) {
  if (!InstallerConsole::IsOpen()) return;
  auto& out = Oem::CommandLine::OutputStream::StandardOutput();
  out.Write(text);
  out.EndLine();
}

}  // namespace

InstallerConsole::InstallerConsole() {
  // A program of the windows subsystem has no console until it asks for
  // one; here the new console is the process's standard output.
  AllocConsole();
  open_ = true;
  ++g_open_consoles;
}

void InstallerConsole::Close() {
  // The destructor calls Close again after an explicit Close; this check keeps the count from
  // dropping twice for one console.
  if (!open_) return;
  open_ = false;
  --g_open_consoles;
  FreeConsole();
}

bool InstallerConsole::IsOpen() { return g_open_consoles.load() > 0; }

void EventsToConsole::OnError(const Common::Error& error) {
  // Set before the console check, so HasErrors also reports errors in a run that shows nothing.
  has_errors_ = true;
  if (!InstallerConsole::IsOpen()) return;
  auto& out = Oem::CommandLine::OutputStream::StandardOutput();
  out.WriteError(error);
  out.EndLine();
}

void EventsToConsole::OnMessage(const std::u16string& text) {
  if (verbose_ && !text.empty()) WriteLine(text);
}

void EventsToConsole::OnErrorMessage(const std::u16string& text) {
  has_errors_ = true;
  WriteLine(text);
}

std::uint32_t RunSilentInstallation(bool verbose) {
  InstallationManager manager;
  manager.GetDetector().Detect();
  if (manager.IsRestricted()) {
    LogInfo(SilentText(Common::TextId::SilentRestrictedProducts));
    LogInfo(manager.GetRestrictionReason());
    return kExitUserExit;
  }
  if (manager.GetDetector().HasInstalledProduct()) {
    const std::u16string installed = manager.GetInstalledVersionText();
    const std::u16string package = ReadPackageVersion(manager.GetPackageName());
    if (CompareVersionTexts(package, installed)) {
      manager.SetMode(kModeUpdate);
    } else if (manager.GetInstalledFeatures() == (kFeatureMain | kFeatureBootMedia)) {
      LogInfo(SilentText(Common::TextId::NewerVersionsInstalled));
      return kExitUserExit;
    } else {
      manager.SetMode(kModeChange);
    }
  } else {
    manager.SetMode(kModeInstall);
  }

  auto console = std::make_shared<EventsToConsole>(verbose);
  // The calculator and the composite are given the same observer.
  auto calculator = CreateCompositeProgressCalculator(console);
  calculator->SetRange(0, 100);
  OperationPtr composite = manager.BuildComposite(console, calculator);
  if (!composite) return kExitInstallFailure;
  Common::Error outcome;
  try {
    composite->Run(nullptr);
  } catch (const Common::Error& error) {
    // Already shown: the composite told its listener before throwing. A
    // thrown error without a code is still a failure.
    outcome = error;
    if (!outcome || outcome.GetCode() == 0) outcome = Common::Error(kTagFailedWithoutCode, kErrorInstallationFailed);
    // The user-interface log keeps why the run failed.
    LogError(outcome);
  }
  // If Run did not throw, outcome is still the default, empty error, and the restart flag decides
  // between 0 and 3010.
  return RunExitCode(outcome, console->IsRebootRequired());
}

}  // namespace NorvaleInstaller
