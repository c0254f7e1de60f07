// Weighted progress: member ranges and clamping, the weighted sum with its
// rounding and out-of-range rule, weight normalisation, and what members pass
// to the parent, also once the calculator is gone.
#include "installer/engine/composite_progress_calculator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/engine/operation_test_support.h"

namespace NorvaleInstaller {
namespace {

// Keeps the positions it is told and writes every other call as text.
class ParentObserver : public Mivo::Interface<ParentObserver, OperationObserver> {
 public:
  void OnCompleted() override { calls.push_back("OnCompleted"); }
  void OnError(const Common::Error& error) override { calls.push_back("OnError:" + testing::CodeText(error.GetCode())); }
  void EnableCancel(bool enable) override { calls.push_back(enable ? "EnableCancel:1" : "EnableCancel:0"); }
  void OnMessage(const std::u16string& text) override { calls.push_back("OnMessage:" + Narrow(text)); }
  void SetProgressRange(std::int32_t, std::int32_t) override { calls.push_back("SetProgressRange"); }
  void SetProgressPosition(std::int32_t position) override { positions.push_back(position); }
  void AdvanceProgress(std::int32_t) override { calls.push_back("AdvanceProgress"); }
  void SetProgressStep(std::int32_t) override { calls.push_back("SetProgressStep"); }
  void StepProgress() override { calls.push_back("StepProgress"); }
  void OnErrorMessage(const std::u16string& text) override { calls.push_back("OnErrorMessage:" + Narrow(text)); }
  int AskOnError(const std::u16string& text) override { return Answer("AskOnError:" + Narrow(text)); }
  int OnOutOfDiskSpace() override { return Answer("OnOutOfDiskSpace"); }
  int OnFilesInUse(const std::u16string& text) override { return Answer("OnFilesInUse:" + Narrow(text)); }
  int OnQuestion(const std::u16string& text) override { return Answer("OnQuestion:" + Narrow(text)); }
  int OnStopBackupRequest() override { return Answer("OnStopBackupRequest"); }
  void SetRebootRequired(bool required) override { calls.push_back(required ? "SetRebootRequired:1" : "SetRebootRequired:0"); }
  bool IsRebootRequired() override { return true; }
  bool HasErrors() override { return true; }
  void ResetErrors() override { calls.push_back("ResetErrors"); }
  double GetProgress() override { return 0.5; }

  std::vector<std::int32_t> positions;
  std::vector<std::string> calls;
  int answer = kAnswerIgnore;

