// The installer's main dialog: a borderless modal window that hosts the page
// tree, shows one of its twelve pages at a time, turns the commands its
// widgets bubble up into install, update, repair and removal runs, and at the
// end holds the program's exit code.
//
//   MivoPageV2 dialog(start_installation, GetInstallationManager(), services);
//   dialog.RunModal(GetActiveWindow());
//   DWORD code = dialog.GetExitCode();   // 1604 when no run ended
//
// The dialog and its page tree belong to the user-interface thread. The run
// controller's events come from the engine's worker thread and reach the
// tree only as changes posted to the dialog's window (PageRoot::PostChange),
// so the two threads never use the tree at once. A question parks the
// worker until the user answers it.
//
// The header's close button and WM_CLOSE during a run cancel it where
// Windows Installer can still cancel: WM_CLOSE then ends the dialog once the
// run has ended and its result page has been painted, with the run's own
// code; the close button leaves the result page up. On a result page the
// close button keeps the run's code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "installer/engine/installation_manager.h"
#include "installer/ui/main_dialog.h"
#include "installer/ui/mivo_page_v2_controller.h"
#include "installer/ui/mivo_page_v2_pages.h"
#include "installer/ui/toolkit/c_static_ex.h"
#include "installer/ui/toolkit/page_root.h"
#include "installer/ui/toolkit/shade_window.h"
#include "installer/ui/update_handoff.h"
#include "installer/ui/updates_controller.h"

namespace NorvaleInstaller {

// Usage events the dialog sends at the end of a run.
enum class UsageMeasureKind { kInstall = 0, kUpdate = 1, kUninstall = 4 };

// What the dialog uses of the program around it; an empty member does
// nothing (or, for those with an answer, what the comment says).
struct MivoPageV2Services {
  // The composite of a run: the program gives the installation manager's
  // BuildComposite; empty: no run has anything to do.
  CompositeBuilder build_composite;
  // Copies the named files beside the program and waits for the copy.
  std::function<void(const std::vector<std::u16string>&)> copy_files;
  // Starts Wendlow with a usage event; the flag and number matter for
  // kUpdate only.
  std::function<void(UsageMeasureKind kind, bool no_product_installed, int installed_version_number)> send_usage_measure;
  // Starts Wendlow with an install report over the Windows Installer log.
  std::function<void(const std::u16string& msi_log_path)> send_install_report;
  // Empty: the engine's own checks.
  std::function<bool()> is_cairnfold_present;
  std::function<bool()> is_continuous_protection_available;
};

class MivoPageV2 : public PageRoot,
                   public CStaticEx::LinkHandler,
                   public MivoPageV2ControllerDialog,
                   public MivoPageV2PageContext,
                   public UpdatesControllerObserver,
                   public DownloadUpdatesOperationObserver,
                   public MainDialog {
 public:
  static constexpr UINT_PTR kAnimationTimer = 1000;
  static constexpr UINT_PTR kFirstShowTimer = 1001;
  static constexpr int kInitialExitCode = 1604;

  MivoPageV2(bool start_at_once, InstallationManager& manager, MivoPageV2Services services = {});
  ~MivoPageV2() override;

  // Shows the error page over these errors (mode 0, exit code 1603).
  INT_PTR ShowStartupErrors(const std::vector<Common::Error>& errors);
  // Runs the dialog modally; the modal result carries no meaning, but -1:
  // the dialog could not be shown (GetLastError says why).
  INT_PTR DoModal(HWND owner);
  DWORD RunModal(HWND owner) override;
  DWORD GetExitCode() const override { return static_cast<DWORD>(exit_code_); }

  // Indexes 0 to 11; others do nothing. User-interface thread.
  void ShowPage(int index) override;
  void ShowPage(MivoPageV2Page* page);
  void ShowQuestion(int kind, const std::u16string& message, const std::u16string& details) override;
  void Finish(int exit_code, bool report) override;
  void RunOnDialogThread(std::function<void()> change) override;
  bool IsUpdateOfInstalled() override;
  void CaptureMeasurementData() override;
  std::vector<Common::Error> GetErrorsToShow() override;

  void HandleCommand(int id, int argument) override;
  void OnLinkClicked(const char16_t* link) override;

  // The pages' context.
  std::int32_t Mode() override { return manager_.GetMode(); }
  int ExitCode() override { return exit_code_; }
  bool IsRebootRequired() override { return controller_.IsRebootRequired(); }
  std::u16string RestrictionReason() override { return manager_.GetRestrictionReason(); }
  bool IsCairnfoldPresent() override;
  bool IsContinuousProtectionApiAvailable() override;
  void SetRemovalOptions(bool remove_cairnfold, bool cairnfold_option, bool remove_storages) override;
  bool HasReleaseNotes() override { return handoff_.HasReleaseNotes(); }

  // The update controller, attached before its check starts; it reports to
  // this dialog, from any thread. None ships with the installer.
  void AttachUpdateController(std::shared_ptr<UpdatesController> controller);
  // The controller's reports: each is handed to the dialog's thread.
  void OnUpdateCheckFinished() override;
  void OnDownloadFinished() override;
  void OnDownloadError(const Common::Error& error) override;
  void OnDownloadProgress(int percent) override;
  void OnDownloadStatus(const std::u16string& text) override;

  MivoPageV2Page* Page(int index) const { return index >= 0 && index < kPageCount ? pages_[index] : nullptr; }
  MivoPageV2Page* CurrentPage() const { return current_page_; }
  int CurrentPageIndex() const;
  MivoPageV2Controller& Controller() { return controller_; }
  HWND DialogWindow() const { return Window(); }

  // The dialog procedure of the dialog's window.
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM w, LPARAM l);

