// The call serializer on one thread: queue order, stop, errors, takeover and
// the recycled call nodes.
#include "runtime/listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/trace.h"
#include "platform/testing/platform_test.h"

namespace Processor {
namespace {

using ListenerRef = RefPtr<Listener>;

// Adopt takes over the count the object is born with instead of raising it, so a new listener
// stands at 1.
ListenerRef MakeListener() { return ListenerRef::Adopt(new Listener); }

// What the queued functions did, in order.
std::vector<std::string> g_log;

// A queued function receives one bare pointer, so its name travels in a Step. The Step has to
// outlive the queued call, which reads it only when it runs.
struct Step {
  const char* name;
};

std::uint32_t Record(void* argument) {
  g_log.emplace_back(static_cast<Step*>(argument)->name);
  return static_cast<std::uint32_t>(g_log.size());
}

// The argument must be a Listener pointer exactly, since a cast back from void* adjusts nothing.
// Queuing this is how a test on one thread gets out of RunLoop.
std::uint32_t StopListener(void* argument) {
  g_log.emplace_back("stop");
  static_cast<Listener*>(argument)->Stop();
  return 0;
}

constexpr Common::LineTag kTagTestError = 0x7E57000000000001;

// Logs before it throws, so the log shows that the call ran even though it never returned a value.
std::uint32_t RaiseError(void*) {
  g_log.emplace_back("raise");
  throw Common::Error(kTagTestError, Common::MakeErrorCode(4, 20), u"Access is denied here.");
}

std::vector<std::uint32_t> g_traced;
void NoMessage(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*) {}
void NoMessageEx(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*, std::uint32_t, std::uint32_t) {}
// Keeps the code alone, which is enough to tell the traced errors apart and to check their order.
void KeepError(std::int32_t, const Common::Error& error) { g_traced.push_back(error.GetCode()); }

class ListenerTest : public platform::testing::PlatformTest {
 protected:
  // Both logs are globals and outlast a test. Entries left by an earlier test would break the
  // comparisons of whole logs.
  void SetUp() override {
    PlatformTest::SetUp();
    g_log.clear();
    g_traced.clear();
  }
  Step a_{"a"}, b_{"b"}, c_{"c"}, d_{"d"};
};

TEST_F(ListenerTest, AnswersAsListenerAndAsSerializer) {
  ListenerRef listener = MakeListener();
  InterfaceRef serializer = listener->Query(kSerializerInterfaceId);
  ASSERT_TRUE(serializer);
  EXPECT_EQ(serializer.meta_class->GetId(), kSerializerInterfaceId);
  // The answer holds the Interface part that belongs to Serializer, so the expected pointer is
  // cast by way of Serializer too.
  EXPECT_EQ(serializer.object, static_cast<Interface*>(static_cast<Serializer*>(listener.get())));
  EXPECT_EQ(listener->CountForTesting(), 2);
  // The answer is a plain pair that drops nothing by itself. Without this call the last check
  // would see 2 instead of 1.
  serializer.meta_class->Release(serializer.object);
  InterfaceRef own = listener->Query(kListenerInterfaceId);
  ASSERT_TRUE(own);
  EXPECT_EQ(own.meta_class, listener->GetMetaClass());
  own.meta_class->Release(own.object);
  EXPECT_FALSE(listener->Query(kBinderInterfaceId));
  EXPECT_EQ(listener->CountForTesting(), 1);
}

TEST_F(ListenerTest, TheLoopRunsQueuedCallsInOrderUntilStoppedAndDrained) {
  ListenerRef listener = MakeListener();
  ASSERT_TRUE(listener->Post(Record, &a_));
  ASSERT_TRUE(listener->Post(nullptr, nullptr));  // an empty call runs nothing
  ASSERT_TRUE(listener->Post(StopListener, listener.get()));
  ASSERT_TRUE(listener->Post(Record, &b_));  // queued before the stop ran
  listener->RunLoop();
  // The stop lets the loop finish what was queued before it: "b" runs after "stop" although the
  // listener no longer takes posts by then.
  EXPECT_EQ(g_log, (std::vector<std::string>{"a", "stop", "b"}));
  listener->WaitIdle();  // the loop has ended

  // A stopped listener takes no more posts and runs no new loop.
  EXPECT_FALSE(listener->Post(Record, &c_));
  // Has to return at once, since no other thread could end a loop started here.
  listener->RunLoop();
  EXPECT_FALSE(listener->ExecuteOne());
  EXPECT_EQ(g_log.size(), 3u);
}

TEST_F(ListenerTest, ExecuteOneRunsTheFirstQueuedCall) {
  ListenerRef listener = MakeListener();
  // An empty queue answers false instead of waiting for a call.
  EXPECT_FALSE(listener->ExecuteOne());
  listener->Post(Record, &a_);
  listener->Post(Record, &b_);
  EXPECT_TRUE(listener->ExecuteOne());
  EXPECT_EQ(g_log, std::vector<std::string>{"a"});
  EXPECT_TRUE(listener->ExecuteOne());
  EXPECT_FALSE(listener->ExecuteOne());
  EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ListenerTest, CallsStillQueuedRunWhenTheListenerGoes) {
  ListenerRef listener = MakeListener();
  listener->Post(Record, &a_);
  listener->Stop();
  EXPECT_FALSE(listener->Post(Record, &b_));
  listener->Post(Record, &c_);
  // Drops the last reference. "a" was accepted before the stop and no loop ever ran it, so it runs
  // here; "b" and "c" were refused and never do.
  listener.reset();
  EXPECT_EQ(g_log, std::vector<std::string>{"a"});
}

TEST_F(ListenerTest, ACallToAStoppedListenerWithoutLoopRaises) {
  ListenerRef listener = MakeListener();
  listener->Stop();
  listener->Stop();  // a second stop changes nothing
  try {
    // This is the only thread, so a call that waited would hang the test. Raising is the one way
    // to tell the caller that the function will not run.
    listener->Call(Record, &a_);
    FAIL() << "the call waited for a loop that never comes";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorSerializerStopped);
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"The call cannot be made: the serializer is stopped and runs no loop.");
  }
  EXPECT_TRUE(g_log.empty());
  EXPECT_FALSE(listener->ExecuteOne());  // nothing was queued
}

