// The worker pool: reuse up to the idle limit, handles released before and
// after their tasks end, identities of tasks, failures, and many submitters
// at once on the lock-free idle stack.
#include "runtime/pool_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/event.h"
#include "foundation/trace.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/thread_identity.h"
#include "platform/win32/modules/win32.h"
#include "runtime/ref_object.h"

namespace Common {
namespace {

using platform::testing::CurrentUser;
using platform::testing::Impersonating;

// Until the test is done with them.
void WaitUntil(const std::function<bool()>& done) {
  while (!done()) SwitchToThread();
}

// Waits for the task's end and for its worker to give up the task's hold,
// so that what happens next to the worker depends on the handle alone.
void Settle(TaskHandle& task) {
  task.Join();
  WaitUntil([&] { return task.HoldsForTesting() == 1; });
}

// A task that reports where and how it runs, then waits at the gate.
struct Gate {
  Event open{true, false};
  std::atomic<int> started{0};
};

struct Report {
  Gate* gate = nullptr;
  std::uint32_t value = 0;
  std::atomic<std::uint32_t> thread{0};
  std::atomic<int> priority{99};
  std::vector<BYTE> user;
  bool impersonating = false;
};

std::uint32_t ReportAndWait(void* argument) {
  auto* report = static_cast<Report*>(argument);
  report->thread = GetCurrentThreadId();
  report->priority = GetThreadPriority(GetCurrentThread());
  report->user = CurrentUser();
  report->impersonating = Impersonating();
  if (report->gate != nullptr) {
    ++report->gate->started;
    report->gate->open.Wait();
  }
  return report->value;
}

class PoolTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::ResetTokensForTesting();
    user_ = platform::TokenSpec::StandardUser();
    user_token_ = platform::CreateTokenForTesting(user_, TokenImpersonation);
    pool_ = PoolImpl::Create();
  }
  void TearDown() override {
    RevertToSelf();
    pool_.reset();
    platform::ResetTokensForTesting();
    CloseHandle(user_token_);
    PlatformTest::TearDown();
  }

  // Starts `count` tasks that all wait at the gate at once, so each has a
  // worker of its own.
  std::vector<TaskHandle> StartHeld(Gate& gate, std::vector<Report>& reports) {
    std::vector<TaskHandle> tasks;
    for (Report& report : reports) {
      report.gate = &gate;
      tasks.push_back(pool_->Get(ReportAndWait, &report, kPriorityNormal, false));
    }
    WaitUntil([&] { return gate.started.load() == static_cast<int>(reports.size()); });
    return tasks;
  }

  platform::TokenSpec user_;
  HANDLE user_token_ = nullptr;
  std::shared_ptr<PoolImpl> pool_;
};

TEST_F(PoolTest, StartThreadRunsTheRoutineOnAWorkerThatTheAccessorDescribes) {
  Gate gate;
  Report report;
  report.gate = &gate;
  report.value = 42;
  std::unique_ptr<ThreadAccessor> thread = StartThread(ReportAndWait, &report, kPriorityBelowNormal);
  WaitUntil([&] { return gate.started.load() == 1; });
  EXPECT_EQ(thread->GetResult(), 0xFFFFFFFFu);
  EXPECT_FALSE(thread->IsFinished(0));
  EXPECT_FALSE(thread->Terminate());
  thread->SetPriority(kPriorityIdle);  // no effect on a pool task
  EXPECT_EQ(thread->GetPriority(), kPriorityBelowNormal);
  EXPECT_EQ(thread->GetId(), report.thread.load());
  EXPECT_NE(thread->GetId(), GetCurrentThreadId());
  gate.open.Set();
  thread->Join();
  EXPECT_TRUE(thread->IsFinished(0));
  EXPECT_EQ(thread->GetResult(), 42u);
  EXPECT_EQ(report.priority.load(), THREAD_PRIORITY_BELOW_NORMAL);
}

TEST_F(PoolTest, AWorkerRunsEachTaskAtItsOwnPriority) {
  struct Case {
    int level;
    int priority;
  } cases[] = {{kPriorityAboveNormal, THREAD_PRIORITY_ABOVE_NORMAL},
               {kPriorityNormal, THREAD_PRIORITY_NORMAL},
               {kPriorityIdle, THREAD_PRIORITY_IDLE},
               {kPriorityNormal, THREAD_PRIORITY_NORMAL}};
  std::set<std::uint32_t> workers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Report report;
    TaskHandle task = pool_->Get(ReportAndWait, &report, c.level, false);
    Settle(task);
    EXPECT_EQ(task.GetPriority(), c.level);
    EXPECT_EQ(report.priority.load(), c.priority);
    workers.insert(task.GetId());
  }
  EXPECT_EQ(workers.size(), 1u);  // one worker went round, its priority put back each time
  EXPECT_EQ(pool_->WorkerCountForTesting(), 1);
}

