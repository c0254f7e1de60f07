// The main dialog's side of an update: after an attached controller's check
// it offers the newer installer, downloads it on request, and then starts a
// downloaded program that takes the installation over or installs a
// downloaded package itself.
//
// The dialog owns one hand-off, gives it the dialog's operations through
// UpdateHandoffHost and passes its update commands on; the hand-off is also
// the observer an attached controller reports to:
//
//   UpdateHandoff handoff(dialog_host);
//   handoff.AttachController(controller);  // none ships: every path stays idle
//   case 12: handoff.RetryDownload(); break;
//   case 13: handoff.ViewReleaseNotes(); break;
//
// A downloaded file is run or installed only when its SHA-256 is the one the
// controller gave; from that check until the hand-off goes away the file is
// held open against writers, so the file that runs is the file that was
// checked. A package is told from a program by a ".msi" ending in any
// letter case. Release notes are opened only at an https address.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/handle_holder.h"
#include "installer/engine/engine_error.h"
#include "installer/engine/installation_manager.h"
#include "installer/ui/updates_controller.h"

namespace NorvaleInstaller {

// The downloaded file is not the one the controller offered (or cannot be
// read to tell).
inline constexpr std::uint32_t kErrorDownloadNotVerified = Common::MakeErrorCode(kEngineErrorModule, 0x40);
// A release-notes address that is not https.
inline constexpr std::uint32_t kErrorReleaseNotesNotSecure = Common::MakeErrorCode(kEngineErrorModule, 0x41);

// The dialog's operations the hand-off uses.
class UpdateHandoffHost {
 public:
  virtual ~UpdateHandoffHost() = default;
  // The dialog's ShowPage (index).
  virtual void ShowPage(int index) = 0;
  // ShowWindow (SW_SHOW) and SwitchToThisWindow (window, TRUE).
  virtual void ShowAndActivate() = 0;
  // The current progress bar's SetDirect (percent), when there is a bar.
  virtual void SetDownloadProgress(int percent) = 0;
  // The progress page's SetDetails (text).
  virtual void SetDownloadStatus(const std::u16string& text) = 0;
  // The dialog's ShowQuestion (kind, message, details).
  virtual void ShowQuestion(int kind, const std::u16string& message, const std::u16string& details) = 0;
  // EndDialog (result), leaving the exit code as it is.
  virtual void EndDialog(int result) = 0;
  // The dialog's InstallDownloadedPackage.
  virtual void InstallDownloadedPackage() = 0;
};

class UpdateHandoff : public UpdatesControllerObserver, public DownloadUpdatesOperationObserver {
 public:
  // Page indexes of the dialog this flow shows.
  static constexpr int kPageInstallProposal = 0;
  static constexpr int kPageInstallRestricted = 1;
  static constexpr int kPageInstallProgress = 2;
  static constexpr int kPageDownloadProposal = 9;
  // The question kind of the retry/cancel page.
  static constexpr int kQuestionRetryCancel = 0;

  // A downloaded package is installed through `manager`.
  explicit UpdateHandoff(UpdateHandoffHost& host, InstallationManager& manager = GetInstallationManager());
  // Detaches and releases the controller.
  ~UpdateHandoff() override;
  UpdateHandoff(const UpdateHandoff&) = delete;
  UpdateHandoff& operator=(const UpdateHandoff&) = delete;

  // Attach before the controller's check starts.
  void AttachController(std::shared_ptr<UpdatesController> controller);
  bool HasController() const { return controller_ != nullptr; }
  // Whether the download page offers its release-notes link.
  bool HasReleaseNotes() const;

  // Command 12 "Download and install".
  void RetryDownload();
  // The controller's RunDownload, 0 without a controller.
  int StartDownload();
  // Command 13 "View Release Notes"; nothing without a controller.
  void ViewReleaseNotes();
  // The errors of the download since the last retry, oldest first.
  std::vector<Common::Error> GetDownloadErrors() const;

  void OnUpdateCheckFinished() override;
  void OnDownloadFinished() override;
  void OnDownloadError(const Common::Error& error) override;
  void OnDownloadProgress(int percent) override;
  void OnDownloadStatus(const std::u16string& text) override;

  // True when the path ends in ".msi" in any letter case.
  static bool IsPackagePath(const std::u16string& path);

 private:
  // Opens the file against writers and checks its digest; the open file is
  // kept in verified_ on success.
  Common::Error VerifyDownload(const std::u16string& path, const std::u16string& expected_sha256);

  UpdateHandoffHost& host_;
  InstallationManager& manager_;
  std::shared_ptr<UpdatesController> controller_;
  mutable std::mutex mutex_;
  std::vector<Common::Error> download_errors_;
  Common::HandleHolder verified_;
};

}  // namespace NorvaleInstaller