 protected:
  void OnDragRequested() override;

 private:
  bool OnMessage(UINT message, WPARAM w, LPARAM l, LRESULT* result);
  void OnInitDialog();
  void ChooseFirstPage();
  void StartInstallation();
  void StartUpdate();
  void StartRepair();
  void StartRemoval();
  void StartUninstall();
  void StartRun(std::int32_t mode);
  // Installs the package the update hand-off downloaded.
  void InstallDownloadedPackage();
  void SaveLogs();
  void LaunchProduct();
  void RestartComputer();
  // Hides and ends the dialog, or, while a run is going, cancels it and ends
  // the dialog once the run has ended and its result page has been painted.
  void Close();
  // After each paint: the first paint of a run's result page is logged and
  // ends a dialog asked to close.
  void OnPainted();
  // Hides and ends the dialog with this modal result.
  void EndNow(int result = 1603);
  bool RunIsGoing() const { return controller_.IsRunning(); }

  InstallationManager& manager_;
  MivoPageV2Services services_;
  std::vector<Common::Error> startup_errors_;
  bool restricted_at_start_ = false;
  MivoPageV2Page* pages_[kPageCount] = {};
  MivoPageV2Page* current_page_ = nullptr;
  int exit_code_ = kInitialExitCode;
  bool no_product_installed_ = false;
  int installed_version_number_ = 0;
  MivoPageV2Controller controller_;
  ShadeWindow shade_;
  bool first_show_pending_ = true;
  bool start_at_once_;
  // The dialog ends as soon as the run has ended and its result page has
  // been painted.
  bool close_pending_ = false;
  // A run has ended and its result page has not been painted yet.
  bool result_unseen_ = false;
  DWORD ui_thread_ = 0;

  // The dialog's operations as the update hand-off uses them.
  class HandoffHost : public UpdateHandoffHost {
   public:
    explicit HandoffHost(MivoPageV2& dialog) : dialog_(dialog) {}
    void ShowPage(int index) override { dialog_.ShowPage(index); }
    void ShowAndActivate() override;
    void SetDownloadProgress(int percent) override;
    void SetDownloadStatus(const std::u16string& text) override;
    void ShowQuestion(int kind, const std::u16string& message, const std::u16string& details) override {
      dialog_.ShowQuestion(kind, message, details);
    }
    void EndDialog(int result) override { dialog_.EndNow(result); }
    void InstallDownloadedPackage() override { dialog_.InstallDownloadedPackage(); }

   private:
    MivoPageV2& dialog_;
  };
  HandoffHost handoff_host_{*this};
  // Last, so that it goes first: the controller is detached and let go
  // before the run controller and the pages.
  UpdateHandoff handoff_;
};

// The dialog made last and not yet destroyed, or none.
MivoPageV2* MainDialogInstance();

}  // namespace NorvaleInstaller
