// The run controller of the installer's dialog: it has the installation
// manager build the operations of the current mode, runs them on a worker
// thread, and carries the engine's events from that thread back to the
// dialog and its pages.
//
//   MivoPageV2Controller controller(&dialog, manager, builder);
//   manager.SetMode(kModeInstall);
//   controller.Start();                       // returns at once
//   controller.GetStopState()->Stop();        // the user cancels
//
// Every event arrives on the worker thread. The controller never touches a
// page there: progress broadcasts, questions and the end of the run are
// handed to the dialog's RunOnDialogThread, which runs them on the
// user-interface thread in the order they were handed over. A question
// leaves the worker parked in the engine's install handler until the
// dialog answers it with InstallHandlerImpl::ResumeWaitingThread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "installer/engine/composite_progress_calculator.h"
#include "installer/engine/installation_manager.h"
#include "installer/engine/operation.h"
#include "installer/engine/operation_stop_backup.h"
#include "installer/engine/operation_thread_launcher.h"
#include "installer/engine/stoped_state.h"

namespace NorvaleInstaller {

// What the controller asks of the dialog.
class MivoPageV2ControllerDialog {
 public:
  virtual ~MivoPageV2ControllerDialog() = default;
  // Runs `change` on the dialog's thread, after every change handed over
  // before it; from any thread.
  virtual void RunOnDialogThread(std::function<void()> change) = 0;
  // The dialog's thread: a question page with its texts (kind 0 retry or
  // cancel, 1 retry, ignore or cancel).
  virtual void ShowQuestion(int kind, const std::u16string& message, const std::u16string& details) = 0;
  // The dialog's thread: the run's exit code; report: Wendlow may be told.
  virtual void Finish(int exit_code, bool report) = 0;
  virtual void ShowPage(int index) = 0;
  // The package is newer than the installed product of the family.
  virtual bool IsUpdateOfInstalled() = 0;
  // Right after an update run was started.
  virtual void CaptureMeasurementData() = 0;
};

// The composite of a run (the program's is the installation manager's
// BuildComposite); without one, no run has anything to do.
using CompositeBuilder =
    std::function<OperationPtr(OperationEventsListenerPtr, std::shared_ptr<CompositeProgressCalculator>)>;

class MivoPageV2Controller {
 public:
  // The page side of the progress broadcasts; a listener registers with the
  // current controller when it is made and leaves when it is destroyed.
  // The controller hands the calls over on the dialog's thread.
  class Listener {
   public:
    Listener();
    virtual ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    virtual void SetDetails(const std::u16string& text) {}
    virtual void Unused2() {}
    virtual void Unused3() {}
    virtual void Unused4() {}
    virtual int Unused5() { return kAnswerNobody; }
    virtual int Unused6() { return kAnswerNobody; }
    virtual int Unused7() { return kAnswerNobody; }
    virtual int Unused8() { return kAnswerNobody; }
    virtual int Unused9() { return kAnswerNobody; }
    virtual void Unused10() {}
    virtual void SetProgressRange(std::int32_t minimum, std::int32_t maximum) {}
    virtual void SetProgressPosition(std::int32_t position) {}
    virtual void AdvanceProgress(std::int32_t delta) {}
    virtual void SetProgressStep(std::int32_t step) {}
    virtual void StepProgress() {}
  };

  class OperationProgressListener;
  class CompositeOperationListener;

  // Messages of Windows Installer kept as errors of a run.
  static constexpr std::uint32_t kErrorInstallerMessage = 0x00620002;
  // "1946." warnings passed over without asking, per controller.
  static constexpr int kWarningRetries = 30;

  MivoPageV2Controller(MivoPageV2ControllerDialog* dialog, InstallationManager& manager,
                       CompositeBuilder builder = {});
  virtual ~MivoPageV2Controller();
  MivoPageV2Controller(const MivoPageV2Controller&) = delete;
  MivoPageV2Controller& operator=(const MivoPageV2Controller&) = delete;

  virtual void Unused() {}
  // The engine's cancel-button events change nothing.
  virtual void EnableCancel(bool enable) {}

