// The composite: member order, the three behaviours, undo steps newest first
// after a failure or a stop, the listener's events around them, and commit.
#include "installer/engine/operation_composite.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "installer/engine/engine_error.h"
#include "installer/engine/operation_test_support.h"
#include "installer/engine/stoped_state.h"
#include "platform/testing/platform_test.h"

namespace NorvaleInstaller {
namespace {

using testing::EventLog;
using testing::Outcome;
using testing::RecordingListener;
using testing::ScriptedOperation;
using Events = std::vector<std::string>;

// Runs a callback inside Run, then does what the scripted operation does.
class CallbackOperation : public Mivo::Interface<CallbackOperation, Operation> {
 public:
  // Both arguments must be set, since Run and GetRollback use them without a check.
  CallbackOperation(std::function<void()> callback, OperationPtr inner)
      : callback_(std::move(callback)), inner_(std::move(inner)) {}
  void Run(const StopedStatePtr& stopped) override {
    // The callback comes first, so it acts while the composite is already inside its loop over the
    // members.
    callback_();
    inner_->Run(stopped);
  }
  OperationPtr GetRollback() override { return inner_->GetRollback(); }

 private:
  std::function<void()> callback_;
  OperationPtr inner_;
};

enum class Kind { kRequire, kProceed, kAtRollback };

// The table rows fill the fields by position, so their order matters. A bare {"A"} is a required
// member that succeeds and has an undo step named "a".
struct Member {
  const char* name;  // its undo step, when it has one, is named in lower case
  Kind kind = Kind::kRequire;
  Outcome outcome = Outcome::kSucceed;
  bool has_undo = true;
  Outcome undo_outcome = Outcome::kSucceed;
  // The flag has an effect only when the member's own run succeeds, because a throw leaves
  // StopAfter before it reaches Stop.
  bool stops = false;  // stops the run's state once it has run
  // ... then passes the run's point of no return, as the Windows Installer
  // operation does once the installer has committed
  bool commits = false;
};

// Rows leave out trailing fields they don't need: a row that ends after its code expects no
// commit, and a row for a stopped run expects code 0, since a stop rolls back without throwing.
struct CompositeCase {
  const char* name;
  std::vector<Member> members;
  bool stopped_before = false;
  Events events;
  std::uint32_t thrown = 0;  // the code that leaves Run, 0 for none
  bool committed = false;
};

// Turns a member's name into that of its undo step, so "run:B" in the log is the forward run and
// "run:b" its undo. The cast to unsigned char is needed because std::tolower is undefined for
// negative values other than EOF.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Build turns table rows into a composite and RunComposite reduces its outcome to a code. Members,
// undo steps and the listener write to one log, so a single list of events proves their order
// relative to each other.
class OperationCompositeTest : public platform::testing::PlatformTest {
 protected:
  // The operations take log_ as it is at this moment, so a test that replaces the log must do so
  // before it builds members.
  OperationPtr MakeMember(const Member& m, const std::shared_ptr<BasicStopedState>& state) {
    OperationPtr undo;
    // Without an undo step the pointer stays empty, and the composite then records nothing for
    // this member.
    if (m.has_undo) undo = std::make_shared<ScriptedOperation>(log_, Lower(m.name), m.undo_outcome);
    OperationPtr op = std::make_shared<ScriptedOperation>(log_, m.name, m.outcome, undo);
    if (m.stops || m.commits) {
      // Stops and commits after its own work: the state is read again
      // before the next member and after the last.
      op = std::make_shared<StopAfter>(op, state, m.stops, m.commits);
    }
    return op;
  }

  // Wraps a member so that the run's state changes at a known point, between this member's work
  // and the composite's next look at the state. If the inner operation throws, the state is left
  // alone.
  class StopAfter : public Mivo::Interface<StopAfter, Operation> {
   public:
    StopAfter(OperationPtr inner, std::shared_ptr<BasicStopedState> state, bool stops, bool commits)
        : inner_(std::move(inner)), state_(std::move(state)), stops_(stops), commits_(commits) {}
    void Run(const StopedStatePtr& stopped) override {
      inner_->Run(stopped);
      // Stop comes before PassPointOfNoReturn, so a row with both flags covers a stop that is
      // already made when the point is passed. That row expects the later members to run and the
      // composite to commit.
      if (stops_) state_->Stop();
      if (commits_) PassPointOfNoReturn(stopped);
    }
    OperationPtr GetRollback() override { return inner_->GetRollback(); }

   private:
    OperationPtr inner_;
    std::shared_ptr<BasicStopedState> state_;
    bool stops_;
    bool commits_;
  };

