// The thread launcher: the worker runs the operation under the caller's
// identity, the listener hears the end once per run, a second run waits for
// the first, a stop reaches the composite on the worker, and the launcher may
// be released on its own worker thread.
#include "installer/engine/operation_thread_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/event.h"
#include "installer/engine/engine_error.h"
#include "installer/engine/operation_composite.h"
#include "installer/engine/operation_test_support.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/thread_identity.h"
#include "platform/win32/modules/win32.h"

namespace NorvaleInstaller {
namespace {

using testing::EventLog;
using testing::Outcome;
using testing::RecordingListener;
using testing::ScriptedOperation;
using Events = std::vector<std::string>;

// Tells when it runs, then waits for the gate before it ends.
class GatedOperation : public Mivo::Interface<GatedOperation, Operation> {
 public:
  GatedOperation(std::shared_ptr<EventLog> log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
  void Run(const StopedStatePtr&) override {
    log_->Add("run:" + name_);
    running.Set();
    gate.Wait();
  }
  OperationPtr GetRollback() override { return nullptr; }

  Common::Event running;
  Common::Event gate;

 private:
  std::shared_ptr<EventLog> log_;
  std::string name_;
};

// Keeps whom it ran as, and on which thread.
class IdentityOperation : public Mivo::Interface<IdentityOperation, Operation> {
 public:
  void Run(const StopedStatePtr&) override {
    user = platform::testing::CurrentUser();
    thread_id = GetCurrentThreadId();
  }
  OperationPtr GetRollback() override { return nullptr; }

  std::vector<BYTE> user;
  DWORD thread_id = 0;
};

class IdentityListener : public Mivo::Interface<IdentityListener, OperationEventsListener> {
 public:
  void OnCompleted() override { completed_as = platform::testing::CurrentUser(); }
  void OnError(const Common::Error&) override {}
  std::vector<BYTE> completed_as;
};

class OperationThreadLauncherTest : public platform::testing::PlatformTest {
 protected:
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>(log_, "launcher");
};

TEST_F(OperationThreadLauncherTest, TheListenerHearsTheEndOfEveryRunAfterAnyError) {
  struct Case {
    const char* name;
    bool has_operation;
    Outcome outcome;
    Events events;
  } cases[] = {
      {"no operation", false, Outcome::kSucceed, {"launcher.OnCompleted"}},
      {"success", true, Outcome::kSucceed, {"run:op", "launcher.OnCompleted"}},
      {"a standard exception", true, Outcome::kThrowStdException,
       {"run:op", "launcher.OnError:0x62000b", "launcher.OnCompleted"}},
      {"a user exit", true, Outcome::kThrowUserExit, {"run:op", "launcher.OnError:0x620642", "launcher.OnCompleted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = std::make_shared<EventLog>();
    listener_ = std::make_shared<RecordingListener>(log_, "launcher");
    OperationPtr operation;
    if (c.has_operation) operation = std::make_shared<ScriptedOperation>(log_, "op", c.outcome);
    auto launcher = std::make_shared<OperationThreadLauncher>(listener_, operation);
    launcher->Run(nullptr);
    launcher.reset();  // waits for the worker
    EXPECT_EQ(log_->Events(), c.events);
  }
  // An empty listener is a stub.
  auto quiet = std::make_shared<OperationThreadLauncher>(nullptr, std::make_shared<ScriptedOperation>(log_, "q"));
  quiet->Run(nullptr);
  quiet.reset();
  EXPECT_EQ(log_->Events().back(), "run:q");
}

TEST_F(OperationThreadLauncherTest, TheWorkerRunsAsTheUserTheCallerImpersonates) {
  platform::ResetTokensForTesting();
  platform::TokenSpec user = platform::TokenSpec::StandardUser();
  HANDLE token = platform::CreateTokenForTesting(user, TokenImpersonation);
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  auto operation = std::make_shared<IdentityOperation>();
  auto listener = std::make_shared<IdentityListener>();
  auto launcher = std::make_shared<OperationThreadLauncher>(listener, operation);
  launcher->Run(nullptr);
  launcher.reset();
  RevertToSelf();
  CloseHandle(token);
  platform::ResetTokensForTesting();
  EXPECT_EQ(operation->user, user.user);
  EXPECT_EQ(listener->completed_as, user.user);
  EXPECT_NE(operation->thread_id, GetCurrentThreadId());
}

TEST_F(OperationThreadLauncherTest, ASecondRunStartsAtOnceAndReturnsOnlyAfterTheFirstWorkerEnded) {
  auto first = std::make_shared<GatedOperation>(log_, "first");
  // One operation for both runs: the first blocks on the gate, the second
  // finds the gate open only once the test opens it.
  auto launcher = std::make_shared<OperationThreadLauncher>(listener_, first);
  launcher->Run(nullptr);
  first->running.Wait();
  first->running.Reset();

  std::atomic<bool> returned{false};
  Events at_return;
  std::thread second([&] {
    launcher->Run(nullptr);
    at_return = log_->Events();
    returned = true;
  });
  // The second worker runs while the first is still held at the gate.
  first->running.Wait();
  EXPECT_FALSE(returned.load());
  first->gate.Set();
  second.join();
  EXPECT_TRUE(returned.load());
  ASSERT_GE(at_return.size(), 3u);
  EXPECT_EQ(at_return[0], "run:first");
  EXPECT_EQ(at_return[1], "run:first");
  // The first worker's end was heard before the second Run returned.
  EXPECT_NE(std::find(at_return.begin(), at_return.end(), "launcher.OnCompleted"), at_return.end());
  launcher.reset();
  EXPECT_EQ(log_->Events(), (Events{"run:first", "run:first", "launcher.OnCompleted", "launcher.OnCompleted"}));
}

TEST_F(OperationThreadLauncherTest, AStopFromTheCallersThreadEndsTheCompositeBeforeItsNextMember) {
  auto held = std::make_shared<GatedOperation>(log_, "A");
  auto composite = std::make_shared<OperationComposite>(std::make_shared<RecordingListener>(log_, "composite"), true);
  composite->Add(Detail::MakeRequireSuccess(held));
  composite->Add(Detail::MakeRequireSuccess(std::make_shared<ScriptedOperation>(log_, "B")));
  auto state = CreateStopedState();
  auto launcher = std::make_shared<OperationThreadLauncher>(listener_, composite);
  launcher->Run(state);
  held->running.Wait();
  state->Stop();
  held->gate.Set();
  launcher.reset();
  EXPECT_EQ(log_->Events(), (Events{"run:A", "composite.OnCompleted", "launcher.OnCompleted"}));
}

// Drops the last holder of the launcher from inside its OnCompleted.
class ReleasingListener : public Mivo::Interface<ReleasingListener, OperationEventsListener> {
 public:
  void OnCompleted() override {
    launcher.reset();
    released.Set();
  }
  void OnError(const Common::Error&) override {}
  std::shared_ptr<OperationThreadLauncher> launcher;
  Common::Event released;
};

TEST_F(OperationThreadLauncherTest, TheLauncherMayBeReleasedOnItsOwnWorkerThread) {
  auto listener = std::make_shared<ReleasingListener>();
  auto gate = std::make_shared<GatedOperation>(log_, "op");
  auto launcher = std::make_shared<OperationThreadLauncher>(listener, gate);
  listener->launcher = launcher;
  launcher->Run(nullptr);
  gate->running.Wait();
  std::weak_ptr<OperationThreadLauncher> weak = launcher;
  launcher.reset();
  gate->gate.Set();
  EXPECT_TRUE(listener->released.WaitFor(INFINITE));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace NorvaleInstaller
