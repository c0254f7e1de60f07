// The wrappers around operations and listeners, the committable wrapper, the
// stopped state and the user-exit rules.
#include "installer/engine/operation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/message_catalogue.h"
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
using testing::ThrowingListener;

// These tests pin down how the engine turns whatever an operation or listener throws into a
// Common::Error, and how that error becomes an exit code. Scripted operations and listeners write
// to a shared event log, so a test can check both what ran and what did not. SafeOperation throws
// the converted error, while RunOperation returns it and also tells the listener. The remaining
// tests cover the commit gate, the stopped state and the rules that tell a user exit from other
// failures.
std::u16string TextOf(const Common::Error& error) {
  std::u16string text;
  error.GetText(text);
  return text;
}

// A record kind whose code can be 0, which no creator makes: it stands for
// an error that has a record but no code.
void DescribeNoText(std::u16string& text, const Common::ErrorNode*) { text.clear(); }
std::uint64_t NoNumberProperty(const Common::ErrorNode*, const char*) { return 0; }
const char* NoAnsiProperty(const Common::ErrorNode*, const char*) { return nullptr; }
const char16_t* NoWideProperty(const Common::ErrorNode*, const char*) { return nullptr; }
const char* NoPropertyList(const Common::ErrorNode*) { return ""; }
// The address of this table identifies the record: tests compare the kind pointer to show that the
// original record survived as a cause.
const Common::ErrorKind kCodelessKind = {Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, DescribeNoText,
                                         NoNumberProperty,            NoAnsiProperty,              NoWideProperty,
                                         NoPropertyList};

Common::Error CodelessError() {
  return Common::Error(Common::AllocateErrorNode(&kCodelessKind, 0x6E5A41C600000001, 0, 0));
}

// Both methods throw, but differently: Run throws an error that has a record and code 0, and
// GetRollback throws a standard exception, so one object exercises both paths of SafeOperation.
class CodelessFailure : public Mivo::Interface<CodelessFailure, Operation> {
 public:
  void Run(const StopedStatePtr&) override { throw CodelessError(); }
  OperationPtr GetRollback() override { throw std::runtime_error("no rollback today"); }
};

class EngineOperationTest : public platform::testing::PlatformTest {
 protected:
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
};

// One row describes the error expected from both wrappers. A code of 0 also means that
// SafeOperation must not throw and the listener must hear no error.
struct WrapperCase {
  const char* name;
  Outcome outcome;
  std::uint32_t code;            // 0: no error
  const char16_t* text;          // null: not checked
  std::uint32_t cause_code;      // 0: no cause
};

TEST_F(EngineOperationTest, EveryFailureLeavesTheWrappersAsACommonErrorWithTheEnginesCodes) {
  // Kept in named strings because the cases below store only their c_str() pointers, which must
  // stay valid through the loop.
  const std::u16string failed = Common::CatalogueText(Common::TextId::InstallationHasFailed);
  const std::u16string occurred = Common::CatalogueText(Common::TextId::ErrorHasOccurred);
  // The literal texts are checked first; otherwise the cases would merely compare the catalogue
  // with itself.
  ASSERT_EQ(failed, u"Installation has failed.");
  ASSERT_EQ(occurred, u"An error has occurred.");
  const WrapperCase cases[] = {
      {"success", Outcome::kSucceed, 0, nullptr, 0},
      {"an error with a code passes unchanged", Outcome::kThrowError, testing::kScriptedFailure, u"scripted failure", 0},
      {"an empty error becomes installation failed", Outcome::kThrowEmptyError, kErrorInstallationFailed,
       failed.c_str(), 0},
      {"a standard exception keeps its text", Outcome::kThrowStdException, kErrorUnexpected, u"disk on fire", 0},
      {"anything else is an unexpected error", Outcome::kThrowInt, kErrorUnexpected, occurred.c_str(), 0},
      {"the user exit passes unchanged", Outcome::kThrowUserExit, kErrorUserExit,
       u"Installation has been canceled by user.", Common::kErrorSystemCode},
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same operation is run twice, once through each wrapper, and both results are held to the
    // same row.
    auto operation = std::make_shared<ScriptedOperation>(log_, "op", c.outcome);

    Common::Error thrown;
    bool threw = false;
    try {
      Detail::SafeOperation(operation).Run(nullptr);
    } catch (const Common::Error& error) {
      thrown = error;
      threw = true;
    } catch (...) {
      ADD_FAILURE() << "something other than Common::Error left SafeOperation";
    }
    auto listener = std::make_shared<RecordingListener>(log_, "listener");
    Common::Error returned = Detail::RunOperation(operation, nullptr, listener);

    EXPECT_EQ(threw, c.code != 0);
    for (const Common::Error* error : {&thrown, &returned}) {
      EXPECT_EQ(error->GetCode(), c.code);
      if (c.text != nullptr) {
        EXPECT_EQ(TextOf(*error), c.text);
      }
      EXPECT_EQ(error->GetCause().GetCode(), c.cause_code);
    }
    // Only RunOperation was given the listener, so a failure is heard once. This is an ASSERT
    // because the next check indexes the list.
    ASSERT_EQ(listener->errors_.size(), c.code != 0 ? 1u : 0u);
    if (c.code != 0) {
      // Comparing nodes shows that the listener received the very record that is returned, not an
      // equal copy.
      EXPECT_EQ(listener->errors_[0].Node(), returned.Node());
    }
  }
}