 private:
  static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
  int Answer(std::string call) {
    calls.push_back(std::move(call));
    return answer;
  }
};

class CompositeProgressCalculatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ParentObserver> parent_ = std::make_shared<ParentObserver>();
  std::shared_ptr<CompositeProgressCalculatorImpl> calculator_ = CreateCompositeProgressCalculator(parent_);
};

TEST_F(CompositeProgressCalculatorTest, AMembersPositionIsClampedIntoItsRangeAndBecomesItsFraction) {
  struct Step {
    const char* name;
    void (*act)(OperationObserver&);
    double fraction;
  } steps[] = {
      {"a position inside", [](OperationObserver& m) { m.SetProgressPosition(40); }, 0.40},
      {"a position beyond the maximum", [](OperationObserver& m) { m.SetProgressPosition(150); }, 1.0},
      {"a position below the minimum", [](OperationObserver& m) { m.SetProgressPosition(-5); }, 0.0},
      {"a step of the default size", [](OperationObserver& m) { m.StepProgress(); }, 0.01},
      {"a step of a new size", [](OperationObserver& m) { m.SetProgressStep(30); m.StepProgress(); }, 0.31},
      {"a negative advance", [](OperationObserver& m) { m.AdvanceProgress(-11); }, 0.20},
      {"an advance past the end", [](OperationObserver& m) { m.AdvanceProgress(0x7FFFFFFF); }, 1.0},
      {"a range not above its minimum is ignored",
       [](OperationObserver& m) { m.SetProgressRange(10, 10); m.SetProgressPosition(50); }, 0.5},
      {"a new range on a member at 0.25 keeps the fraction",
       [](OperationObserver& m) { m.SetProgressPosition(25); m.SetProgressRange(0, 1000); }, 0.25},
      {"the position on the new range", [](OperationObserver& m) { m.AdvanceProgress(250); }, 0.5},
      {"the fraction does not subtract the minimum",
       [](OperationObserver& m) { m.SetProgressRange(100, 300); m.SetProgressPosition(150); }, 0.75},
  };
  OperationObserverPtr member = calculator_->CreateMemberListener(1.0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act(*member);
    EXPECT_DOUBLE_EQ(member->GetProgress(), s.fraction);
  }
}

TEST_F(CompositeProgressCalculatorTest, ANewRangeMovesThePositionWithoutTellingTheCalculator) {
  OperationObserverPtr member = calculator_->CreateMemberListener(1.0);
  member->SetProgressPosition(25);
  ASSERT_EQ(parent_->positions, (std::vector<std::int32_t>{25}));
  member->SetProgressRange(0, 1000);
  EXPECT_EQ(parent_->positions.size(), 1u);
  // The position is now 250 of 1000: one step more is 251.
  member->StepProgress();
  EXPECT_DOUBLE_EQ(member->GetProgress(), 0.251);
  EXPECT_EQ(parent_->positions.back(), 25);
}

TEST_F(CompositeProgressCalculatorTest, WeightsCombineIntoOnePositionRoundedHalfUp) {
  OperationObserverPtr check = calculator_->CreateMemberListener(0.01);
  OperationObserverPtr extract = calculator_->CreateMemberListener(0.5);
  OperationObserverPtr install = calculator_->CreateMemberListener(1.0);
  calculator_->NormalizeWeights();
  check->SetProgressPosition(100);
  extract->SetProgressPosition(100);
  install->SetProgressRange(0, 1000000);
  install->SetProgressPosition(500000);
  EXPECT_EQ(parent_->positions.back(), 67);

  // Halves go up: 0.5 of a 0..9 range is 4.5, shown as 5; 0.4 of it as 4.
  auto calculator = CreateCompositeProgressCalculator(parent_);
  calculator->SetRange(0, 9);
  OperationObserverPtr only = calculator->CreateMemberListener(1.0);
  only->SetProgressPosition(50);
  EXPECT_EQ(parent_->positions.back(), 5);
  only->SetProgressPosition(40);
  EXPECT_EQ(parent_->positions.back(), 4);
  // The calculator's minimum is not added.
  calculator->SetRange(10, 20);
  only->SetProgressPosition(100);
  EXPECT_EQ(parent_->positions.back(), 10);
  calculator->SetRange(30, 20);
  only->SetProgressPosition(50);
  EXPECT_EQ(parent_->positions.back(), 5);
}

TEST_F(CompositeProgressCalculatorTest, ASumOutsideZeroToOneRepeatsTheLastPosition) {
  OperationObserverPtr first = calculator_->CreateMemberListener(0.75);
  OperationObserverPtr second = calculator_->CreateMemberListener(0.75);
  first->SetProgressPosition(100);
  ASSERT_EQ(parent_->positions.back(), 75);
  second->SetProgressPosition(40);  // 1.05: not normalised
  EXPECT_EQ(parent_->positions.back(), 75);
  second->SetProgressPosition(20);  // 0.9
  EXPECT_EQ(parent_->positions.back(), 90);
  auto negative = CreateCompositeProgressCalculator(parent_);
  OperationObserverPtr below = negative->CreateMemberListener(-1.0);
  below->SetProgressPosition(10);
  EXPECT_EQ(parent_->positions.back(), 0);
}

TEST_F(CompositeProgressCalculatorTest, WeightsThatSumToNothingBecomeEqualShares) {
  struct Case {
    const char* name;
    std::vector<double> weights;
    std::vector<double> normalised;
  } cases[] = {
      {"zero sum", {0.0, 0.0, 0.0, 0.0}, {0.25, 0.25, 0.25, 0.25}},
      {"negative sum", {1.0, -3.0}, {0.5, 0.5}},
      {"positive sum", {1.0, 3.0}, {0.25, 0.75}},
      {"no members", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto calculator = CreateCompositeProgressCalculator(parent_);
    std::vector<OperationObserverPtr> members;
    for (double w : c.weights) members.push_back(calculator->CreateMemberListener(w));
    calculator->NormalizeWeights();
    // Each member alone at its end shows its weight as the position.
    for (std::size_t i = 0; i < members.size(); ++i) {
      members[i]->SetProgressPosition(100);
      auto* member = dynamic_cast<CompositeProgressCalculatorImpl::MemberProgressListener*>(members[i].get());
      ASSERT_NE(member, nullptr);
      EXPECT_DOUBLE_EQ(member->Weight(), c.normalised[i]);
    }
  }
}

TEST_F(CompositeProgressCalculatorTest, EverythingButProgressGoesToTheParentUntilTheCalculatorIsGone) {
  OperationObserverPtr member = calculator_->CreateMemberListener(1.0);
  parent_->answer = kAnswerLater;
  member->EnableCancel(true);
  member->OnMessage(u"Copying");
  member->OnErrorMessage(u"1335.");
  EXPECT_EQ(member->AskOnError(u"warn"), kAnswerLater);
  EXPECT_EQ(member->OnOutOfDiskSpace(), kAnswerLater);
  EXPECT_EQ(member->OnFilesInUse(u"in use\nx.exe (PID 7)"), kAnswerLater);
  EXPECT_EQ(member->OnQuestion(u"retry?"), kAnswerLater);
  EXPECT_EQ(member->OnStopBackupRequest(), kAnswerLater);
  member->SetRebootRequired(true);
  member->OnError(Common::Error(0x6E5A41C700000001, testing::kScriptedFailure));
  member->OnCompleted();
  EXPECT_FALSE(member->IsRebootRequired());
  EXPECT_FALSE(member->HasErrors());
  member->ResetErrors();
  EXPECT_EQ(parent_->calls,
            (std::vector<std::string>{"EnableCancel:1", "OnMessage:Copying", "OnErrorMessage:1335.", "AskOnError:warn",
                                      "OnOutOfDiskSpace", "OnFilesInUse:in use\nx.exe (PID 7)", "OnQuestion:retry?",
                                      "OnStopBackupRequest", "SetRebootRequired:1", "OnError:0x770001",
                                      "OnCompleted"}));

  calculator_.reset();
  parent_->calls.clear();
  parent_->positions.clear();
  EXPECT_EQ(member->AskOnError(u"warn"), kAnswerNobody);
  EXPECT_EQ(member->OnOutOfDiskSpace(), kAnswerNobody);
  EXPECT_EQ(member->OnFilesInUse(u"x"), kAnswerNobody);
  EXPECT_EQ(member->OnQuestion(u"x"), kAnswerNobody);
  EXPECT_EQ(member->OnStopBackupRequest(), kAnswerNobody);
  member->OnMessage(u"x");
  member->OnCompleted();
  member->SetProgressPosition(30);
  EXPECT_DOUBLE_EQ(member->GetProgress(), 0.3);
  EXPECT_TRUE(parent_->calls.empty());
  EXPECT_TRUE(parent_->positions.empty());
}

TEST_F(CompositeProgressCalculatorTest, ACalculatorWithoutParentOrMembersStaysQuiet) {
  auto lonely = CreateCompositeProgressCalculator(nullptr);
  OperationObserverPtr member = lonely->CreateMemberListener(1.0);
  member->SetProgressPosition(50);
  EXPECT_EQ(member->AskOnError(u"x"), kAnswerNobody);
  calculator_->RecalculatePosition();
  EXPECT_EQ(parent_->positions, (std::vector<std::int32_t>{0}));
}

}  // namespace
}  // namespace NorvaleInstaller
