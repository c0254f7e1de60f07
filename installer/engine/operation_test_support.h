// Test doubles of the engine's tests: operations that do what a test
// scripts, and listeners and observers that write what they hear into one
// shared log, so a test checks the order of everything as one list.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "installer/engine/engine_error.h"
#include "installer/engine/operation.h"

namespace NorvaleInstaller::testing {

// One list of events, written from whatever thread runs the operations.
class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

inline std::string CodeText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", code);
  return text;
}

// What a scripted operation's Run does.
enum class Outcome {
  kSucceed,
  kThrowError,        // a Common::Error with code kScriptedFailure
  kThrowEmptyError,   // an empty Common::Error
  kThrowStdException, // std::runtime_error("disk on fire")
  kThrowInt,          // something that is no exception class at all
  kThrowUserExit,     // the engine's user-exit error
};

inline constexpr std::uint32_t kScriptedFailure = Common::MakeErrorCode(0x77, 1);

inline void ThrowOutcome(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSucceed:
      return;
    case Outcome::kThrowError:
      throw Common::Error(0x6E5A41C500000001, kScriptedFailure, u"scripted failure");
    case Outcome::kThrowEmptyError:
      throw Common::Error();
    case Outcome::kThrowStdException:
      throw std::runtime_error("disk on fire");
    case Outcome::kThrowInt:
      throw 42;
    case Outcome::kThrowUserExit:
      throw MakeUserExitError();
  }
}

// Writes "run:<name>" into the log and then does what `outcome` says; its
// rollback is `undo` (empty unless given).
class ScriptedOperation : public Mivo::Interface<ScriptedOperation, Operation> {
 public:
  ScriptedOperation(std::shared_ptr<EventLog> log, std::string name, Outcome outcome = Outcome::kSucceed,
                    OperationPtr undo = nullptr)
      : log_(std::move(log)), name_(std::move(name)), outcome_(outcome), undo_(std::move(undo)) {}

  void Run(const StopedStatePtr& stopped) override {
    seen_stopped_ = stopped;
    log_->Add("run:" + name_);
    ThrowOutcome(outcome_);
  }
  OperationPtr GetRollback() override { return undo_; }

  const StopedStatePtr& SeenStopped() const { return seen_stopped_; }

 private:
  std::shared_ptr<EventLog> log_;
  std::string name_;
  Outcome outcome_;
  OperationPtr undo_;
  StopedStatePtr seen_stopped_;
};

// Writes "<name>.OnError:<code>" and "<name>.OnCompleted".
class RecordingListener : public Mivo::Interface<RecordingListener, OperationEventsListener> {
 public:
  RecordingListener(std::shared_ptr<EventLog> log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}

  void OnCompleted() override { log_->Add(name_ + ".OnCompleted"); }
  void OnError(const Common::Error& error) override {
    errors_.push_back(error);
    log_->Add(name_ + ".OnError:" + CodeText(error.GetCode()));
  }

  std::vector<Common::Error> errors_;

 private:
  std::shared_ptr<EventLog> log_;
  std::string name_;
};

// Throws from both events; what wraps it must not let that through.
class ThrowingListener : public Mivo::Interface<ThrowingListener, OperationEventsListener> {
 public:
  void OnCompleted() override { throw std::runtime_error("listener broke"); }
  void OnError(const Common::Error&) override { throw Common::Error(0x6E5A41C500000002, kScriptedFailure); }
};

}  // namespace NorvaleInstaller::testing