  std::shared_ptr<OperationComposite> Build(const std::vector<Member>& members,
                                            const std::shared_ptr<BasicStopedState>& state) {
    // Rollback is always on here, so GetRollback of a built composite is never empty, even when
    // nothing was committed.
    auto composite = std::make_shared<OperationComposite>(listener_, true);
    for (const Member& m : members) {
      OperationPtr op = MakeMember(m, state);
      switch (m.kind) {
        case Kind::kRequire:
          composite->Add(Detail::MakeRequireSuccess(op));
          break;
        case Kind::kProceed:
          composite->Add(Detail::MakeProceedIfFailed(op));
          break;
        case Kind::kAtRollback:
          // Here the member itself becomes the undo step. It therefore logs its upper-case name,
          // "run:P", at rollback, and its own undo step "p" is not run.
          composite->Add(Detail::MakePerformAtRollback(op));
          break;
      }
    }
    return composite;
  }

  // Runs the composite and answers the code that left Run (0 for none).
  std::uint32_t RunComposite(OperationComposite& composite, const StopedStatePtr& state) {
    try {
      composite.Run(state);
      return 0;
    } catch (const Common::Error& error) {
      return error.GetCode();
    } catch (...) {
      // ADD_FAILURE marks the test as failed but lets it go on; the value returned next cannot
      // pass for the 0 of a clean run.
      ADD_FAILURE() << "something other than Common::Error left the composite";
      return 0xFFFFFFFFu;
    }
  }

