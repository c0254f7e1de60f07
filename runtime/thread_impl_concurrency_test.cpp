// Framework threads: start and restart, stop with and without waiting,
// priorities, and deletion on the thread itself.
#include "runtime/thread_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "foundation/error.h"
#include "foundation/event.h"
#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Processor {
namespace {

class ThreadImplTest : public platform::testing::PlatformTest {};

struct Hold {
  Common::Event release{true, false};
  std::atomic<std::uint32_t> seen_id{0};
  std::atomic<int> runs{0};
  std::atomic<int> finished{0};  // the thread's last touch of the hold
};

std::uint32_t HoldUntilReleased(void* argument) {
  auto* hold = static_cast<Hold*>(argument);
  hold->seen_id = GetCurrentThreadId();
  ++hold->runs;
  hold->release.Wait();
  ++hold->finished;
  return 0;
}

TEST_F(ThreadImplTest, WithoutAThreadEveryOperationIsQuiet) {
  ThreadImpl thread(false);
  EXPECT_EQ(thread.GetId(), 0u);
  EXPECT_TRUE(thread.Stop(10));
  thread.Join();
  thread.SetPriority(3);
}

TEST_F(ThreadImplTest, StartRunsTheRoutineAndAFailedRestartKeepsTheRunningThread) {
  Hold hold;
  ThreadImpl thread(false);
  ASSERT_TRUE(thread.Start(HoldUntilReleased, &hold));
  std::uint32_t first = thread.GetId();
  EXPECT_NE(first, 0u);
  {
    platform::ScopedFault fault("_beginthreadex", ERROR_NOT_ENOUGH_MEMORY);
    try {
      thread.Start(HoldUntilReleased, &hold);
      ADD_FAILURE() << "the restart did not fail";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), Common::kErrorThreadStartFailed);
    }
  }
  EXPECT_EQ(thread.GetId(), first);
  hold.release.Set();
  thread.Join();
  EXPECT_EQ(hold.seen_id.load(), first);

  // A restart replaces the ended thread with a new one.
  ASSERT_TRUE(thread.Start(HoldUntilReleased, &hold));
  EXPECT_NE(thread.GetId(), first);
  thread.Join();
  EXPECT_EQ(hold.runs.load(), 2);
}

TEST_F(ThreadImplTest, StopWaitsOnlyAsLongAsAskedAndNeverEndsTheThread) {
  platform::SetVirtualTimeForTesting(true);
  Hold hold;
  ThreadImpl waiting(false);
  waiting.Start(HoldUntilReleased, &hold);
  std::uint64_t before = platform::MonotonicMs();
  EXPECT_FALSE(waiting.Stop(30000));  // no forced end: it still runs
  EXPECT_GE(platform::MonotonicMs() - before, 30000u);

  ThreadImpl not_waiting(true);
  not_waiting.Start(HoldUntilReleased, &hold);
  before = platform::MonotonicMs();
  EXPECT_FALSE(not_waiting.Stop(30000));
  EXPECT_EQ(platform::MonotonicMs(), before);

  // A timed wait in virtual time does not wait for the thread to get there.
  hold.release.Set();
  waiting.Join();
  not_waiting.Join();
  EXPECT_TRUE(waiting.Stop(30000));
  EXPECT_TRUE(not_waiting.Stop(0));
  EXPECT_EQ(hold.runs.load(), 2);
  platform::SetVirtualTimeForTesting(false);
}

struct Probe {
  Common::Event ask{false, false};
  Common::Event answered{false, false};
  std::atomic<bool> done{false};
  std::atomic<int> priority{0};
};

std::uint32_t ReportPriority(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  for (;;) {
    probe->ask.Wait();
    if (probe->done) return 0;
    probe->priority = GetThreadPriority(GetCurrentThread());
    probe->answered.Set();
  }
}

TEST_F(ThreadImplTest, PriorityLevelsOutsideTheFourBecomeNormal) {
  struct Case {
    int level;
    int priority;
  } cases[] = {
      {0, THREAD_PRIORITY_IDLE},         {1, THREAD_PRIORITY_BELOW_NORMAL}, {3, THREAD_PRIORITY_ABOVE_NORMAL},
      {2, THREAD_PRIORITY_NORMAL},       {7, THREAD_PRIORITY_NORMAL},       {-1, THREAD_PRIORITY_NORMAL},
  };
  Probe probe;
  ThreadImpl thread(false);
  thread.Start(ReportPriority, &probe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    thread.SetPriority(c.level);
    probe.ask.Set();
    probe.answered.Wait();
    EXPECT_EQ(probe.priority.load(), c.priority);
  }
  probe.done = true;
  probe.ask.Set();
}

struct SelfOwned {
  std::unique_ptr<ThreadImpl> thread;
  Common::Event started{true, false};
  Common::Event gone{true, false};
};

std::uint32_t DeleteOwnThreadObject(void* argument) {
  auto* owned = static_cast<SelfOwned*>(argument);
  owned->started.Wait();
  owned->thread.reset();  // waiting here for this very thread would hang
  owned->gone.Set();
  return 0;
}

TEST_F(ThreadImplTest, TheThreadMayDeleteItsOwnThreadObject) {
  SelfOwned owned;
  owned.thread = std::make_unique<ThreadImpl>(false);
  owned.thread->Start(DeleteOwnThreadObject, &owned);
  owned.started.Set();
  EXPECT_TRUE(owned.gone.WaitFor(INFINITE));
}

TEST_F(ThreadImplTest, DeletingAWaitingThreadObjectWaitsAndANoWaitOneDoesNot) {
  // Threads of earlier tests that are still blocked in the layer.
  const std::uint64_t blocked_before = platform::BlockedCallCountForTesting("WaitForSingleObject");
  Hold hold;
  auto not_waiting = std::make_unique<ThreadImpl>(true);
  not_waiting->Start(HoldUntilReleased, &hold);
  not_waiting.reset();  // returns with the thread still held
  std::atomic<bool> deleted{false};
  auto waiting = std::make_unique<ThreadImpl>(false);
  waiting->Start(HoldUntilReleased, &hold);
  ThreadImpl opener(false);
  struct Open {
    Hold* hold;
    std::atomic<bool>* deleted;
    std::uint64_t blocked_before;
  } open{&hold, &deleted, blocked_before};
  opener.Start(
      [](void* argument) -> std::uint32_t {
        auto* o = static_cast<Open*>(argument);
        // The release comes once three threads of this test are blocked in
        // the layer: both held ones, however late a loaded machine schedules
        // the one nobody waits for, and the deleting one, waiting for the
        // end of its thread. A deletion that does not wait shows here too.
        while (platform::BlockedCallCountForTesting("WaitForSingleObject") < o->blocked_before + 3 &&
               !o->deleted->load()) {
          SwitchToThread();
        }
        EXPECT_FALSE(o->deleted->load());
        o->hold->release.Set();
        return 0;
      },
      &open);
  waiting.reset();
  deleted = true;
  EXPECT_EQ(hold.runs.load(), 2);
  opener.Join();
  // The thread nobody waits for still uses the hold after its release.
  while (hold.finished.load() < 2) SwitchToThread();
}

}  // namespace
}  // namespace Processor