// The engine needs a code to report, so it puts kErrorInstallationFailed on top and keeps the
// codeless record beneath it. Compare the empty error in the test above, which gets the same code
// but no cause.
TEST_F(EngineOperationTest, AnErrorWithARecordButNoCodeBecomesTheCauseOfInstallationFailed) {
  auto operation = std::make_shared<CodelessFailure>();
  Common::Error returned = Detail::RunOperation(operation, nullptr, nullptr);
  EXPECT_EQ(returned.GetCode(), kErrorInstallationFailed);
  ASSERT_TRUE(returned.GetCause());
  EXPECT_EQ(returned.GetCause().GetCode(), 0u);
  EXPECT_EQ(returned.GetCause().Node()->kind, &kCodelessKind);

  Detail::SafeOperation safe(operation);
  try {
    safe.Run(nullptr);
    // Without this line a Run that threw nothing would pass unnoticed, since the checks sit in the
    // catch block.
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorInstallationFailed);
    EXPECT_EQ(error.GetCause().Node()->kind, &kCodelessKind);
  }
  // A rollback question that throws answers empty.
  EXPECT_EQ(safe.GetRollback(), nullptr);
}

TEST_F(EngineOperationTest, EmptyOperationsAndListenersAreStubs) {
  Detail::SafeOperation safe(nullptr);
  EXPECT_NO_THROW(safe.Run(nullptr));
  EXPECT_EQ(safe.GetRollback(), nullptr);
  // The result converts to false when it holds no error, so a null operation counts as success.
  EXPECT_FALSE(Detail::RunOperation(nullptr, nullptr, std::make_shared<RecordingListener>(log_, "l")));
  // A failure with no listener is still answered.
  auto failing = std::make_shared<ScriptedOperation>(log_, "op", Outcome::kThrowError);
  EXPECT_EQ(Detail::RunOperation(failing, nullptr, nullptr).GetCode(), testing::kScriptedFailure);
  Detail::SafeListener listener(nullptr);
  listener.OnError(Common::Error(0x6E5A41C600000002, testing::kScriptedFailure));
  listener.OnCompleted();
  // Of all the calls above only the failing operation leaves an entry; the listener named "l"
  // heard nothing from the null operation's run.
  EXPECT_EQ(log_->Events(), (std::vector<std::string>{"run:op"}));
}

// ThrowingListener throws a standard exception from OnCompleted and a Common::Error from OnError,
// so both kinds must be swallowed.
TEST_F(EngineOperationTest, ListenerExceptionsStayInsideTheWrappers) {
  Detail::SafeListener safe(std::make_shared<ThrowingListener>());
  EXPECT_NO_THROW(safe.OnError(Common::Error(0x6E5A41C600000003, testing::kScriptedFailure)));
  EXPECT_NO_THROW(safe.OnCompleted());
  // RunOperation throws nothing, even over a listener that does.
  auto failing = std::make_shared<ScriptedOperation>(log_, "op", Outcome::kThrowError);
  // Declared outside the macro so that the value assigned inside it can still be checked
  // afterwards.
  Common::Error error;
  EXPECT_NO_THROW(error = Detail::RunOperation(failing, nullptr, std::make_shared<ThrowingListener>()));
  EXPECT_EQ(error.GetCode(), testing::kScriptedFailure);
}

TEST_F(EngineOperationTest, TheStoppedStateGivenToTheWrappersIsTheOneTheOperationSees) {
  auto state = CreateStopedState();
  auto operation = std::make_shared<ScriptedOperation>(log_, "op");
  Detail::SafeOperation(operation).Run(state);
  EXPECT_EQ(operation->SeenStopped(), state);
  Detail::RunOperation(operation, nullptr, nullptr);
  // The second run overwrites what the first one recorded, which shows that a null state is passed
  // on as null and not replaced by a default.
  EXPECT_EQ(operation->SeenStopped(), nullptr);
}