TEST_F(PoolTest, IdleWorkersAreReusedAndAFullPoolStopsTheWorkerWhoseHandleGoesLast) {
  constexpr int kMany = PoolImpl::kIdleLimit + 3;
  Gate gate;
  std::vector<Report> reports(kMany);
  std::vector<TaskHandle> tasks = StartHeld(gate, reports);
  std::set<std::uint32_t> first_ids;
  for (TaskHandle& task : tasks) first_ids.insert(task.GetId());
  EXPECT_EQ(first_ids.size(), static_cast<std::size_t>(kMany));
  gate.open.Set();
  for (TaskHandle& task : tasks) Settle(task);
  // Each task ended before its handle went: the handle decides.
  for (TaskHandle& task : tasks) task.ReleaseHandle();
  EXPECT_EQ(pool_->IdleCountForTesting(), PoolImpl::kIdleLimit + 1);
  EXPECT_EQ(pool_->WorkerCountForTesting(), PoolImpl::kIdleLimit + 1);

  Gate again;
  std::vector<Report> second(PoolImpl::kIdleLimit + 1);
  tasks = StartHeld(again, second);
  EXPECT_EQ(pool_->IdleCountForTesting(), 0);
  EXPECT_EQ(pool_->WorkerCountForTesting(), PoolImpl::kIdleLimit + 1);
  for (TaskHandle& task : tasks) EXPECT_EQ(first_ids.count(task.GetId()), 1u);
  again.open.Set();
  for (TaskHandle& task : tasks) task.Join();
}

TEST_F(PoolTest, AWorkerWhoseHandleWentWhileItRanReturnsWhenItsTaskEnds) {
  constexpr int kMany = PoolImpl::kIdleLimit + 3;
  Gate gate;
  std::vector<Report> reports(kMany);
  std::vector<TaskHandle> tasks = StartHeld(gate, reports);
  tasks.clear();  // every handle goes while its task still runs
  EXPECT_EQ(pool_->IdleCountForTesting(), 0);
  gate.open.Set();
  // Without a handle the task's end decides, and it always returns.
  WaitUntil([&] { return pool_->IdleCountForTesting() == kMany; });
  EXPECT_EQ(pool_->WorkerCountForTesting(), kMany);

  // Now over the limit, a worker whose handle goes last is stopped.
  Report report;
  TaskHandle task = pool_->Get(ReportAndWait, &report, kPriorityNormal, false);
  Settle(task);
  task.ReleaseHandle();
  EXPECT_EQ(pool_->IdleCountForTesting(), kMany - 1);
  EXPECT_EQ(pool_->WorkerCountForTesting(), kMany - 1);
}

TEST_F(PoolTest, TasksRunAsTheProcessUnlessTheSubmitterAsksForItsToken) {
  std::vector<BYTE> process_user = CurrentUser();
  ASSERT_TRUE(ImpersonateLoggedOnUser(user_token_));
  struct Case {
    const char* name;
    bool impersonating_submitter;
    bool carry_token;
    bool runs_as_user;
  } cases[] = {
      {"a worker made while impersonating", true, false, false},
      {"carried token", true, true, true},
      {"the same worker afterwards", true, false, false},
      {"carry without impersonation", false, true, false},
  };
  std::set<std::uint32_t> workers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.impersonating_submitter) {
      ASSERT_TRUE(ImpersonateLoggedOnUser(user_token_));
    } else {
      ASSERT_TRUE(RevertToSelf());
    }
    Report report;
    report.value = 5;
    TaskHandle task = pool_->Get(ReportAndWait, &report, kPriorityNormal, c.carry_token);
    Settle(task);
    EXPECT_EQ(task.GetResult(), 5u);
    EXPECT_EQ(report.impersonating, c.runs_as_user);
    EXPECT_EQ(report.user, c.runs_as_user ? user_.user : process_user);
    EXPECT_EQ(Impersonating(), c.impersonating_submitter);  // the submitter's identity is untouched
    workers.insert(task.GetId());
  }
  EXPECT_EQ(workers.size(), 1u);
}

std::atomic<int> g_runs{0};
std::uint32_t CountRun(void*) {
  ++g_runs;
  return 1;
}

