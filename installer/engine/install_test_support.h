// Test doubles of the install handler's and the install operations' tests:
// an observer that writes every call as text and answers questions as a
// test scripts, and a stopped state that stops after a number of looks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "installer/engine/operation.h"
#include "installer/engine/operation_test_support.h"
#include "platform/base/utf.h"

namespace NorvaleInstaller::testing {

// Writes "Name:arguments" for each call. A question is answered by its
// hook when one is set (the hook may hand an answer to the handler itself),
// else with `answer`.
class RecordingObserver : public Mivo::Interface<RecordingObserver, OperationObserver> {
 public:
  void OnCompleted() override { Note("OnCompleted"); }
  void OnError(const Common::Error& error) override {
    errors.push_back(error);
    Note("OnError:" + CodeText(error.GetCode()));
  }
  void EnableCancel(bool enable) override { Note(enable ? "EnableCancel:1" : "EnableCancel:0"); }
  void OnMessage(const std::u16string& text) override { Note("OnMessage:" + platform::ToUtf8(text)); }
  void SetProgressRange(std::int32_t minimum, std::int32_t maximum) override {
    Note("SetProgressRange:" + std::to_string(minimum) + "," + std::to_string(maximum));
  }
  void SetProgressPosition(std::int32_t position) override { Note("SetProgressPosition:" + std::to_string(position)); }
  void AdvanceProgress(std::int32_t delta) override { Note("AdvanceProgress:" + std::to_string(delta)); }
  void SetProgressStep(std::int32_t step) override { Note("SetProgressStep:" + std::to_string(step)); }
  void StepProgress() override { Note("StepProgress"); }
  void OnErrorMessage(const std::u16string& text) override { Note("OnErrorMessage:" + platform::ToUtf8(text)); }
  int AskOnError(const std::u16string& text) override { return Ask("AskOnError:" + platform::ToUtf8(text)); }
  int OnOutOfDiskSpace() override { return Ask("OnOutOfDiskSpace"); }
  int OnFilesInUse(const std::u16string& text) override { return Ask("OnFilesInUse:" + platform::ToUtf8(text)); }
  int OnQuestion(const std::u16string& text) override { return Ask("OnQuestion:" + platform::ToUtf8(text)); }
  int OnStopBackupRequest() override { return Ask("OnStopBackupRequest"); }
  void SetRebootRequired(bool required) override { Note(required ? "SetRebootRequired:1" : "SetRebootRequired:0"); }
  bool IsRebootRequired() override { return false; }
  bool HasErrors() override { return false; }
  void ResetErrors() override {}
  double GetProgress() override { return 0; }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // The calls whose text begins with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : Calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

  int answer = kAnswerNobody;
  std::function<int(const std::string& question)> hook;
  std::vector<Common::Error> errors;

 private:
  void Note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  int Ask(const std::string& call) {
    Note(call);
    return hook ? hook(call) : answer;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Not stopped for the first `looks` calls of IsStopped, stopped from then on.
class StopsAfterLooks : public Mivo::Interface<StopsAfterLooks, StopedStateProvider> {
 public:
  explicit StopsAfterLooks(int looks) : remaining_(looks) {}
  bool IsStopped() override { return remaining_.fetch_sub(1) <= 0; }

 private:
  std::atomic<int> remaining_;
};

}  // namespace NorvaleInstaller::testing
