// The stop-backup request and its fallback of ending the service's processes.
#include "installer/engine/operation_stop_backup.h"

#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/wide_string.h"
#include "installer/engine/package_info.h"
#include "installer/engine/process_utilities.h"
#include "platform/win32/kernel/error_codes.h"
#include "runtime/stop_backup.h"

namespace NorvaleInstaller {

namespace {

constexpr Common::LineTag kTagNoAnswer = 0x16FE322F00000001;

}  // namespace

OperationStopBackup::OperationStopBackup(OperationObserverPtr observer, std::u16string installed_version)
    : observer_(std::move(observer)), installed_version_(std::move(installed_version)) {}

void OperationStopBackup::Run(const StopedStatePtr&) {
  if (observer_) {
    observer_->SetProgressRange(0, 1);
    observer_->SetProgressPosition(0);
  }
  const std::string server = Common::NarrowLowBytes(GetResourceStringOrEmpty("demon_server_name"));
  // Returns only once the outcome is known, so the steps after this operation do not overlap with
  // the request.
  switch (Processor::Network::StopBackup(server, Common::NarrowLowBytes(installed_version_))) {
    // A service that cannot be reached counts as success, just like one that has stopped its
    // backups.
    case Processor::Network::StopBackupResult::kNotReached:
    case Processor::Network::StopBackupResult::kStopped:
      break;
    case Processor::Network::StopBackupResult::kTimedOut:
      // Its processes go, whatever each termination answers.
      TerminateProcessesByImageName(u"VaultkeepService.exe");
      break;
    // The one outcome that fails the operation. The processes are not ended here, unlike after a
    // timeout.
    case Processor::Network::StopBackupResult::kNoAnswer: {
      Common::Error error(kTagNoAnswer, kErrorBackupServiceNoAnswer,
                          Common::CatalogueText(Common::TextId::BackupServiceNoAnswer));
      error.AddWin32Cause(ERROR_TIMEOUT);
      // Leaves before the final progress step, so the observer stays at position 0 of 1.
      throw error;
    }
  }
  // Reached after a timeout too, even if some of the processes could not be ended.
  if (observer_) observer_->SetProgressPosition(1);
}

}  // namespace NorvaleInstaller
