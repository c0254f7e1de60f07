// Weighted progress: the member listeners' position arithmetic and the
// calculator's sum.
#include "installer/engine/composite_progress_calculator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace NorvaleInstaller {

namespace {

// floor(value + 0.5): halves go up. Values beyond int stop at its ends, so
// a range spanning more than 2^31 cannot overflow the conversion.
std::int32_t RoundHalfUp(double value) {
  double rounded = std::floor(value + 0.5);
  // Written as a negated comparison so that NaN, which fails every comparison, also ends here;
  // converting it to an integer would be undefined.
  if (!(rounded >= std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (rounded > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

// Subtracts as doubles because the integer difference can overflow: the full int range is
// 4294967295 wide.
double RangeWidth(std::int32_t minimum, std::int32_t maximum) {
  return static_cast<double>(maximum) - static_cast<double>(minimum);
}

}  // namespace

// --- calculator ------------------------------------------------------------

CompositeProgressCalculatorImpl::CompositeProgressCalculatorImpl(OperationObserverPtr parent)
    : parent_(std::move(parent)) {}

CompositeProgressCalculatorImpl::~CompositeProgressCalculatorImpl() = default;

// The calculator must be owned by a shared_ptr, since its listeners get their link from
// weak_from_this. Without such an owner that link is empty and their reports are dropped.
std::shared_ptr<CompositeProgressCalculatorImpl> CreateCompositeProgressCalculator(OperationObserverPtr parent) {
  return std::make_shared<CompositeProgressCalculatorImpl>(std::move(parent));
}

// An empty or reversed range is ignored and the old one stays. The parent hears nothing until the
// next recalculation.
void CompositeProgressCalculatorImpl::SetRange(std::int32_t minimum, std::int32_t maximum) {
  if (maximum <= minimum) return;
  minimum_ = minimum;
  maximum_ = maximum;
}

// Scales the weights to a sum of 1, which keeps the weighted sum of the members' progress between
// 0 and 1. Weights 1 and 3 become 0.25 and 0.75. Call it after the last listener is created, as a
// later one would push the total above 1.
void CompositeProgressCalculatorImpl::NormalizeWeights() {
  double sum = 0.0;
  for (const auto& member : members_) sum += member->Weight();
  if (sum > 0.0) {
    double scale = 1.0 / sum;
    for (const auto& member : members_) member->SetWeight(member->Weight() * scale);
    return;
  }
  // Zero, negative or not a number: equal shares.
  if (members_.empty()) return;
  // With every weight at 1 the sum equals the number of members, so the repeated call takes the
  // scaling branch and goes no deeper.
  for (const auto& member : members_) member->SetWeight(1.0);
  NormalizeWeights();
}

// The calculator owns its listeners while they point back weakly, so there is no ownership cycle,
// and a listener stays counted even after its operation lets go of it.
OperationObserverPtr CompositeProgressCalculatorImpl::CreateMemberListener(double weight) {
  auto member = std::make_shared<MemberProgressListener>(weak_from_this(), weight);
  members_.push_back(member);
  return member;
}

void CompositeProgressCalculatorImpl::RecalculatePosition() {
  double sum = 0.0;
  // With a range 100 wide and weights 0.25 and 0.75, a finished first member and a half-done
  // second give 0.25 + 0.375 = 0.625, which is 62.5 and is reported as 63.
  for (const auto& member : members_) sum += member->Weight() * member->GetProgress();
  if (!members_.empty() && !(sum >= 0.0 && sum <= 1.0)) {
    // Out of range (weights that were never normalised): the parent sees the
    // previous position again.
    if (parent_) parent_->SetProgressPosition(last_position_);
    return;
  }
  // Remembered because the branch above repeats it when a sum is rejected.
  last_position_ = RoundHalfUp(RangeWidth(minimum_, maximum_) * sum);
  if (parent_) parent_->SetProgressPosition(last_position_);
}

void CompositeProgressCalculatorImpl::EnableCancel(bool enable) {
  if (parent_) parent_->EnableCancel(enable);
}

void CompositeProgressCalculatorImpl::OnMessage(const std::u16string& text) {
  if (parent_) parent_->OnMessage(text);
}

// Passed on for each member that reports completion; nothing here waits for the last one.
void CompositeProgressCalculatorImpl::OnCompleted() {
  if (parent_) parent_->OnCompleted();
}

void CompositeProgressCalculatorImpl::OnError(const Common::Error& error) {
  if (parent_) parent_->OnError(error);
}

void CompositeProgressCalculatorImpl::OnErrorMessage(const std::u16string& text) {
  if (parent_) parent_->OnErrorMessage(text);
}

// Like the other questions, this returns the parent's answer unchanged, or kAnswerNobody without a
// parent, so callers must handle that value.
int CompositeProgressCalculatorImpl::AskOnError(const std::u16string& text) {
  return parent_ ? parent_->AskOnError(text) : kAnswerNobody;
}

int CompositeProgressCalculatorImpl::OnOutOfDiskSpace() { return parent_ ? parent_->OnOutOfDiskSpace() : kAnswerNobody; }

int CompositeProgressCalculatorImpl::OnFilesInUse(const std::u16string& text) {
  return parent_ ? parent_->OnFilesInUse(text) : kAnswerNobody;
}

int CompositeProgressCalculatorImpl::OnQuestion(const std::u16string& text) {
  return parent_ ? parent_->OnQuestion(text) : kAnswerNobody;
}

int CompositeProgressCalculatorImpl::OnStopBackupRequest() {
  return parent_ ? parent_->OnStopBackupRequest() : kAnswerNobody;
}

void CompositeProgressCalculatorImpl::SetRebootRequired(bool required) {
  if (parent_) parent_->SetRebootRequired(required);
}

// --- member listener -------------------------------------------------------

using MemberListener = CompositeProgressCalculatorImpl::MemberProgressListener;

MemberListener::MemberProgressListener(std::weak_ptr<CompositeProgressListener> calculator, double weight)
    : calculator_(std::move(calculator)), weight_(weight) {}

// As in the calls below, the lock keeps the calculator alive for the length of the call; once it
// is gone the report is dropped.
void MemberListener::OnCompleted() {
  if (auto calculator = calculator_.lock()) calculator->OnCompleted();
}

void MemberListener::OnError(const Common::Error& error) {
  if (auto calculator = calculator_.lock()) calculator->OnError(error);
}

void MemberListener::EnableCancel(bool enable) {
  if (auto calculator = calculator_.lock()) calculator->EnableCancel(enable);
}

void MemberListener::OnMessage(const std::u16string& text) {
  if (auto calculator = calculator_.lock()) calculator->OnMessage(text);
}

void MemberListener::OnErrorMessage(const std::u16string& text) {
  if (auto calculator = calculator_.lock()) calculator->OnErrorMessage(text);
}

void MemberListener::SetRebootRequired(bool required) {
  if (auto calculator = calculator_.lock()) calculator->SetRebootRequired(required);
}

// An expired calculator gives the same answer as one without a parent, so the caller cannot tell
// the two apart.
int MemberListener::AskOnError(const std::u16string& text) {
  auto calculator = calculator_.lock();
  return calculator ? calculator->AskOnError(text) : kAnswerNobody;
}

int MemberListener::OnOutOfDiskSpace() {
  auto calculator = calculator_.lock();
  return calculator ? calculator->OnOutOfDiskSpace() : kAnswerNobody;
}

int MemberListener::OnFilesInUse(const std::u16string& text) {
  auto calculator = calculator_.lock();
  return calculator ? calculator->OnFilesInUse(text) : kAnswerNobody;
}

int MemberListener::OnQuestion(const std::u16string& text) {
  auto calculator = calculator_.lock();
  return calculator ? calculator->OnQuestion(text) : kAnswerNobody;
}

int MemberListener::OnStopBackupRequest() {
  auto calculator = calculator_.lock();
  return calculator ? calculator->OnStopBackupRequest() : kAnswerNobody;
}

void MemberListener::SetProgressRange(std::int32_t minimum, std::int32_t maximum) {
  // An invalid range keeps the old limits, but the position is still recomputed from the share
  // done.
  if (maximum > minimum) {
    minimum_ = minimum;
    maximum_ = maximum;
  }
  // Keeps the share done on the new scale; the calculator's sum does not
  // change, so it is not told.
  position_ = RoundHalfUp(RangeWidth(minimum_, maximum_) * fraction_);
}

// All position changes go through here. It takes 64 bits so that a position plus a delta or step
// cannot overflow before it is clamped to the range.
void MemberListener::MoveTo(std::int64_t position) {
  position_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(position, minimum_, maximum_));
  double width = RangeWidth(minimum_, maximum_);
  if (width > 0) fraction_ = static_cast<double>(position_) / width;
  // Reported even when clamping left the position where it was, so the parent may see the same
  // value repeatedly.
  if (auto calculator = calculator_.lock()) calculator->RecalculatePosition();
}

void MemberListener::SetProgressPosition(std::int32_t position) { MoveTo(position); }

// The clamp bounds the result: in a range of 0 to 100, advancing 20 from 90 ends at 100.
void MemberListener::AdvanceProgress(std::int32_t delta) { MoveTo(static_cast<std::int64_t>(position_) + delta); }

// Only stored; it takes effect with the next StepProgress, and a negative step moves backwards.
void MemberListener::SetProgressStep(std::int32_t step) { step_ = step; }

void MemberListener::StepProgress() { MoveTo(static_cast<std::int64_t>(position_) + step_); }

// No reboot or error state is kept here: SetRebootRequired and OnError pass straight on to the
// calculator, so this and the next two have nothing to report or reset.
bool MemberListener::IsRebootRequired() { return false; }

bool MemberListener::HasErrors() { return false; }

void MemberListener::ResetErrors() {}

// The share done before weighting, not the position; the calculator multiplies it by the weight.
double MemberListener::GetProgress() { return fraction_; }

}  // namespace NorvaleInstaller
