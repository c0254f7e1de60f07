// The engine's handler of Windows Installer's messages during an install:
// step texts, weighted progress, error texts and error objects reach the
// run's observer, and the questions only the user can answer (warnings, out
// of disk space, files in use, and the questions of the product's custom
// actions) go to it as well.
//
//   NorvaleInstaller::InstallHandlerImpl handler(observer.get(), log_path);
//   handler.SetStopState(stopped);
//   instmsi::InstallHandlerHolder previous(instmsi::SetCurrentInstallHandler(&handler));
//   MsiInstallProductW(package, command_line);   // messages reach the observer
//
// Once the stopped state reports stopped, the next action start, action
// data or progress message is answered Cancel, so Windows Installer ends
// with 1602; questions are still asked.
//
// An observer that answers a question with kAnswerLater has posted it to
// the user interface. The worker then waits inside the handler until the
// user interface thread hands the user's choice over:
//
//   // on the user interface thread
//   if (auto* waiting = NorvaleInstaller::InstallHandlerImpl::GetCurrent()) waiting->ResumeWaitingThread(kAnswerRetry);
//
// The handler is made the current waiting handler before the observer is
// asked, so an answer handed over while the observer is still returning is
// kept and the worker does not wait at all. A handler found by GetCurrent
// stays alive until its waiting worker has been answered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>

#include "installer/engine/msi_api.h"
#include "installer/engine/operation.h"
#include "installer/engine/stoped_state.h"

namespace NorvaleInstaller {

class InstallHandlerImpl : public instmsi::InstallHandler {
 public:
  // `observer` receives every event and must outlive the handler.
  InstallHandlerImpl(OperationObserver* observer, std::u16string log_path);
  ~InstallHandlerImpl() override;
  InstallHandlerImpl(const InstallHandlerImpl&) = delete;
  InstallHandlerImpl& operator=(const InstallHandlerImpl&) = delete;

  // The stopped state of the run about to start (may be empty).
  void SetStopState(StopedStatePtr stopped);

  // The handler whose worker waits for (or is about to wait for) the user
  // interface's answer; null when none does.
  static InstallHandlerImpl* GetCurrent();
  // Hands the answer (an observer answer code) to the waiting worker and
  // lets it go on; nothing when no worker waits on this handler or it has
  // been answered already.
  void ResumeWaitingThread(int answer);

  std::int32_t FatalExit(const std::u16string& text) override;
  std::int32_t ErrorObject(const Common::Error& error) override;
  std::int32_t ErrorText(const std::u16string& text) override;
  std::int32_t Warning(const std::u16string& text) override;
  std::int32_t OutOfDiskSpace(const std::u16string& text) override;
  std::int32_t FilesInUse(const std::u16string& text) override;
  std::int32_t User(const std::u16string& text) override;
  // Routes the product's custom-action messages by their tag.
  std::int32_t Info(const std::u16string& text) override;
  std::int32_t ActionStart(const std::u16string& text) override;
  std::int32_t Initialize() override;
  std::int32_t Terminate() override;
  std::int32_t ShowDialog() override;
  std::int32_t ResolveSource(const std::u16string& text) override;
  std::int32_t ActionData(const std::u16string& text) override;
  std::int32_t Language(std::uint32_t language, std::uint32_t code_page) override;
  std::int32_t Caption(std::uint32_t caption) override;
  std::int32_t CancelButton(bool show) override;
  std::int32_t ProgressReset(std::int32_t total, bool forward) override;
  std::int32_t ProgressActionInfo(std::int32_t ticks) override;
  std::int32_t ProgressReport(std::int32_t ticks) override;

 protected:
  const std::u16string& GetLogPath() const { return log_path_; }

 private:
  bool IsStopped() const;
  // The observer's answer to `ask`, or, when it answers later, the answer
  // the user interface hands over.
  template <typename Ask>
  int AskAndWait(Ask ask);
  void Arm();
  void Disarm();

  OperationObserver* observer_;
  StopedStatePtr stopped_;
  std::u16string log_path_;
  // The current progress phase: its tick total, whether each action-data
  // message steps, and its direction.
  std::int32_t total_ = 0;
  std::int32_t per_action_stepping_ = 0;
  bool forward_ = true;

  // The waiting state below is guarded by one process-wide lock, which also
  // guards the current waiting handler.
  bool armed_ = false;
  bool answered_ = false;
  std::int32_t answer_ = kAnswerNobody;
  std::condition_variable answered_signal_;
};

}  // namespace NorvaleInstaller