TEST_F(PoolTest, ACarriedTokenThatCannotBeHadOrTakenKeepsTheTaskFromRunning) {
  // A worker made beforehand, so that no worker is made under a fault.
  TaskHandle warm = pool_->Get(CountRun, nullptr, kPriorityNormal, false);
  Settle(warm);
  warm.ReleaseHandle();
  ASSERT_TRUE(ImpersonateLoggedOnUser(user_token_));
  struct Case {
    const char* function;
  } cases[] = {{"OpenThreadToken"}, {"DuplicateTokenEx"}, {"ImpersonateLoggedOnUser"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    g_runs = 0;
    platform::ScopedFault fault(c.function, ERROR_ACCESS_DENIED);
    TaskHandle task = pool_->Get(CountRun, nullptr, kPriorityNormal, true);
    Settle(task);
    EXPECT_EQ(task.GetResult(), 0xFFFFFFFFu);
    EXPECT_EQ(g_runs.load(), 0);
  }
  EXPECT_EQ(pool_->WorkerCountForTesting(), 1);
}

TEST_F(PoolTest, AWorkerThatCannotStartRaisesTheThreadErrorAndLeavesNothing) {
  platform::ScopedFault fault("_beginthreadex", ERROR_NOT_ENOUGH_MEMORY);
  try {
    pool_->Get(CountRun, nullptr, kPriorityNormal, false);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorThreadStartFailed);
  }
  EXPECT_EQ(pool_->WorkerCountForTesting(), 0);
  EXPECT_EQ(pool_->IdleCountForTesting(), 0);
  TaskHandle task = pool_->Get(CountRun, nullptr, kPriorityNormal, false);
  task.Join();
  EXPECT_EQ(task.GetResult(), 1u);
}

std::vector<std::uint32_t> g_traced;
void NoMessage(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*) {}
void NoMessageEx(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*, std::uint32_t, std::uint32_t) {}
void KeepError(std::int32_t, const Error& error) { g_traced.push_back(error.GetCode()); }

TEST_F(PoolTest, ATaskThatRaisesIsTracedAndItsWorkerGoesOn) {
  g_traced.clear();
  RegisterTraceSink(NoMessage, NoMessageEx, KeepError);
  TaskHandle task = pool_->Get([](void*) -> std::uint32_t { throw std::runtime_error("broken task"); }, nullptr,
                               kPriorityNormal, false);
  Settle(task);
  EXPECT_EQ(task.GetResult(), 0xFFFFFFFFu);
  task.ReleaseHandle();
  UnregisterTraceSink(NoMessage);
  EXPECT_EQ(g_traced, std::vector<std::uint32_t>{Processor::kErrorForeignException});
  task = pool_->Get(CountRun, nullptr, kPriorityNormal, false);
  task.Join();
  EXPECT_EQ(task.GetResult(), 1u);
  EXPECT_EQ(pool_->WorkerCountForTesting(), 1);
}

TEST_F(PoolTest, TheLastHoldOnThePoolMayBeARunningWorkers) {
  Gate gate;
  Report report;
  report.gate = &gate;
  TaskHandle task = pool_->Get(ReportAndWait, &report, kPriorityNormal, false);
  WaitUntil([&] { return gate.started.load() == 1; });
  task.ReleaseHandle();
  std::weak_ptr<PoolImpl> watch = pool_;
  pool_.reset();
  EXPECT_FALSE(watch.expired());  // the running task holds it
  gate.open.Set();
  // The worker returns to the pool, lets it go, and is stopped by it on its
  // own thread.
  WaitUntil([&] { return watch.expired(); });
}

TEST_F(PoolTest, TasksSubmittedAtOnceFromManyThreadsGetWorkersOfTheirOwn) {
  constexpr int kThreads = 4, kRounds = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Report report;
        report.value = static_cast<std::uint32_t>(t * 1000 + i);
        TaskHandle task = pool_->Get(ReportAndWait, &report, kPriorityNormal, false);
        task.Join();
        if (task.GetResult() != report.value || task.GetId() != report.thread.load()) ++wrong;
        if (i % 3 == 0) {
          // Let some tasks outlive their handles.
          TaskHandle early = pool_->Get(CountRun, nullptr, kPriorityNormal, false);
          early.ReleaseHandle();
        }
      }
    });
  }
  // Two tasks busy at the same time never share a worker.
  for (int round = 0; round < 20; ++round) {
    Gate gate;
    Report a, b;
    a.gate = b.gate = &gate;
    TaskHandle first, second;
    std::thread other([&] { second = pool_->Get(ReportAndWait, &b, kPriorityNormal, false); });
    first = pool_->Get(ReportAndWait, &a, kPriorityNormal, false);
    other.join();
    WaitUntil([&] { return gate.started.load() == 2; });
    EXPECT_NE(first.GetId(), second.GetId());
    gate.open.Set();
    first.Join();
    second.Join();
  }
  for (auto& submitter : submitters) submitter.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every worker is back once the tasks that outlived their handles end.
  WaitUntil([&] { return pool_->IdleCountForTesting() == pool_->WorkerCountForTesting(); });
}

}  // namespace
}  // namespace Common
