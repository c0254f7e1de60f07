// The call serializer across threads: calls from many threads run one at a
// time on the loop's thread, errors come back to the caller, takeover in
// both directions, and the listener's end while or after its loop runs.
#include "runtime/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "runtime/thread_impl.h"

namespace Processor {
namespace {

using ListenerRef = RefPtr<Listener>;

ListenerRef MakeListener() { return ListenerRef::Adopt(new Listener); }

std::uint32_t RunLoopOf(void* argument) {
  static_cast<Listener*>(argument)->RunLoop();
  return 0;
}

class ListenerConcurrencyTest : public platform::testing::PlatformTest {};

struct Shared {
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<std::uint32_t> loop_thread{0};
  std::atomic<bool> other_thread_ran{false};
  int total = 0;  // touched only by the serialized calls
};

struct Job {
  Shared* shared;
  std::uint32_t value;
};

std::uint32_t Square(void* argument) {
  auto* job = static_cast<Job*>(argument);
  int now = ++job->shared->inside;
  int seen = job->shared->most_inside.load();
  while (now > seen && !job->shared->most_inside.compare_exchange_weak(seen, now)) {
  }
  if (GetCurrentThreadId() != job->shared->loop_thread.load()) job->shared->other_thread_ran = true;
  job->shared->total += 1;
  --job->shared->inside;
  return job->value * job->value;
}

TEST_F(ListenerConcurrencyTest, CallsFromManyThreadsRunOneAtATimeOnTheLoopThread) {
  ListenerRef listener = MakeListener();
  ThreadImpl loop(false);
  loop.Start(RunLoopOf, listener.get());
  Shared shared;
  shared.loop_thread = loop.GetId();

  constexpr int kCallers = 4, kCalls = 200;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Job job{&shared, static_cast<std::uint32_t>(t * 1000 + i)};
        if (i % 2 == 0) {
          if (listener->Call(Square, &job) != job.value * job.value) ++wrong;
        } else {
          // A posted job must outlive its turn: this one is waited for by
          // the call after it.
          static thread_local Job posted;
          posted = job;
          listener->Post(Square, &posted);
          Job check{&shared, 3};
          if (listener->Call(Square, &check) != 9) ++wrong;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  listener->Stop();
  listener->WaitIdle();
  loop.Join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared.most_inside.load(), 1);
  EXPECT_FALSE(shared.other_thread_ran.load());
  EXPECT_EQ(shared.total, kCallers * (kCalls / 2 + kCalls));
}

constexpr Common::LineTag kTagTestError = 0x7E57000000000002;

std::uint32_t Refuse(void*) {
  throw Common::Error(kTagTestError, Common::MakeErrorCode(4, 20), u"The caller may not do this.");
}
std::uint32_t Break(void*) { throw std::out_of_range("no such entry"); }
std::uint32_t Seven(void*) { return 7; }

TEST_F(ListenerConcurrencyTest, TheCalleesErrorIsRaisedOnTheCallersThread) {
  ListenerRef listener = MakeListener();
  ThreadImpl loop(false);
  loop.Start(RunLoopOf, listener.get());
  try {
    listener->Call(Refuse, nullptr);
    ADD_FAILURE() << "no error came back";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Common::MakeErrorCode(4, 20));
    EXPECT_EQ(error.Node()->line_tag(), kTagTestError);
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"The caller may not do this.");
  }
  EXPECT_THROW(listener->Call(Break, nullptr), std::out_of_range);
  EXPECT_EQ(listener->Call(Seven, nullptr), 7u);  // the loop went on
  listener->Stop();
  loop.Join();
  // The loop has ended: a call now would wait for good.
  EXPECT_THROW(listener->Call(Seven, nullptr), Common::Error);
}

std::atomic<int> g_ran{0};
std::uint32_t Count(void*) {
  ++g_ran;
  return 0;
}

