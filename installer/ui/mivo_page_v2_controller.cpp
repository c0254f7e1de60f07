// The run controller and its two engine listeners.
#include "installer/ui/mivo_page_v2_controller.h"

#include <atomic>
#include <utility>
#include <vector>

#include "foundation/message_catalogue.h"
#include "installer/engine/install_handler.h"
#include "installer/engine/installer_log.h"
#include "installer/engine/process_utilities.h"
#include "platform/win32/kernel/timing.h"

namespace NorvaleInstaller {
namespace {

// Runs an installation for the dialog and carries its events back. Start has the builder make the
// composite and gives it to a launcher with a fresh stop flag; from then on the engine calls the
// listeners from the worker thread. Progress, questions and the end of the run go through the
// dialog's queue, while errors go straight into the manager. When the composite completes, Finish
// turns errors, stop flag and restart request into an exit code, and EndRun shows the matching
// page. Page listeners find the controller through this pointer, so it has to be made before they
// are.
std::atomic<MivoPageV2Controller*> g_controller{nullptr};

constexpr Common::LineTag kTagCorruptedFile = 0x0A6D2CFA1C394C9C;
constexpr Common::LineTag kTagInstallerMessage = 0x0A6D2CFA1C394C9F;
constexpr Common::LineTag kTagStartFailed = 0x0A6D2CFA1C394CA1;

// Pages the end of a run shows.
constexpr int kSuccessPage = 8;
constexpr int kCancelledPage = 5;
constexpr int kErrorPage = 6;
constexpr int kProposalPage = 0;

}  // namespace

MivoPageV2Controller* CurrentController() { return g_controller.load(); }

MivoPageV2Controller::Listener::Listener() {
  // A listener made while there is no controller stays unregistered; a controller made later does
  // not pick it up.
  if (MivoPageV2Controller* controller = CurrentController()) controller->AddListener(this);
}

MivoPageV2Controller::Listener::~Listener() {
  if (MivoPageV2Controller* controller = CurrentController()) controller->RemoveListener(this);
}

MivoPageV2Controller::MivoPageV2Controller(MivoPageV2ControllerDialog* dialog, InstallationManager& manager,
                                           CompositeBuilder builder)
    : dialog_(dialog), manager_(manager), builder_(std::move(builder)) {
  // There is a flag from the start, so GetStopState and Cancel have one to work on before the
  // first run.
  stop_state_ = CreateStopedState();
  progress_listener_ = std::make_shared<OperationProgressListener>(this);
  composite_listener_ = std::make_shared<CompositeOperationListener>(this);
  calculator_ = CreateCompositeProgressCalculator(progress_listener_);
  stop_backup_ = std::make_shared<OperationStopBackup>(progress_listener_, manager_.GetInstalledVersionText());
  g_controller.store(this);
}

MivoPageV2Controller::~MivoPageV2Controller() {
  MivoPageV2Controller* self = this;
  // Clears the pointer only if it still names this controller; if another was made since, that one
  // stays current.
  g_controller.compare_exchange_strong(self, nullptr);
  // A run still going is brought to its end before anything it uses goes.
  Cancel();
  launcher_.reset();
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    listeners_.clear();
  }
  // The stop-backup object and the calculator were built over the progress listener, so they are
  // let go before it.
  stop_backup_.reset();
  calculator_.reset();
  composite_listener_.reset();
  progress_listener_.reset();
  std::lock_guard<std::mutex> lock(state_mutex_);
  stop_state_.reset();
}

bool MivoPageV2Controller::Start() {
  OperationPtr composite;
  try {
    if (builder_) composite = builder_(composite_listener_, calculator_);
    if (composite) {
      // A new flag for each run: Finish reads it to choose 1602, so a cancel of an earlier run
      // must not carry over. The earlier run's own flag is stopped below, before stop_state_ is
      // replaced.
      std::shared_ptr<BasicStopedState> state = CreateStopedState();
      if (launcher_) GetStopState()->Stop();
      auto launcher = std::make_shared<OperationThreadLauncher>(progress_listener_, composite);
      // The wrapped listener hears the end; the launcher's own listener hears
      // only failures of the launch itself.
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        stop_state_ = state;
      }
      running_.store(true);
      // Must come before Run. Finish sets the flag on the worker, and a short run could do so
      // before Run returns; clearing it afterwards would let the launcher's late error be kept a
      // second time.
      ended_.store(false);
      launcher_ = launcher;
      launcher_->Run(state);
    }
  } catch (const Common::Error& error) {
    running_.store(false);
    LogError(error);
    manager_.AddError(error);
    // Called directly, not through the dialog's queue, as Start is already on that thread: the
    // error page is shown before Start returns.
    EndRun(1603);
    return false;
  } catch (...) {
    running_.store(false);
    // Whatever was thrown here is no Common::Error, so the catalogue's general text stands in for
    // its message.
    Common::Error error(kTagStartFailed, Common::MakeErrorCode(0x62, 1),
                        Common::CatalogueText(Common::TextId::ErrorHasOccurred));
    LogError(error);
    manager_.AddError(error);
    EndRun(1603);
    return false;
  }
  if (manager_.GetMode() == kModeUpdate) dialog_->CaptureMeasurementData();
  if (!composite) {
    // A restricted run has nothing to do: back to the proposal.
    dialog_->ShowPage(kProposalPage);
    return false;
  }
  return true;
}