TEST_F(ListenerTest, APostedCallThatRaisesIsTracedAndTheLoopGoesOn) {
  // Registered before the loop starts, because the errors are traced while the queued calls run.
  Common::RegisterTraceSink(NoMessage, NoMessageEx, KeepError);
  ListenerRef listener = MakeListener();
  listener->Post(RaiseError, nullptr);
  listener->Post(
      [](void*) -> std::uint32_t {
        g_log.emplace_back("throw");
        // Not a Common::Error, so it carries no code of its own and is traced as
        // kErrorForeignException.
        throw std::runtime_error("not a framework error");
      },
      nullptr);
  listener->Post(Record, &a_);
  listener->Post(StopListener, listener.get());
  listener->RunLoop();
  Common::UnregisterTraceSink(NoMessage);
  EXPECT_EQ(g_log, (std::vector<std::string>{"raise", "throw", "a", "stop"}));
  // The order follows the queue: the framework error keeps its own code and comes first, the
  // foreign one second.
  EXPECT_EQ(g_traced, (std::vector<std::uint32_t>{Common::MakeErrorCode(4, 20), kErrorForeignException}));
}

TEST_F(ListenerTest, TakeOverMovesTheOtherQueueInOrderToTheEnd) {
  ListenerRef mine = MakeListener();
  ListenerRef other = MakeListener();
  mine->Post(Record, &a_);
  other->Post(Record, &b_);
  other->Post(Record, &c_);
  // The queue of "mine" goes from a to a, b, c, and "other" is left empty. The later post of d
  // therefore lands behind the moved calls.
  mine->TakeOver(other.get());
  mine->TakeOver(mine.get());    // itself: nothing moves
  mine->TakeOver(nullptr);
  EXPECT_FALSE(other->ExecuteOne());
  mine->Post(Record, &d_);
  mine->Post(StopListener, mine.get());
  // The loop wakes for every moved call as for its own; it would otherwise
  // sleep with calls in its queue.
  mine->RunLoop();
  EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b", "c", "d", "stop"}));
}

TEST_F(ListenerTest, CallNodesAreReusedAndThePoolLivesWhileAListenerHoldsIt) {
  ListenerRef listener = MakeListener();
  RefPtr<Listener::Recycle> pool = Singleton<Listener::Recycle>::Instance();
  std::size_t free_before = pool->FreeCountForTesting();
  for (int i = 0; i < 5; ++i) {
    listener->Post(Record, &a_);
    listener->ExecuteOne();
  }
  // One node went round five times.
  EXPECT_EQ(pool->FreeCountForTesting(), free_before == 0 ? 1u : free_before);
  EXPECT_EQ(g_log.size(), 5u);

  // The test's own reference would keep the pool alive past the listener, so it goes first.
  pool.reset();
  listener.reset();
  ListenerRef next = MakeListener();
  RefPtr<Listener::Recycle> fresh = Singleton<Listener::Recycle>::Instance();
  // The pool went with the last listener, and its free nodes with it.
  EXPECT_EQ(fresh->FreeCountForTesting(), 0u);
}

}  // namespace
}  // namespace Processor