  // Must stay declared before listener_, whose initializer reads it; members are initialized in
  // the order of their declaration.
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>(log_, "composite");
};

// These are the events as the listener logs them, code included. In the table, kFailed goes with
// testing::kScriptedFailure and kExit with kErrorUserExit.
const char* const kFailed = "composite.OnError:0x770001";
const char* const kExit = "composite.OnError:0x620642";
const char* const kDone = "composite.OnCompleted";

// Take the row where the second member fails. A runs and "a" is recorded; B throws, but is still
// asked for its undo step, which goes in front, giving b, a. OnError is sent from the catch block,
// the undo steps run as Run is left, and OnCompleted comes last because the end notice was
// constructed first and so is destroyed last. C never starts.
TEST_F(OperationCompositeTest, MembersRunInOrderAndUndoStepsRunNewestFirstAfterAFailureOrAStop) {
  const Outcome kFail = Outcome::kThrowError;
  const CompositeCase cases[] = {
      {"all succeed", {{"A"}, {"B"}, {"C"}}, false, {"run:A", "run:B", "run:C", kDone}, 0, true},
      {"the first fails", {{"A", Kind::kRequire, kFail}, {"B"}, {"C"}}, false, {"run:A", kFailed, "run:a", kDone},
       testing::kScriptedFailure},
      {"the second fails",
       {{"A"}, {"B", Kind::kRequire, kFail}, {"C"}},
       false,
       {"run:A", "run:B", kFailed, "run:b", "run:a", kDone},
       testing::kScriptedFailure},
      {"the last fails",
       {{"A"}, {"B"}, {"C", Kind::kRequire, kFail}},
       false,
       {"run:A", "run:B", "run:C", kFailed, "run:c", "run:b", "run:a", kDone},
       testing::kScriptedFailure},
      {"a failing member without an undo step",
       {{"A"}, {"B", Kind::kRequire, kFail, false}},
       false,
       {"run:A", "run:B", kFailed, "run:a", kDone},
       testing::kScriptedFailure},
      {"a proceed-if-failed failure changes nothing",
       {{"A"}, {"B", Kind::kProceed, Outcome::kThrowStdException}, {"C"}},
       false,
       {"run:A", "run:B", "run:C", kDone},
       0,
       true},
      {"a proceed-if-failed member's undo step is still recorded",
       {{"A"}, {"B", Kind::kProceed, kFail}, {"C", Kind::kRequire, kFail}},
       false,
       {"run:A", "run:B", "run:C", kFailed, "run:c", "run:b", "run:a", kDone},
       testing::kScriptedFailure},
      {"a perform-at-rollback member runs only at rollback, in its place",
       {{"A"}, {"P", Kind::kAtRollback}, {"B", Kind::kRequire, kFail}},
       false,
       {"run:A", "run:B", kFailed, "run:b", "run:P", "run:a", kDone},
       testing::kScriptedFailure},
      {"a perform-at-rollback member of a successful run never runs",
       {{"A"}, {"P", Kind::kAtRollback}},
       false,
       {"run:A", kDone},
       0,
       true},
      {"a failing undo step does not stop the others",
       {{"A"}, {"B", Kind::kRequire, Outcome::kSucceed, true, Outcome::kThrowInt}, {"C", Kind::kRequire, kFail}},
       false,
       {"run:A", "run:B", "run:C", kFailed, "run:c", "run:b", "run:a", kDone},
       testing::kScriptedFailure},
      {"a stop before the run runs nothing", {{"A"}, {"B"}}, true, {kDone}, 0},
      {"a stop in the middle skips the rest",
       {{"A"}, {"B", Kind::kRequire, Outcome::kSucceed, true, Outcome::kSucceed, true}, {"C"}},
       false,
       {"run:A", "run:B", "run:b", "run:a", kDone},
       0},
      {"a stop after the last member still rolls back",
       {{"A"}, {"B"}, {"C", Kind::kRequire, Outcome::kSucceed, true, Outcome::kSucceed, true}},
       false,
       {"run:A", "run:B", "run:C", "run:c", "run:b", "run:a", kDone},
       0},
      {"a stop that came too late for the member that committed changes nothing",
       {{"A"}, {"B", Kind::kRequire, Outcome::kSucceed, true, Outcome::kSucceed, true, true}, {"C"}},
       false,
       {"run:A", "run:B", "run:C", kDone},
       0,
       true},
      {"a stop after the point of no return changes nothing",
       {{"A"},
        {"B", Kind::kRequire, Outcome::kSucceed, true, Outcome::kSucceed, false, true},
        {"C", Kind::kRequire, Outcome::kSucceed, true, Outcome::kSucceed, true},
        {"D"}},
       false,
       {"run:A", "run:B", "run:C", "run:D", kDone},
       0,
       true},
      {"a user exit stops the run like a failure",
       {{"A"}, {"B", Kind::kRequire, Outcome::kThrowUserExit}, {"C"}},
       false,
       {"run:A", "run:B", kExit, "run:b", "run:a", kDone},
       kErrorUserExit},
      {"a user exit is not swallowed by proceed-if-failed",
       {{"A"}, {"B", Kind::kProceed, Outcome::kThrowUserExit}, {"C"}},
       false,
       {"run:A", "run:B", kExit, "run:b", "run:a", kDone},
       kErrorUserExit},
      {"an undo step's user exit does not stop the other undo steps",
       {{"A"}, {"B", Kind::kRequire, Outcome::kSucceed, true, Outcome::kThrowUserExit}, {"C", Kind::kRequire, kFail}},
       false,
       {"run:A", "run:B", "run:C", kFailed, "run:c", "run:b", "run:a", kDone},
       testing::kScriptedFailure},
  };
  for (const CompositeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new log and listener for each row keep events of earlier rows out of the comparison. Both
    // must be in place before Build, which hands the pointers on.
    log_ = std::make_shared<EventLog>();
    listener_ = std::make_shared<RecordingListener>(log_, "composite");
    auto state = CreateStopedState();
    // With the state already stopped, the loop breaks before its first member, so there is no undo
    // step to run and only OnCompleted is heard.
    if (c.stopped_before) state->Stop();
    auto composite = Build(c.members, state);

    EXPECT_EQ(RunComposite(*composite, state), c.thrown);
    // The comparison is exact, so it also proves what did not happen: a skipped member or an undo
    // step run twice would show up.
    EXPECT_EQ(log_->Events(), c.events);

    // Only a committed run offers its undo steps to an enclosing composite;
    // after a rollback they must not run a second time.
    OperationPtr rollback = composite->GetRollback();
    // The wrapper exists from construction on, so it is expected even after a failed run; only its
    // effect depends on the commit.
    ASSERT_NE(rollback, nullptr);
    Events before = log_->Events();
    rollback->Run(nullptr);
    Events after = log_->Events();
    // Cuts off what the run itself logged. For "all succeed" the log grows from 4 events to 7, and
    // the 3 left over are the undo steps c, b and a.
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
    if (c.committed) {
      // Checks only that something ran, which requires every committed row to have at least one
      // undo step. The order is checked in the next test.
      EXPECT_FALSE(after.empty());
    } else {
      EXPECT_EQ(after, Events{});
    }
  }
}

// B has no undo step and leaves no gap, while P is undone by running itself, in its place between
// the others. The steps appear after OnCompleted, since they run only on the explicit call, and no
// second OnCompleted follows, because the rollback composite has no listener of its own.
TEST_F(OperationCompositeTest, ACommittedRunOffersItsUndoStepsNewestFirst) {
  auto state = CreateStopedState();
  auto composite = Build({{"A"}, {"P", Kind::kAtRollback}, {"B", Kind::kRequire, Outcome::kSucceed, false}, {"C"}},
                         state);
  EXPECT_EQ(RunComposite(*composite, state), 0u);
  composite->GetRollback()->Run(nullptr);
  EXPECT_EQ(log_->Events(), (Events{"run:A", "run:B", "run:C", kDone, "run:c", "run:P", "run:a"}));
}

// The outer composite records the whole inner rollback as one undo step. It takes effect because
// the inner run committed before C failed, so b and a run between the outer OnError and the outer
// OnCompleted.
TEST_F(OperationCompositeTest, AnInnerCompositeThatCommittedIsUndoneWhenTheOuterOneFails) {
  auto state = CreateStopedState();
  auto inner = Build({{"A"}, {"B"}}, state);
  // A different name keeps the outer events apart from those of the inner composite, which Build
  // connects to the fixture's listener.
  auto outer_listener = std::make_shared<RecordingListener>(log_, "outer");
  OperationComposite outer(outer_listener, true);
  outer.Add(Detail::MakeRequireSuccess(inner));
  outer.Add(Detail::MakeRequireSuccess(std::make_shared<ScriptedOperation>(log_, "C", Outcome::kThrowError)));
  EXPECT_EQ(RunComposite(outer, state), testing::kScriptedFailure);
  EXPECT_EQ(log_->Events(), (Events{"run:A", "run:B", kDone, "run:C", "outer.OnError:0x770001", "run:b", "run:a",
                                    "outer.OnCompleted"}));
}

TEST_F(OperationCompositeTest, AnEmptyCompositeCommitsAtOnce) {
  OperationComposite composite(listener_, true);
  // An empty state counts as not stopped, so a run with no members goes straight to the commit.
  EXPECT_EQ(RunComposite(composite, nullptr), 0u);
  EXPECT_EQ(log_->Events(), (Events{kDone}));
  ASSERT_NE(composite.GetRollback(), nullptr);
  EXPECT_NO_THROW(composite.GetRollback()->Run(nullptr));

  // Without rollback there is nothing to commit or offer, so GetRollback stays empty whatever the
  // run does.
  OperationComposite without_rollback(nullptr, false);
  EXPECT_EQ(without_rollback.GetRollback(), nullptr);
  without_rollback.Add(Detail::MakeRequireSuccess(std::make_shared<ScriptedOperation>(log_, "A")));
  // An empty operation passes through its behaviour as an empty pointer, and an empty behaviour
  // gives one too. Add wraps each in a SafeOperation, which puts its stub in place, so these three
  // members run without a trace in the log.
  without_rollback.Add(Detail::MakeProceedIfFailed(nullptr));
  without_rollback.Add(Detail::MakePerformAtRollback(nullptr));
  without_rollback.Add(nullptr);
  EXPECT_EQ(RunComposite(without_rollback, nullptr), 0u);
  // The one OnCompleted is from the first composite; the second was made with an empty listener.
  EXPECT_EQ(log_->Events(), (Events{kDone, "run:A"}));
}

// Run copies the member list under the lock and then works on the copy. So Add can be called from
// inside a member without meeting a held lock, and "late" joins the list but not the run in
// progress.
TEST_F(OperationCompositeTest, MembersSeeTheRunsStoppedStateAndOnlyTheMembersAddedBeforeTheRun) {
  auto state = CreateStopedState();
  auto composite = std::make_shared<OperationComposite>(listener_, true);
  auto seer = std::make_shared<ScriptedOperation>(log_, "A");
  // The callback ends up in a member that the composite owns, so a shared pointer in it would form
  // a cycle and keep the composite alive forever. The lock() succeeds because the local variable
  // outlives the run.
  std::weak_ptr<OperationComposite> weak = composite;
  auto late = std::make_shared<ScriptedOperation>(log_, "late");
  composite->Add(Detail::MakeRequireSuccess(std::make_shared<CallbackOperation>(
      [weak, late] { weak.lock()->Add(Detail::MakeRequireSuccess(late)); }, seer)));
  EXPECT_EQ(RunComposite(*composite, state), 0u);
  // The same state object must reach the innermost operation through every wrapper around it, or a
  // long-running member could not notice a stop.
  EXPECT_EQ(seer->SeenStopped(), state);
  EXPECT_EQ(log_->Events(), (Events{"run:A", kDone}));
}

// OnCompleted is sent from a destructor, where an escaping exception would end the process, so
// this test also covers the swallowing done by SafeListener.
TEST_F(OperationCompositeTest, AListenerThatThrowsChangesNothing) {
  OperationComposite composite(std::make_shared<testing::ThrowingListener>(), true);
  auto undo = std::make_shared<ScriptedOperation>(log_, "a");
  composite.Add(Detail::MakeRequireSuccess(std::make_shared<ScriptedOperation>(log_, "A", Outcome::kSucceed, undo)));
  composite.Add(Detail::MakeRequireSuccess(std::make_shared<ScriptedOperation>(log_, "B", Outcome::kThrowEmptyError)));
  // SafeOperation has already turned the empty error into kErrorInstallationFailed when it reaches
  // the composite, whose own conversion keeps an error that has a code.
  EXPECT_EQ(RunComposite(composite, nullptr), kErrorInstallationFailed);
  EXPECT_EQ(log_->Events(), (Events{"run:A", "run:B", "run:a"}));
}

}  // namespace
}  // namespace NorvaleInstaller