std::shared_ptr<BasicStopedState> MivoPageV2Controller::GetStopState() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return stop_state_;
}

void MivoPageV2Controller::Cancel() {
  // Stop first, then wake the worker: when a parked question returns, the flag is already set for
  // whatever the run does next.
  if (std::shared_ptr<BasicStopedState> state = GetStopState()) state->Stop();
  if (InstallHandlerImpl* waiting = InstallHandlerImpl::GetCurrent()) waiting->ResumeWaitingThread(kAnswerCancel);
}

void MivoPageV2Controller::Finish() {
  // Set before anything else, so that an error the launcher reports from here on is logged but no
  // longer added to the list read below.
  ended_.store(true);
  bool failed = !manager_.GetErrors().empty();
  const std::int32_t mode = manager_.GetMode();
  // Errors of an install or update that still leave the package's version
  // installed do not count; a repair's errors always do, as its rollback
  // leaves the product as it was.
  if (failed && (mode == kModeInstall || mode == kModeUpdate)) {
    manager_.GetDetector().Detect();
    // For example, an install that kept an error but whose product is now detected, and which is
    // no update, goes on to the checks below and can still end with 1602, 3010 or 0.
    failed = dialog_->IsUpdateOfInstalled() || !manager_.GetDetector().HasInstalledProduct();
  }
  int exit_code = 0;
  std::shared_ptr<BasicStopedState> state = GetStopState();
  // The order ranks the outcomes: errors before a cancel, a cancel before a restart. A cancelled
  // run that also asked for a restart gives 1602 and leaves reboot_required_ set.
  if (failed) {
    exit_code = 1603;
  } else if (state && state->IsStopped()) {
    exit_code = 1602;
  } else if (reboot_required_.load()) {
    if (mode == kModeRemove) {
      // A removal does not pass the restart request on: it ends with 0, and IsRebootRequired is
      // false afterwards.
      reboot_required_.store(false);
    } else {
      exit_code = 3010;
    }
  }
  dialog_->RunOnDialogThread([this, exit_code] { EndRun(exit_code); });
}

void MivoPageV2Controller::EndRun(int exit_code) {
  dialog_->Finish(exit_code, true);
  // Cleared before the page is shown, so code run by ShowPage already sees that no run is going.
  running_.store(false);
  if (exit_code == 1602) {
    dialog_->ShowPage(kCancelledPage);
  } else if (exit_code == 1603) {
    dialog_->ShowPage(kErrorPage);
  } else {
    dialog_->ShowPage(kSuccessPage);
  }
}

void MivoPageV2Controller::AddListener(Listener* listener) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.insert(listener);
}

void MivoPageV2Controller::RemoveListener(Listener* listener) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.erase(listener);
}

void MivoPageV2Controller::Broadcast(std::function<void(Listener*)> call) {
  dialog_->RunOnDialogThread([this, call = std::move(call)] {
    std::vector<Listener*> listeners;
    {
      // The pointers are copied so that the mutex is free during the calls; a page that makes
      // another listener in its call would otherwise lock it twice.
      std::lock_guard<std::mutex> lock(listeners_mutex_);
      listeners.assign(listeners_.begin(), listeners_.end());
    }
    for (Listener* listener : listeners) call(listener);
  });
}

void MivoPageV2Controller::Ask(int kind, const std::u16string& message, const std::u16string& details) {
  // The texts are captured by value, because the worker's strings may be gone when the dialog gets
  // to the question.
  dialog_->RunOnDialogThread([this, kind, message, details] { dialog_->ShowQuestion(kind, message, details); });
}

