// The Windows Installer call of an install, its attempts and its results.
#include "installer/engine/operation_install.h"

#include <utility>

#include "foundation/handle_holder.h"
#include "foundation/message_catalogue.h"
#include "installer/engine/installed_state_detector.h"
#include "installer/engine/live_update_version.h"
#include "installer/engine/msi_log_holder.h"
#include "installer/engine/package_info.h"
#include "installer/engine/post_install_tasks.h"
#include "installer/engine/product_constants.h"
#include "platform/base/utf.h"
#include "platform/msi/msi.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/timing.h"

namespace NorvaleInstaller {

namespace {

// Installs a package through Windows Installer and turns the result code into a commit, a quiet
// return or an exception. Run prepares the machine, makes this object the current install handler,
// and notes the product code and patches before anything is replaced. RunAttempts then makes the
// call, repeating it while another installation is running, and HandleResult acts on the final
// code. The rollback sits in a wrapper that is committed only when the product is found to be
// installed.
constexpr Common::LineTag kTagInstallInvalidParameters = 0x6E5A4C1100000001;
constexpr Common::LineTag kTagInstallResultFailed = 0x6E5A4C1100000002;
constexpr Common::LineTag kTagInstallAnotherVersion = 0x6E5A4C1100000003;

// Waiting in steps of one second lets a stop be noticed between them.
constexpr DWORD kWaitStepMs = 1000;

std::u16string InstallPackageName() { return GetResourceStringOrEmpty("norvale_installer_msi_package_name"); }

bool RunIsStopped(const StopedStatePtr& stopped) { return stopped && stopped->IsStopped(); }

// Whether the product this package installs is what is installed now, at
// the package's own version.
bool PackageVersionIsInstalled() {
  InstalledStateDetector detector(InstallPackageName());
  detector.Detect();
  // Without an installed product there is no version to compare.
  if (detector.GetState() != kStateInstalled) return false;
  auto package = LiveUpdate::CreateVersion(platform::ToUtf8(ReadPackageVersion(InstallPackageName())));
  auto installed = LiveUpdate::CreateVersion(platform::ToUtf8(detector.GetInstalledVersionText()));
  return LiveUpdate::CompareVersions(package, installed) == 0;
}

// A version conflict gets a cause with its own readable text; other results are attached as plain
// Win32 errors.
[[noreturn]] void ThrowInstallationFailed(std::uint32_t result) {
  Common::Error error(kTagInstallResultFailed, kErrorInstallationFailed,
                      Common::CatalogueText(Common::TextId::InstallationHasFailed));
  if (result == ERROR_PRODUCT_VERSION) {
    error.SetCause(Common::Error(kTagInstallAnotherVersion, kErrorAnotherVersionInstalled,
                                 Common::CatalogueText(Common::TextId::AnotherVersionInstalled)));
  } else {
    error.AddWin32Cause(static_cast<std::int32_t>(result));
  }
  throw error;
}

}  // namespace

// Writes NAME="value" pairs separated by single spaces. A quote inside a value is doubled, as
// Windows Installer expects: a"b becomes "a""b". An empty value gives NAME="", and no properties
// give an empty line.
std::u16string BuildMsiCommandLine(const MsiProperties& properties) {
  std::u16string line;
  for (const auto& [name, value] : properties) {
    if (!line.empty()) line += u' ';
    line += name;
    line += u"=\"";
    for (char16_t c : value) {
      line += c;
      if (c == u'"') line += u'"';
    }
    line += u'"';
  }
  return line;
}

OperationInstall::OperationInstall(OperationObserverPtr observer, std::shared_ptr<std::u16string> package_path,
                                   MsiProperties properties, std::u16string log_path, OperationPtr rollback,
                                   std::int32_t kind)
    : InstallHandlerImpl(observer.get(), std::move(log_path)),
      package_path_(std::move(package_path)),
      observer_(std::move(observer)),
      rollback_(std::make_shared<CommittableOperation>(std::move(rollback))),
      properties_(std::move(properties)),
      kind_(kind) {}

OperationInstall::~OperationInstall() = default;

// Hands out the shared wrapper itself, so a caller that fetched it before the run still sees a
// later commit.
OperationPtr OperationInstall::GetRollback() { return rollback_; }

// Called after a successful install and before the rollback is committed; does nothing here.
void OperationInstall::OnInstalled(const MsiProperties&, const std::u16string&, const std::vector<std::u16string>&) {}

// The result stays empty unless a product related to the upgrade code is found.
std::u16string OperationInstall::GetProductCode() {
  InstalledStateDetector detector(InstallPackageName());
  detector.Detect();
  std::u16string product_code;
  instmsi::GetFirstRelatedProduct(detector.GetUpgradeCode(), &product_code);
  return product_code;
}

void OperationInstall::Run(const StopedStatePtr& stopped) {
  // Seen by the product's own programs while an install runs; closed on
  // every way out.
  Common::HandleHolder mutex;
  mutex.CreateMutex(kInstallerProcessMutex);
  if (RunIsStopped(stopped)) return;

  observer_->SetProgressPosition(0);
  observer_->OnMessage(u"");
  // Keeps a folder the caller gave, else adds an empty one, which then also appears on the command
  // line.
  auto target = properties_.try_emplace(u"TARGETDIR").first;
  RemoveUnsharedFoxDll(target->second);
  EnableLinkedConnections();
  // Checked during the run, not at construction, because an earlier operation may fill the shared
  // text.
  if (!package_path_ || package_path_->empty()) {
    throw Common::Error(kTagInstallInvalidParameters, kErrorInvalidParameters,
                        Common::CatalogueText(Common::TextId::InstallParametersNotValid));
  }

  SetStopState(stopped);
  instmsi::InstallHandlerHolder previous_handler(instmsi::SetCurrentInstallHandler(this));
  // Looked up before the install, which may replace the product and its patches; OnInstalled needs
  // the earlier values.
  const std::u16string product_code = GetProductCode();
  std::vector<std::u16string> patches;
  instmsi::EnumeratePatches(product_code, &patches);

  const std::uint32_t result = RunAttempts(stopped);
  // A failed or cancelled install leaves the old data folder in place.
  if (result == ERROR_SUCCESS || result == ERROR_SUCCESS_REBOOT_REQUIRED) PromoteOnlineBackupFolder();
  // Done for every result, unlike the folder promotion above.
  ReplaceOnlineBackupTasks();
  observer_->EnableCancel(true);
  HandleResult(result, stopped, product_code, patches);
}

// Only "already running" is retried; any other result returns at once. If every attempt meets
// another installation, that code is returned.
std::uint32_t OperationInstall::RunAttempts(const StopedStatePtr& stopped) {
  std::uint32_t result = ERROR_INSTALL_ALREADY_RUNNING;
  for (int attempt = 1; attempt <= kInstallAttempts; ++attempt) {
    const int previous_level = instmsi::GetInternalUiLevel();
    instmsi::SetInternalUiLevel(1);
    instmsi::UILevelHolder level(previous_level);
    {
      instmsi::MsiLogHolder log(GetLogPath().c_str());
      result = MsiInstallProductW(package_path_->c_str(), BuildMsiCommandLine(properties_).c_str());
      log.SetResult(result);
      log.SetKind(kind_);
    }
    if (result != ERROR_INSTALL_ALREADY_RUNNING) return result;
    for (int wait = 0; wait < kAlreadyRunningWaits && !RunIsStopped(stopped); ++wait) Sleep(kWaitStepMs);
    // A stop during the wait gets the code of a cancelled installation, so HandleResult treats
    // both alike.
    if (RunIsStopped(stopped)) return ERROR_INSTALL_USEREXIT;
  }
  return result;
}

void OperationInstall::HandleResult(std::uint32_t result, const StopedStatePtr& stopped,
                                    const std::u16string& product_code, const std::vector<std::u16string>& patches) {
  switch (result) {
    case ERROR_SUCCESS:
    case ERROR_SUCCESS_REBOOT_REQUIRED:
      // Windows Installer has committed (a cancel that came during its
      // commit was not honoured): the run's result stands, whatever the
      // user asks from here on.
      PassPointOfNoReturn(stopped);
      OnInstalled(properties_, product_code, patches);
      rollback_->Commit();
      // A needed restart is still a success: it is passed to the observer, not thrown.
      if (result == ERROR_SUCCESS_REBOOT_REQUIRED) observer_->SetRebootRequired(true);
      return;
    case ERROR_INSTALL_USEREXIT:
      // Cancelled too late to be undone: what is installed is the package,
      // and a rollback of the run must remove it.
      if (PackageVersionIsInstalled()) rollback_->Commit();
      // If this returns, the cancelled run ends without an error.
      ThrowIfUnrequestedUserExit(result, stopped);
      return;
    // Also reached when all attempts found another installation running.
    default:
      ThrowInstallationFailed(result);
  }
}

}  // namespace NorvaleInstaller
