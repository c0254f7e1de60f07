// Windows Installer's messages as observer events, the answers to its
// questions, and the wait for answers that come from the user interface.
#include "installer/engine/install_handler.h"

#include <limits>
#include <mutex>
#include <utility>

#include "installer/engine/custom_action_message.h"

namespace NorvaleInstaller {

namespace {

// Dialog results Windows Installer gets back.
constexpr std::int32_t kReplyNone = 0;
constexpr std::int32_t kReplyOk = 1;
constexpr std::int32_t kReplyCancel = 2;
constexpr std::int32_t kReplyRetry = 4;
constexpr std::int32_t kReplyIgnore = 5;

// One lock for the whole process rather than one per handler, because the current waiting handler
// is shared by every instance. Nothing may take it twice on one thread: std::mutex is not
// recursive.
std::mutex& WaitLock() {
  static std::mutex lock;
  return lock;
}

// Returns a reference so that callers can assign the slot; they must hold WaitLock for reading and
// writing alike.
InstallHandlerImpl*& CurrentWaiting() {
  static InstallHandlerImpl* handler = nullptr;
  return handler;
}

// A question with two ways on: retry, or give up.
std::int32_t RetryOrCancel(int answer) { return answer == kAnswerRetry ? kReplyRetry : kReplyCancel; }

// Unlike the other questions, this one passes Ignore through, and an unknown answer or
// kAnswerNobody becomes 0 instead of Cancel or OK.
std::int32_t FilesInUseReply(int answer) {
  switch (answer) {
    case kAnswerRetry: return kReplyRetry;
    case kAnswerCancel: return kReplyCancel;
    case kAnswerIgnore: return kReplyIgnore;
    default: return kReplyNone;
  }
}

// The custom actions' questions: nobody answering lets them go on.
std::int32_t QuestionReply(int answer) {
  switch (answer) {
    case kAnswerRetry: return kReplyRetry;
    case kAnswerCancel: return kReplyCancel;
    // Ignore ends up here too, so it counts as going on.
    default: return kReplyOk;
  }
}

// Ticks in the phase's direction; the texts' numbers may be any 32-bit
// value, and the lowest has no negation.
std::int32_t Directed(std::int32_t ticks, bool forward) {
  if (forward) return ticks;
  // Backward, 100 ticks become -100, and -2147483648 becomes 2147483647, since negating it would
  // overflow.
  return ticks == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -ticks;
}

}  // namespace

InstallHandlerImpl::InstallHandlerImpl(OperationObserver* observer, std::u16string log_path)
    : observer_(observer), log_path_(std::move(log_path)) {}

InstallHandlerImpl::~InstallHandlerImpl() {
  // GetCurrent must not hand out a destroyed handler. The comparison leaves the slot alone when
  // another handler has taken it since.
  std::lock_guard lock(WaitLock());
  if (CurrentWaiting() == this) CurrentWaiting() = nullptr;
}

void InstallHandlerImpl::SetStopState(StopedStatePtr stopped) { stopped_ = std::move(stopped); }

InstallHandlerImpl* InstallHandlerImpl::GetCurrent() {
  std::lock_guard lock(WaitLock());
  return CurrentWaiting();
}

void InstallHandlerImpl::ResumeWaitingThread(int answer) {
  std::lock_guard lock(WaitLock());
  // The first answer counts: Cancel followed by Retry leaves Cancel. An answer with no open
  // question is dropped here and cannot leak into the next one.
  if (!armed_ || answered_) return;
  // Emptied at once, not when the worker wakes, so a user interface thread that keeps polling
  // GetCurrent does not find a question already answered.
  if (CurrentWaiting() == this) CurrentWaiting() = nullptr;
  answer_ = answer;
  answered_ = true;
  // Still under the lock: the worker needs it to leave the wait and again in Disarm, so it cannot
  // return from AskAndWait while the signal is in use.
  answered_signal_.notify_all();
}

// Opens a question: clears the previous answer's flag and publishes this handler, replacing
// whichever one was current.
void InstallHandlerImpl::Arm() {
  std::lock_guard lock(WaitLock());
  armed_ = true;
  answered_ = false;
  CurrentWaiting() = this;
}

void InstallHandlerImpl::Disarm() {
  std::lock_guard lock(WaitLock());
  armed_ = false;
  answered_ = false;
  if (CurrentWaiting() == this) CurrentWaiting() = nullptr;
}

// Runs `ask` without holding the lock, so the observer may itself call GetCurrent and
// ResumeWaitingThread. Any result but kAnswerLater is final and overrides an answer handed over
// meanwhile.
template <typename Ask>
int InstallHandlerImpl::AskAndWait(Ask ask) {
  // Armed before asking: the user interface may answer before the observer
  // has returned.
  Arm();
  int answer;
  try {
    answer = ask();
  } catch (...) {
    // Otherwise the handler would stay published for a question whose worker has already left.
    Disarm();
    throw;
  }
  if (answer == kAnswerLater) {
    std::unique_lock lock(WaitLock());
    // The predicate is tested before sleeping, so an answer that came during `ask` returns
    // immediately, and spurious wakeups go back to waiting. There is no timeout, and a stop does
    // not end the wait.
    answered_signal_.wait(lock, [this] { return answered_; });
    answer = answer_;
  }
  Disarm();
  return answer;
}

bool InstallHandlerImpl::IsStopped() const { return stopped_ && stopped_->IsStopped(); }

std::int32_t InstallHandlerImpl::FatalExit(const std::u16string&) { return kReplyNone; }

std::int32_t InstallHandlerImpl::ErrorObject(const Common::Error& error) {
  // An empty error or one with code 0 is not reported, yet the reply is Cancel all the same.
  if (error && error.GetCode() != 0) observer_->OnError(error);
  return kReplyCancel;
}

// "1: Disk full" is reported as "Disk full", while "a:" is too short to hold a prefix and stays
// whole.
std::int32_t InstallHandlerImpl::ErrorText(const std::u16string& text) {
  // Texts formatted without template begin with their field number.
  std::u16string rest = text.size() >= 3 && text[1] == u':' ? text.substr(3) : text;
  observer_->OnErrorMessage(rest);
  return kReplyCancel;
}

std::int32_t InstallHandlerImpl::Warning(const std::u16string& text) {
  // Only Retry gives 4; Ignore and kAnswerNobody both end as Cancel.
  return RetryOrCancel(AskAndWait([&] { return observer_->AskOnError(text); }));
}

std::int32_t InstallHandlerImpl::OutOfDiskSpace(const std::u16string&) {
  return RetryOrCancel(AskAndWait([&] { return observer_->OnOutOfDiskSpace(); }));
}

std::int32_t InstallHandlerImpl::FilesInUse(const std::u16string& text) {
  return FilesInUseReply(AskAndWait([&] { return observer_->OnFilesInUse(text); }));
}

std::int32_t InstallHandlerImpl::User(const std::u16string&) { return kReplyNone; }

std::int32_t InstallHandlerImpl::Info(const std::u16string& text) {
  instmsi::SerializerImpl serializer;
  const int tag = instmsi::ClassifyMessage(text);
  switch (tag) {
    case instmsi::kTagErrorObject:
    case instmsi::kTagFatalError: {
      // The payload comes from a custom action: one that cannot be read is
      // reported with the reader's error rather than dropped.
      Common::Error error;
      try {
        error = tag == instmsi::kTagErrorObject ? instmsi::ReadErrorPayload(serializer, text)
                                                : instmsi::ReadFatalErrorPayload(serializer, text);
      } catch (const Common::Error& unreadable) {
        error = unreadable;
      }
      observer_->OnError(error);
      // The error is only reported; unlike ErrorObject, this reply lets the installation go on.
      return kReplyOk;
    }
    case instmsi::kTagErrorText:
      observer_->OnErrorMessage(instmsi::ExtractPayload(serializer, text, tag));
      return kReplyOk;
    case instmsi::kTagFilesInUse: {
      const std::u16string payload = instmsi::ExtractPayload(serializer, text, tag);
      return FilesInUseReply(AskAndWait([&] { return observer_->OnFilesInUse(payload); }));
    }
    case instmsi::kTagRequireServices: {
      const std::u16string payload = instmsi::ExtractPayload(serializer, text, tag);
      return QuestionReply(AskAndWait([&] { return observer_->OnQuestion(payload); }));
    }
    case instmsi::kTagStopDemonOperation:
      return QuestionReply(AskAndWait([&] { return observer_->OnStopBackupRequest(); }));
    default:  // the obscured texts and ordinary information
      return kReplyOk;
  }
}

std::int32_t InstallHandlerImpl::ActionStart(const std::u16string& text) {
  if (IsStopped()) return kReplyCancel;
  // "Action 12:00:01: InstallFiles. Copying new files" yields "Copying new files". Without a
  // description there is no ". " to find, and the empty message replaces the previous action's
  // text.
  const std::size_t stop = text.find(u". ");
  observer_->OnMessage(stop == std::u16string::npos ? std::u16string() : text.substr(stop + 2));
  // Stepping lasts for one action; the next needs its own ProgressActionInfo before its action
  // data moves the bar.
  per_action_stepping_ = 0;
  return kReplyOk;
}

std::int32_t InstallHandlerImpl::Initialize() { return kReplyOk; }
std::int32_t InstallHandlerImpl::Terminate() { return kReplyOk; }
std::int32_t InstallHandlerImpl::ShowDialog() { return kReplyOk; }
std::int32_t InstallHandlerImpl::ResolveSource(const std::u16string&) { return kReplyNone; }

std::int32_t InstallHandlerImpl::ActionData(const std::u16string&) {
  if (IsStopped()) return kReplyCancel;
  // Needs both a phase with ticks and an action that announced stepping; the step size was set
  // beforehand by ProgressActionInfo.
  if (total_ != 0 && per_action_stepping_ == 1) observer_->StepProgress();
  return kReplyOk;
}

std::int32_t InstallHandlerImpl::Language(std::uint32_t, std::uint32_t) { return kReplyOk; }
std::int32_t InstallHandlerImpl::Caption(std::uint32_t) { return kReplyOk; }

std::int32_t InstallHandlerImpl::CancelButton(bool show) {
  observer_->EnableCancel(show);
  return kReplyOk;
}

std::int32_t InstallHandlerImpl::ProgressReset(std::int32_t total, bool forward) {
  if (IsStopped()) return kReplyCancel;
  // Direction and total are kept for the later messages of the phase, which carry only ticks.
  forward_ = forward;
  total_ = total;
  observer_->SetProgressRange(0, total);
  // A backward phase (a rollback) runs from the end down.
  observer_->SetProgressPosition(forward ? 0 : total);
  return kReplyOk;
}

std::int32_t InstallHandlerImpl::ProgressActionInfo(std::int32_t ticks) {
  if (IsStopped()) return kReplyCancel;
  per_action_stepping_ = 1;
  // Sent even when the phase has no ticks; ActionData then holds back the steps themselves.
  observer_->SetProgressStep(Directed(ticks, forward_));
  return kReplyOk;
}

std::int32_t InstallHandlerImpl::ProgressReport(std::int32_t ticks) {
  if (IsStopped()) return kReplyCancel;
  // In a phase of 1000 ticks, a report of 100 advances by 100 forward and by -100 in a rollback.
  if (total_ != 0) observer_->AdvanceProgress(Directed(ticks, forward_));
  return kReplyOk;
}

}  // namespace NorvaleInstaller