  // Starts a run of the manager's current mode (nothing for a mode that
  // builds nothing; false then). A failure to build or start the run is
  // kept in the manager's errors and ends the run at once with 1603.
  bool Start();
  // The current run's cancel flag.
  std::shared_ptr<BasicStopedState> GetStopState();
  bool IsRebootRequired() const { return reboot_required_.load(); }
  // A run was started and its end has not been handed to the dialog yet.
  bool IsRunning() const { return running_.load(); }
  // Asks the current run to stop and answers a parked question with
  // Cancel; the run then ends by itself.
  void Cancel();

  // The worker thread, at the end of the run.
  void Finish();

  void AddListener(Listener* listener);
  void RemoveListener(Listener* listener);

  InstallationManager& Manager() { return manager_; }

 private:
  friend class OperationProgressListener;
  friend class CompositeOperationListener;

  // Every registered listener, on the dialog's thread.
  void Broadcast(std::function<void(Listener*)> call);
  void OnErrorMessage(const std::u16string& text);
  int AskOnError(const std::u16string& text);
  int OnFilesInUse(const std::u16string& text);
  void Ask(int kind, const std::u16string& message, const std::u16string& details);
  // The dialog's thread: the run's end.
  void EndRun(int exit_code);

  MivoPageV2ControllerDialog* dialog_;
  InstallationManager& manager_;
  CompositeBuilder builder_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<BasicStopedState> stop_state_;          // guarded by state_mutex_
  std::shared_ptr<OperationThreadLauncher> launcher_;     // user-interface thread
  std::atomic<bool> reboot_required_{false};
  std::atomic<bool> running_{false};
  // The composite of the current run has ended (its Finish ran).
  std::atomic<bool> ended_{false};
  std::shared_ptr<OperationProgressListener> progress_listener_;
  std::shared_ptr<CompositeOperationListener> composite_listener_;
  std::shared_ptr<CompositeProgressCalculatorImpl> calculator_;
  std::shared_ptr<OperationStopBackup> stop_backup_;
  int warning_retries_ = 0;  // worker thread
  std::mutex listeners_mutex_;
  std::set<Listener*> listeners_;  // guarded by listeners_mutex_
};

// The controller made last and not yet destroyed, or none.
MivoPageV2Controller* CurrentController();

class MivoPageV2Controller::OperationProgressListener
    : public Mivo::Interface<OperationProgressListener, OperationObserver> {
 public:
  explicit OperationProgressListener(MivoPageV2Controller* controller) : controller_(controller) {}
  void OnCompleted() override {}
  void OnError(const Common::Error& error) override;
  void EnableCancel(bool enable) override { controller_->EnableCancel(enable); }
  void OnMessage(const std::u16string& text) override {}
  void SetProgressRange(std::int32_t minimum, std::int32_t maximum) override;
  void SetProgressPosition(std::int32_t position) override;
  void AdvanceProgress(std::int32_t delta) override;
  void SetProgressStep(std::int32_t step) override;
  void StepProgress() override;
  void OnErrorMessage(const std::u16string& text) override { controller_->OnErrorMessage(text); }
  int AskOnError(const std::u16string& text) override { return controller_->AskOnError(text); }
  int OnOutOfDiskSpace() override;
  int OnFilesInUse(const std::u16string& text) override { return controller_->OnFilesInUse(text); }
  int OnQuestion(const std::u16string& text) override;
  int OnStopBackupRequest() override;
  void SetRebootRequired(bool required) override { controller_->reboot_required_.store(required); }
  bool IsRebootRequired() override { return false; }
  bool HasErrors() override { return false; }
  void ResetErrors() override {}
  double GetProgress() override { return 0.0; }

 private:
  MivoPageV2Controller* controller_;
};

class MivoPageV2Controller::CompositeOperationListener
    : public Mivo::Interface<CompositeOperationListener, OperationEventsListener> {
 public:
  explicit CompositeOperationListener(MivoPageV2Controller* controller) : controller_(controller) {}
  void OnCompleted() override { controller_->Finish(); }
  void OnError(const Common::Error& error) override;

 private:
  MivoPageV2Controller* controller_;
};

}  // namespace NorvaleInstaller