TEST_F(ListenerConcurrencyTest, TakeOverBothWaysAtOnceDoesNotDeadlockAndLosesNothing) {
  g_ran = 0;
  ListenerRef left = MakeListener();
  ListenerRef right = MakeListener();
  constexpr int kRounds = 2000;
  std::atomic<bool> posting{true};
  std::atomic<int> posted{0};
  std::thread poster([&] {
    while (posting) {
      if (left->Post(Count, nullptr)) ++posted;
      if (right->Post(Count, nullptr)) ++posted;
    }
  });
  std::thread to_left([&] {
    for (int i = 0; i < kRounds; ++i) left->TakeOver(right.get());
  });
  std::thread to_right([&] {
    for (int i = 0; i < kRounds; ++i) right->TakeOver(left.get());
  });
  to_left.join();
  to_right.join();
  posting = false;
  poster.join();
  while (left->ExecuteOne() || right->ExecuteOne()) {
  }
  EXPECT_EQ(g_ran.load(), posted.load());
}

std::atomic<int> g_listeners_gone{0};

class CountedListener : public Listener {
 protected:
  ~CountedListener() override { ++g_listeners_gone; }
};

std::uint32_t DropListener(void* argument) {
  static_cast<Listener*>(argument)->DropRef();
  return 0;
}

TEST_F(ListenerConcurrencyTest, ACallOnTheLoopThreadMayDropTheLastReference) {
  g_listeners_gone = 0;
  g_ran = 0;
  auto* listener = new CountedListener;  // its one count goes to the posted call
  listener->Post(Count, nullptr);
  listener->Post(DropListener, listener);
  listener->Post(Count, nullptr);
  ThreadImpl loop(false);
  loop.Start(RunLoopOf, listener);
  // The drop stops the loop; it drains, ends and only then lets go.
  EXPECT_TRUE(loop.Stop(INFINITE));
  EXPECT_EQ(g_listeners_gone.load(), 1);
  EXPECT_EQ(g_ran.load(), 2);
}

struct Gate {
  Common::Event open{true, false};
  std::atomic<std::uint32_t> loop_thread{0};
  std::atomic<int> ran{0};
  std::atomic<int> ran_elsewhere{0};  // not on the loop's thread
};

std::uint32_t PassGate(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  gate->open.Wait();
  if (GetCurrentThreadId() != gate->loop_thread.load()) ++gate->ran_elsewhere;
  ++gate->ran;
  return 0;
}

TEST_F(ListenerConcurrencyTest, TheLastReferenceElsewhereWaitsForTheLoopToDrain) {
  // Threads of earlier tests that are still blocked in the layer.
  const std::uint64_t blocked_before = platform::BlockedCallCountForTesting("WaitForSingleObject");
  g_listeners_gone = 0;
  auto listener = RefPtr<CountedListener>::Adopt(new CountedListener);
  Gate gate;
  // The first post says the loop runs: only then is the reference below the
  // last one elsewhere while the loop holds the listener.
  Common::Event looping{true, false};
  listener->Post(
      [](void* event) -> std::uint32_t {
        static_cast<Common::Event*>(event)->Set();
        return 0;
      },
      &looping);
  for (int i = 0; i < 3; ++i) listener->Post(PassGate, &gate);
  ThreadImpl loop(false);
  loop.Start(RunLoopOf, listener.get());
  gate.loop_thread = loop.GetId();
  looping.Wait();
  // The gate opens once two threads of this test are blocked in the layer:
  // the loop at the gate, and this one in the release, waiting for the loop's
  // end. Opened any earlier, the loop could drain before the release.
  std::thread opener([&] {
    while (platform::BlockedCallCountForTesting("WaitForSingleObject") < blocked_before + 2) std::this_thread::yield();
    gate.open.Set();
  });
  listener.reset();  // stops the listener and waits for its loop
  EXPECT_EQ(gate.ran.load(), 3);
  EXPECT_EQ(gate.ran_elsewhere.load(), 0);  // the loop drained them all
  EXPECT_EQ(g_listeners_gone.load(), 1);
  opener.join();
  loop.Join();
}

}  // namespace
}  // namespace Processor
