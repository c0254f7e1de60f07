// Combines the progress of a composite's members into one position for one
// observer.
//
// Every member operation gets its own member listener with a weight. A
// member's position becomes a fraction of its own range; the fractions are
// summed by weight and rounded onto the calculator's range (0..100 unless
// set), which the parent observer receives through SetProgressPosition.
// Everything else a member reports goes straight to the parent.
//
//   auto calculator = NorvaleInstaller::CreateCompositeProgressCalculator(console);
//   auto install_listener = calculator->CreateMemberListener(1.0);
//   auto check_listener = calculator->CreateMemberListener(0.01);
//   calculator->NormalizeWeights();   // weights now sum to 1
//
// A member listener holds its calculator weakly: once the calculator is gone
// it keeps its own fields, tells the parent nothing and answers questions
// with kAnswerNobody. No locks: all calls come from the thread that runs the
// operations, and the parent is called on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/non_copyable.h"
#include "installer/engine/operation.h"

namespace NorvaleInstaller {

class CompositeProgressCalculator
    : public Mivo::Interface<CompositeProgressCalculator, Mivo::InterfaceDummyBase> {
 public:
  // Kept only when maximum is greater than minimum.
  virtual void SetRange(std::int32_t minimum, std::int32_t maximum) = 0;
  // Scales the weights to a sum of 1 (equal shares when they sum to 0 or
  // less).
  virtual void NormalizeWeights() = 0;
  virtual OperationObserverPtr CreateMemberListener(double weight) = 0;
};

// The side of the calculator its member listeners talk to; the calls from
// EnableCancel to SetRebootRequired go to the parent unchanged.
class CompositeProgressListener : public Mivo::Interface<CompositeProgressListener, Mivo::InterfaceDummyBase> {
 public:
  virtual void EnableCancel(bool enable) = 0;
  virtual void OnMessage(const std::u16string& text) = 0;
  virtual void OnCompleted() = 0;
  virtual void OnError(const Common::Error& error) = 0;
  virtual void OnErrorMessage(const std::u16string& text) = 0;
  virtual int AskOnError(const std::u16string& text) = 0;
  virtual int OnOutOfDiskSpace() = 0;
  virtual int OnFilesInUse(const std::u16string& text) = 0;
  virtual int OnQuestion(const std::u16string& text) = 0;
  virtual int OnStopBackupRequest() = 0;
  virtual void SetRebootRequired(bool required) = 0;
  // Sums the members' progress and tells the parent the new position.
  virtual void RecalculatePosition() = 0;
};

class CompositeProgressCalculatorImpl : public CompositeProgressListener,
                                        public CompositeProgressCalculator,
                                        public Common::NonCopyable,
                                        public std::enable_shared_from_this<CompositeProgressCalculatorImpl> {
 public:
  class MemberProgressListener;

  // Made by CreateCompositeProgressCalculator: member listeners need a weak
  // pointer to it. Without a parent, nothing is passed on.
  explicit CompositeProgressCalculatorImpl(OperationObserverPtr parent);
  ~CompositeProgressCalculatorImpl() override;

  void SetRange(std::int32_t minimum, std::int32_t maximum) override;
  void NormalizeWeights() override;
  OperationObserverPtr CreateMemberListener(double weight) override;

  void EnableCancel(bool enable) override;
  void OnMessage(const std::u16string& text) override;
  void OnCompleted() override;
  void OnError(const Common::Error& error) override;
  void OnErrorMessage(const std::u16string& text) override;
  int AskOnError(const std::u16string& text) override;
  int OnOutOfDiskSpace() override;
  int OnFilesInUse(const std::u16string& text) override;
  int OnQuestion(const std::u16string& text) override;
  int OnStopBackupRequest() override;
  void SetRebootRequired(bool required) override;
  void RecalculatePosition() override;

 private:
  std::vector<std::shared_ptr<MemberProgressListener>> members_;
  OperationObserverPtr parent_;
  std::int32_t minimum_ = 0;
  std::int32_t maximum_ = 100;
  std::int32_t last_position_ = 0;
};

class CompositeProgressCalculatorImpl::MemberProgressListener
    : public Mivo::Interface<MemberProgressListener, OperationObserver>,
      public Common::NonCopyable {
 public:
  MemberProgressListener(std::weak_ptr<CompositeProgressListener> calculator, double weight);

  double Weight() const { return weight_; }
  void SetWeight(double weight) { weight_ = weight; }

  void OnCompleted() override;
  void OnError(const Common::Error& error) override;
  void EnableCancel(bool enable) override;
  void OnMessage(const std::u16string& text) override;
  void SetProgressRange(std::int32_t minimum, std::int32_t maximum) override;
  void SetProgressPosition(std::int32_t position) override;
  void AdvanceProgress(std::int32_t delta) override;
  void SetProgressStep(std::int32_t step) override;
  void StepProgress() override;
  void OnErrorMessage(const std::u16string& text) override;
  int AskOnError(const std::u16string& text) override;
  int OnOutOfDiskSpace() override;
  int OnFilesInUse(const std::u16string& text) override;
  int OnQuestion(const std::u16string& text) override;
  int OnStopBackupRequest() override;
  void SetRebootRequired(bool required) override;
  bool IsRebootRequired() override;
  bool HasErrors() override;
  void ResetErrors() override;
  double GetProgress() override;

 private:
  // Clamps `position` into the range, takes it, and updates the fraction.
  void MoveTo(std::int64_t position);

  std::weak_ptr<CompositeProgressListener> calculator_;
  double weight_;
  std::int32_t minimum_ = 0;
  std::int32_t maximum_ = 100;
  std::int32_t position_ = 0;
  std::int32_t step_ = 1;
  double fraction_ = 0.0;
};

// A calculator over `parent`, with the range 0..100 and no members.
std::shared_ptr<CompositeProgressCalculatorImpl> CreateCompositeProgressCalculator(OperationObserverPtr parent);

}  // namespace NorvaleInstaller
