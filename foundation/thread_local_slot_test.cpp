// Thread-local slots: keys, per-thread values, creation failure and clean-up
// at erase, slot destruction and process exit.
#include "foundation/thread_local_slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Checks slots through the real slot map: consecutive keys, values kept per thread, replacement,
// erasing, failed creation, shutdown and process exit. CountCleanup tallies its runs in
// g_cleanups, which tests compare after a step to prove that a value was cleaned exactly when
// expected. The fixture zeroes the tally before a test and resets the map after it, so neither
// leftover entries nor the shut-down state reach the next one.
int g_cleanups = 0;
void CountCleanup(void*) { ++g_cleanups; }

class ThreadLocalSlotTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    g_cleanups = 0;
  }
  void TearDown() override {
    ResetThreadLocalSlotMapForTesting();
    PlatformTest::TearDown();
  }
};

int g_value_a = 1;
int g_value_b = 2;

TEST_F(ThreadLocalSlotTest, SlotsMadeOneAfterAnotherGetConsecutiveKeys) {
  ThreadLocalSlot first(nullptr, nullptr);
  ThreadLocalSlot second(nullptr, nullptr);
  // The key counter is never reset, so only the difference between the keys is certain, not their
  // values.
  EXPECT_EQ(second.key(), first.key() + 1);
}

TEST_F(ThreadLocalSlotTest, TheInitialValueBelongsToTheCreatingThreadOnly) {
  ThreadLocalSlot slot(&CountCleanup, &g_value_a);
  EXPECT_EQ(slot.Get(), &g_value_a);
  // Starts as a non-null pointer, so the null seen after the join must have come from Get on the
  // other thread.
  void* seen = &g_value_b;
  std::thread other([&] { seen = slot.Get(); });
  other.join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(g_cleanups, 0);
}

TEST_F(ThreadLocalSlotTest, SetReplacesWithoutCleanUpAndEraseCleansOnce) {
  ThreadLocalSlot slot(&CountCleanup, &g_value_a);
  ASSERT_TRUE(slot.Set(&g_value_b));
  EXPECT_EQ(slot.Get(), &g_value_b);
  EXPECT_EQ(g_cleanups, 0);
  EXPECT_TRUE(slot.Erase());
  EXPECT_EQ(g_cleanups, 1);
  EXPECT_EQ(slot.Get(), nullptr);
  EXPECT_TRUE(slot.Erase());
  EXPECT_EQ(g_cleanups, 1);
}

TEST_F(ThreadLocalSlotTest, DestroyingTheSlotCleansTheCallingThreadsValue) {
  {
    ThreadLocalSlot slot(&CountCleanup, &g_value_a);
  }
  EXPECT_EQ(g_cleanups, 1);
}

TEST_F(ThreadLocalSlotTest, CreationRaisesWhenTheValueCannotBeStored) {
  platform::ScopedFault no_index("TlsAlloc", ERROR_NOT_ENOUGH_MEMORY, {.persistent = true});
  try {
    // The constructor throws, so no destructor runs and the tally stays 0; the value still belongs
    // to the caller.
    ThreadLocalSlot slot(&CountCleanup, &g_value_a);
    FAIL() << "no error raised";
  } catch (const Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorSlotCreationFailed);
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"Creation has failed.");
  }
  EXPECT_EQ(g_cleanups, 0);
}

TEST_F(ThreadLocalSlotTest, SetAfterShutdownReportsFailure) {
  ThreadLocalSlot slot(&CountCleanup, &g_value_a);
  ShutdownThreadLocalSlotMap();
  EXPECT_EQ(g_cleanups, 1);
  EXPECT_FALSE(slot.Set(&g_value_b));
  EXPECT_EQ(slot.Get(), nullptr);
  EXPECT_FALSE(slot.Erase());
  EXPECT_EQ(g_cleanups, 1);
}

void ReportCleanup(void*) {
  static int runs = 0;
  std::fprintf(stderr, "clean-up run %d\n", ++runs);
}

using ThreadLocalSlotExitTest = ThreadLocalSlotTest;

// std::exit destroys the exiting thread's thread-local objects before static ones, so the map is
// cleaned first and both values are reported. The static slots' destructors then find no map and
// clean nothing, which is why a third run must not appear.
TEST_F(ThreadLocalSlotExitTest, ProcessExitCleansTheExitingThreadsValuesOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static ThreadLocalSlot slot(&ReportCleanup, &g_value_a);
        static ThreadLocalSlot other(&ReportCleanup, nullptr);
        other.Set(&g_value_b);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(::testing::HasSubstr("clean-up run 2\n"), ::testing::Not(::testing::HasSubstr("run 3"))));
}

}  // namespace
}  // namespace Common
