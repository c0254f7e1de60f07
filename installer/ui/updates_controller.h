// What the main dialog asks of an update controller, and how such a
// controller reports back to it.
//
// No controller ships with the installer: the dialog's pointer stays empty
// and no update check ever runs. A controller that is attached checks for a
// newer installer, downloads it when asked and reports through the two
// observer interfaces, possibly from a thread of its own:
//
//   class MyController : public NorvaleInstaller::UpdatesController { ... };
//   handoff.AttachController(std::make_shared<MyController>(&handoff));
//   ...  controller thread: observer->OnUpdateCheckFinished();
#pragma once

#include <string>

#include "foundation/error.h"

namespace NorvaleInstaller {

class CheckUpdatesOperationObserver {
 public:
  virtual ~CheckUpdatesOperationObserver() = default;
  // The check has ended; the controller's IsUpdateAvailable tells its result.
  virtual void OnUpdateCheckFinished() = 0;
};

class UpdatesControllerObserver : public CheckUpdatesOperationObserver {};

class DownloadUpdatesOperationObserver {
 public:
  virtual ~DownloadUpdatesOperationObserver() = default;
  // The download has ended, successfully or not (IsDownloadFailed).
  virtual void OnDownloadFinished() = 0;
  virtual void OnDownloadError(const Common::Error& error) = 0;
  virtual void OnDownloadProgress(int percent) = 0;
  virtual void OnDownloadStatus(const std::u16string& text) = 0;
};

class UpdatesController {
 public:
  virtual ~UpdatesController() = default;

  virtual bool IsUpdateAvailable() = 0;
  virtual bool HasReleaseNotes() = 0;
  // Empty when there is none.
  virtual std::u16string GetReleaseNotesUrl() = 0;
  // Starts the download; 0 when it raised an error.
  virtual int RunDownload() = 0;
  virtual bool IsDownloadFailed() = 0;
  // The downloaded file.
  virtual std::u16string GetFilePath() = 0;
  // The SHA-256 of the file the controller offered, as 64 hexadecimal
  // digits (either case): the downloaded file is started or installed only
  // when its own digest is this one.
  virtual std::u16string GetFileSha256() = 0;
  // Forgets the dialog; called before the dialog lets the controller go, so
  // that no report reaches a dialog that is gone.
  virtual void Detach() = 0;
};

}  // namespace NorvaleInstaller