TEST_F(EngineOperationTest, ACommittableOperationReachesItsOperationOnlyAfterCommit) {
  auto undo = std::make_shared<ScriptedOperation>(log_, "undo-of-work");
  auto work = std::make_shared<ScriptedOperation>(log_, "work", Outcome::kSucceed, undo);
  CommittableOperation committable(work);
  // Before Commit, Run does nothing and GetRollback is empty, so work that was never committed
  // leaves nothing to undo.
  committable.Run(nullptr);
  EXPECT_EQ(committable.GetRollback(), nullptr);
  EXPECT_TRUE(log_->Events().empty());

  committable.Commit();
  committable.Run(nullptr);
  EXPECT_EQ(committable.GetRollback(), undo);
  // Run was called twice but there is one entry, from the call after Commit. Asking for the
  // rollback hands out undo without running it.
  EXPECT_EQ(log_->Events(), (std::vector<std::string>{"run:work"}));

  CommittableOperation empty(nullptr);
  empty.Commit();
  EXPECT_NO_THROW(empty.Run(nullptr));
  EXPECT_EQ(empty.GetRollback(), nullptr);
}

TEST_F(EngineOperationTest, TheStoppedStateGoesFromRunningToStoppedForEveryHolder) {
  std::shared_ptr<BasicStopedState> state = CreateStopedState();
  // All these pointers share one object: a stop made through the setter is seen by readers that
  // hold only the provider side.
  StopedStatePtr provider = state;
  std::shared_ptr<LiveUpdate::StopedStateProvider> outer = provider;
  std::shared_ptr<StopedStateSetter> setter = state;
  EXPECT_FALSE(provider->IsStopped());
  setter->Stop();
  EXPECT_TRUE(provider->IsStopped());
  EXPECT_TRUE(outer->IsStopped());
  // A second stop is harmless and does not toggle the state back.
  setter->Stop();
  EXPECT_TRUE(state->IsStopped());
  // A newly created state starts out running, so a stop does not carry over from one state to
  // another.
  EXPECT_FALSE(CreateStopedState()->IsStopped());
}

// Result 1602 is Windows Installer's user exit. It is raised only if nobody asked for a stop, and
// a null state counts as nobody having asked. After a requested stop the same result is expected
// and passes quietly.
TEST_F(EngineOperationTest, AWindowsInstallerUserExitThatNoStopAskedForIsRaised) {
  auto stopped = CreateStopedState();
  stopped->Stop();
  struct Case {
    const char* name;
    std::uint32_t result;
    StopedStatePtr state;
    bool raises;
  } cases[] = {
      {"1602 without a stopped state", 1602, nullptr, true},
      {"1602 with a state nobody stopped", 1602, CreateStopedState(), true},
      {"1602 after a stop", 1602, stopped, false},
      {"success", 0, nullptr, false},
      {"another failure is not a user exit", 1603, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ThrowIfUnrequestedUserExit(c.result, c.state);
      // Reached only when nothing was thrown, so each row is checked on exactly one of the two
      // branches.
      EXPECT_FALSE(c.raises);
    } catch (const Common::Error& error) {
      EXPECT_TRUE(c.raises);
      EXPECT_TRUE(IsUserExit(error));
      EXPECT_EQ(error.GetCode(), kErrorUserExit);
      // The cause keeps the Windows Installer result in HRESULT form: 0x642 is 1602.
      EXPECT_EQ(static_cast<std::uint32_t>(error.GetCause().Node()->size), 0x80070642u);
    }
  }
}

TEST_F(EngineOperationTest, ARunEndsWithTheExitCodeOfItsOutcome) {
  Common::Error failure(0x6E5A41C600000004, kErrorInstallationFailed);
  Common::Error wrapped_exit(0x6E5A41C600000005, kErrorInstallationFailed);
  // The outer code says installation failed, so the user exit can be found only by looking into
  // the cause.
  wrapped_exit.SetCause(MakeUserExitError());
  struct Case {
    const char* name;
    Common::Error outcome;
    bool reboot;
    std::uint32_t code;
  } cases[] = {
      {"success", Common::Error(), false, 0},
      {"success with a restart", Common::Error(), true, 3010},
      {"failure", failure, true, 1603},
      {"user exit", MakeUserExitError(), false, 1602},
      {"user exit under another error", wrapped_exit, false, 1602},
      {"user exit with a restart pending", MakeUserExitError(), true, 1602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The restart flag matters only on success, where it turns 0 into 3010. A failure stays 1603
    // and a user exit stays 1602 even with a restart pending.
    EXPECT_EQ(RunExitCode(c.outcome, c.reboot), c.code);
  }
  // The code kErrorInstallationFailed alone is no user exit; the wrapped case above differs from
  // this one only by its cause.
  EXPECT_FALSE(IsUserExit(failure));
  EXPECT_FALSE(IsUserExit(Common::Error()));
}

}  // namespace
}  // namespace NorvaleInstaller
