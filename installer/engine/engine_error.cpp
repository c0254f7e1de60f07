// The user-exit error and the exit code of a run.
#include "installer/engine/engine_error.h"

#include "foundation/message_catalogue.h"

namespace NorvaleInstaller {

namespace {
// Builds the error for a cancel that came from Windows Installer itself, and later finds it again
// by its code to choose the exit code of the run.
constexpr Common::LineTag kTagUserExit = 0x6E5A41C300000001;
}  // namespace

Common::Error MakeUserExitError() {
  Common::Error error(kTagUserExit, kErrorUserExit,
                      Common::CatalogueText(Common::TextId::InstallationCanceledByUser));
  error.AddWin32Cause(static_cast<std::int32_t>(kExitUserExit));
  return error;
}

bool IsUserExit(const Common::Error& error) { return static_cast<bool>(error.Find(kErrorUserExit)); }

void ThrowIfUnrequestedUserExit(std::uint32_t result, const StopedStatePtr& stopped) {
  if (result != kExitUserExit) return;
  if (stopped && stopped->IsStopped()) return;
  throw MakeUserExitError();
}

std::uint32_t RunExitCode(const Common::Error& outcome, bool reboot_required) {
  if (!outcome || outcome.GetCode() == 0) return reboot_required ? kExitRebootRequired : kExitSuccess;
  // Any error makes a pending restart irrelevant. A user exit found deeper in the chain, as the
  // cause of another error, still gives 1602.
  return IsUserExit(outcome) ? kExitUserExit : kExitInstallFailure;
}

}  // namespace NorvaleInstaller
