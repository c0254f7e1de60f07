// Operations, their listeners and observers, and the wrappers that keep any
// failure but a `Common::Error` inside.
//
// An operation is one piece of install work. `Run` works synchronously and
// fails only by throwing `Common::Error`; what it has to tell along the way
// (progress, step texts, questions, its end) goes to the observer it was
// given when it was made. `GetRollback` offers the operation that undoes what
// `Run` did, or nothing.
//
// Code that runs an operation it did not write goes through
// `Detail::SafeOperation` or `Detail::RunOperation`:
//
//   Common::Error error = NorvaleInstaller::Detail::RunOperation(op, stopped, listener);
//   // any exception of op became an error; listener->OnError heard it
//
// No wrapper ever holds an empty pointer: an empty operation or listener is
// replaced by a stub that does nothing. Listener exceptions never reach the
// operation. No interface here takes a lock; observers are called on the
// thread that runs the operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "installer/engine/mivo_interface.h"
#include "installer/engine/stoped_state.h"

namespace NorvaleInstaller {

class Operation;
using OperationPtr = std::shared_ptr<Operation>;

class Operation : public Mivo::Interface<Operation, Mivo::InterfaceDummyBase> {
 public:
  // `stopped` may be empty: the run cannot be cancelled then.
  virtual void Run(const StopedStatePtr& stopped) = 0;
  // The undo step of what Run did, or empty.
  virtual OperationPtr GetRollback() = 0;
};

class OperationEventsListener : public Mivo::Interface<OperationEventsListener, Mivo::InterfaceDummyBase> {
 public:
  // The run has ended, whatever its outcome.
  virtual void OnCompleted() = 0;
  // The run failed; comes before OnCompleted.
  virtual void OnError(const Common::Error& error) = 0;
};
using OperationEventsListenerPtr = std::shared_ptr<OperationEventsListener>;

// The answers to the observer's questions.
enum ObserverAnswer : int {
  kAnswerRetry = 0,    // retry, or go on
  kAnswerCancel = 1,
  kAnswerIgnore = 2,
  kAnswerLater = 3,    // posted to the user interface; the answer follows
  kAnswerNobody = 4,   // nobody is there to answer
};

class OperationObserver : public Mivo::Interface<OperationObserver, OperationEventsListener> {
 public:
  virtual void EnableCancel(bool enable) = 0;
  virtual void OnMessage(const std::u16string& text) = 0;
  // Ignored unless maximum is greater than minimum.
  virtual void SetProgressRange(std::int32_t minimum, std::int32_t maximum) = 0;
  virtual void SetProgressPosition(std::int32_t position) = 0;
  virtual void AdvanceProgress(std::int32_t delta) = 0;
  virtual void SetProgressStep(std::int32_t step) = 0;
  virtual void StepProgress() = 0;
  virtual void OnErrorMessage(const std::u16string& text) = 0;
  virtual int AskOnError(const std::u16string& text) = 0;
  virtual int OnOutOfDiskSpace() = 0;
  // The message, then one line per process using the files (lines end with
  // a line feed; an entry may hold "(PID n)").
  virtual int OnFilesInUse(const std::u16string& text) = 0;
  virtual int OnQuestion(const std::u16string& text) = 0;
  virtual int OnStopBackupRequest() = 0;
  virtual void SetRebootRequired(bool required) = 0;
  virtual bool IsRebootRequired() = 0;
  // OnErrorMessage was called since the last ResetErrors.
  virtual bool HasErrors() = 0;
  virtual void ResetErrors() = 0;
  // The share of this observer's work done, 0 to 1.
  virtual double GetProgress() = 0;
};
using OperationObserverPtr = std::shared_ptr<OperationObserver>;

class Committable {
 public:
  virtual void Commit() = 0;
  virtual ~Committable() = default;
};

// A finished piece of work's undo step that takes effect only once the work
// has committed: before Commit, Run does nothing and GetRollback is empty.
class CommittableOperation : public Mivo::Interface<CommittableOperation, Operation>, public Committable {
 public:
  explicit CommittableOperation(OperationPtr operation);
  void Commit() override;
  void Run(const StopedStatePtr& stopped) override;
  OperationPtr GetRollback() override;

 private:
  OperationPtr operation_;
  // Committed on the worker thread; a rollback may be asked for elsewhere.
  std::atomic<bool> committed_{false};
};

namespace Detail {

// The Common::Error that the exception being handled stands for; called only
// inside a catch block. A Common::Error with a code comes back as it is; an
// empty one (or one with code 0) becomes "Installation has failed." with the
// caught one as its cause when it has a record; a standard exception becomes
// kErrorUnexpected with its own text ("An error has occurred." when it has
// none), and anything else kErrorUnexpected with "An error has occurred.".
Common::Error ErrorFromCurrentException();

class SafeOperation : public Mivo::Interface<SafeOperation, Operation> {
 public:
  class Stub : public Mivo::Interface<Stub, Operation> {
   public:
    void Run(const StopedStatePtr& stopped) override;
    OperationPtr GetRollback() override;
  };

  explicit SafeOperation(OperationPtr operation);
  ~SafeOperation() override;
  // Throws nothing but Common::Error (as ErrorFromCurrentException makes it).
  void Run(const StopedStatePtr& stopped) override;
  // Empty when the wrapped call throws.
  OperationPtr GetRollback() override;

 private:
  OperationPtr operation_;
};

class SafeListener : public Mivo::Interface<SafeListener, OperationEventsListener> {
 public:
  class Stub : public Mivo::Interface<Stub, OperationEventsListener> {
   public:
    void OnCompleted() override;
    void OnError(const Common::Error& error) override;
  };

  explicit SafeListener(OperationEventsListenerPtr listener);
  ~SafeListener() override;
  // Both swallow whatever the wrapped listener throws.
  void OnCompleted() override;
  void OnError(const Common::Error& error) override;

 private:
  OperationEventsListenerPtr listener_;
};

// Runs `operation` (nothing when empty) and answers its failure as an error
// (empty on success); a failure also goes to `listener`'s OnError when there
// is a listener. Throws nothing.
Common::Error RunOperation(const OperationPtr& operation, const StopedStatePtr& stopped,
                           const OperationEventsListenerPtr& listener);

}  // namespace Detail
}  // namespace NorvaleInstaller