void MivoPageV2Controller::OnErrorMessage(const std::u16string& text) {
  if (text.find(u"1335.") != std::u16string::npos) {
    // The message is replaced by the catalogue's text but keeps the same error code. Either kind
    // of message counts as an error in Finish, even if the operation itself goes on and succeeds.
    manager_.AddError(Common::Error(kTagCorruptedFile, kErrorInstallerMessage,
                                    Common::CatalogueText(Common::TextId::InstallationFileCorrupted)));
  } else {
    manager_.AddError(Common::Error(kTagInstallerMessage, kErrorInstallerMessage, text.c_str()));
  }
}

int MivoPageV2Controller::AskOnError(const std::u16string& text) {
  if (text.find(u"1946.") != std::u16string::npos) {
    ++warning_retries_;
    // The count goes up before the test, so 1 to 29 are retried after a second's pause on the
    // worker and the 30th falls through to the question. The count is not reset by Start.
    if (warning_retries_ < kWarningRetries) {
      Sleep(1000);
      return kAnswerRetry;
    }
  }
  Ask(0, text, std::u16string());
  return kAnswerLater;
}

int MivoPageV2Controller::OnFilesInUse(const std::u16string& text) {
  std::vector<std::u16string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find(u'\n', begin);
    if (end == std::u16string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    // Steps over the line break. With text ending in one, such as "a\n", begin becomes 2, the
    // text's size, and no empty last line is added.
    begin = end + 1;
  }
  std::u16string message;
  std::u16string details;
  if (lines.empty()) {
    message = Common::CatalogueText(Common::TextId::RequiredFilesInUse);
    details = text;
  } else {
    message = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::u16string description = DescribeProcessEntry(lines[i]);
      // An entry that cannot be described is shown as the engine gave it. The first line is the
      // message and never gets here.
      details += u"    " + (description.empty() ? lines[i] : description) + u"\n";
    }
  }
  Ask(1, message, details);
  return kAnswerLater;
}

void MivoPageV2Controller::OperationProgressListener::OnError(const Common::Error& error) {
  // The composite's failure reaches the launcher after the composite has
  // reported it and ended; kept again, it would change the run's errors
  // while the dialog reads them.
  if (controller_->ended_.load()) {
    LogError(error);
    return;
  }
  // Before the end of the composite, a failure of the launch is logged and kept the same way as
  // one of the composite's errors.
  controller_->composite_listener_->OnError(error);
}

void MivoPageV2Controller::OperationProgressListener::SetProgressRange(std::int32_t minimum, std::int32_t maximum) {
  // The numbers are captured by value, since the worker moves on before the dialog's thread makes
  // the call.
  controller_->Broadcast([=](Listener* l) { l->SetProgressRange(minimum, maximum); });
}

void MivoPageV2Controller::OperationProgressListener::SetProgressPosition(std::int32_t position) {
  controller_->Broadcast([=](Listener* l) { l->SetProgressPosition(position); });
}

void MivoPageV2Controller::OperationProgressListener::AdvanceProgress(std::int32_t delta) {
  controller_->Broadcast([=](Listener* l) { l->AdvanceProgress(delta); });
}

void MivoPageV2Controller::OperationProgressListener::SetProgressStep(std::int32_t step) {
  controller_->Broadcast([=](Listener* l) { l->SetProgressStep(step); });
}

void MivoPageV2Controller::OperationProgressListener::StepProgress() {
  controller_->Broadcast([](Listener* l) { l->StepProgress(); });
}

int MivoPageV2Controller::OperationProgressListener::OnOutOfDiskSpace() {
  controller_->Ask(0, Common::CatalogueText(Common::TextId::NotEnoughFreeSpace), std::u16string());
  return kAnswerLater;
}

int MivoPageV2Controller::OperationProgressListener::OnQuestion(const std::u16string&) {
  controller_->Ask(1, Common::CatalogueText(Common::TextId::ServicesRequired), std::u16string());
  return kAnswerLater;
}

int MivoPageV2Controller::OperationProgressListener::OnStopBackupRequest() {
  try {
    controller_->stop_backup_->Run(controller_->GetStopState());
  } catch (const Common::Error& error) {
    // The backups that could not be stopped are the engine's to report.
    LogError(error);
  }
  // The answer is a retry even when an error was caught above; no page is shown for this request.
  return kAnswerRetry;
}

void MivoPageV2Controller::CompositeOperationListener::OnError(const Common::Error& error) {
  LogError(error);
  controller_->manager_.AddError(error);
}

}  // namespace NorvaleInstaller
