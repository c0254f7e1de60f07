// The thread-local slot map: replacing, erasing, clean-up at thread end and
// after shutdown, and the process without a TLS index.
#include "foundation/thread_local_slot_map.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Clean-ups record which value they ran on, from any thread.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void LogCleanup(void* value) {
  std::lock_guard lock(g_log_mutex);
  g_log.push_back(static_cast<const char*>(value));
}
void OtherCleanup(void* value) {
  std::lock_guard lock(g_log_mutex);
  g_log.push_back(std::string("other:") + static_cast<const char*>(value));
}

std::vector<std::string> TakeLog() {
  std::lock_guard lock(g_log_mutex);
  return std::exchange(g_log, {});
}

char kFirst[] = "first";
char kSecond[] = "second";
char kThird[] = "third";

class ThreadLocalSlotMapTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    TakeLog();
  }
  void TearDown() override {
    // Keys of one test must not leak into the next one's thread.
    ResetThreadLocalSlotMapForTesting();
    TakeLog();
    PlatformTest::TearDown();
  }
};

TEST_F(ThreadLocalSlotMapTest, SettingTwiceKeepsTheSecondWithoutCleaningTheFirst) {
  ASSERT_TRUE(ThreadLocalSlotSetValue(7, kFirst, &LogCleanup));
  ASSERT_TRUE(ThreadLocalSlotSetValue(7, kSecond, &OtherCleanup));
  EXPECT_EQ(ThreadLocalSlotGetValue(7), kSecond);
  EXPECT_TRUE(TakeLog().empty());

  EXPECT_TRUE(ThreadLocalSlotErase(7));
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"other:second"});
  EXPECT_EQ(ThreadLocalSlotGetValue(7), nullptr);
}

TEST_F(ThreadLocalSlotMapTest, ErasingAnAbsentKeyAnswersTrueAndChangesNothing) {
  EXPECT_TRUE(ThreadLocalSlotErase(3));  // no map yet on this thread
  ASSERT_TRUE(ThreadLocalSlotSetValue(4, kFirst, &LogCleanup));
  EXPECT_TRUE(ThreadLocalSlotErase(3));
  EXPECT_EQ(ThreadLocalSlotGetValue(4), kFirst);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ThreadLocalSlotMapTest, EntriesWithoutValueOrCleanUpAreRemovedQuietly) {
  ASSERT_TRUE(ThreadLocalSlotSetValue(1, nullptr, &LogCleanup));
  ASSERT_TRUE(ThreadLocalSlotSetValue(2, kFirst, nullptr));
  EXPECT_TRUE(ThreadLocalSlotErase(1));
  EXPECT_TRUE(ThreadLocalSlotErase(2));
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ThreadLocalSlotMapTest, AThreadThatEndsCleansEveryValueOnceInKeyOrder) {
  std::thread worker([] {
    ThreadLocalSlotSetValue(30, kThird, &LogCleanup);
    ThreadLocalSlotSetValue(10, kFirst, &LogCleanup);
    ThreadLocalSlotSetValue(20, kSecond, &OtherCleanup);
    ThreadLocalSlotSetValue(40, kFirst, nullptr);
    ThreadLocalSlotErase(30);  // cleaned here, not again at the end
  });
  worker.join();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"third", "first", "other:second"}));
  // The ending thread's values never show on this one.
  EXPECT_EQ(ThreadLocalSlotGetValue(10), nullptr);
}

TEST_F(ThreadLocalSlotMapTest, AfterShutdownTheMapRefusesEverything) {
  ASSERT_TRUE(ThreadLocalSlotSetValue(5, kFirst, &LogCleanup));
  ShutdownThreadLocalSlotMap();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"first"});  // the calling thread's map
  ShutdownThreadLocalSlotMap();                              // runs once
  EXPECT_TRUE(TakeLog().empty());

  EXPECT_EQ(ThreadLocalSlotMap(), nullptr);
  EXPECT_EQ(ThreadLocalSlotGetValue(5), nullptr);
  EXPECT_FALSE(ThreadLocalSlotSetValue(5, kSecond, &LogCleanup));
  EXPECT_FALSE(ThreadLocalSlotErase(5));
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ThreadLocalSlotMapTest, WithoutAnIndexEverySlotIsEmptyAndSetReportsFailure) {
  platform::ScopedFault no_index("TlsAlloc", ERROR_NOT_ENOUGH_MEMORY, {.persistent = true});
  EXPECT_EQ(ThreadLocalSlotMap(), nullptr);
  EXPECT_FALSE(ThreadLocalSlotSetValue(1, kFirst, &LogCleanup));
  EXPECT_EQ(ThreadLocalSlotGetValue(1), nullptr);
  EXPECT_TRUE(ThreadLocalSlotErase(1));
  EXPECT_EQ(ThreadLocalSlotMapIndexForTesting(), 0u);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ThreadLocalSlotMapTest, TheSecondAllocationOfAnIndexZeroSwapFailingLeavesNoIndex) {
  // Each test runs in a process of its own, so the lowest free index is 0.
  DWORD probe = TlsAlloc();
  ASSERT_EQ(probe, 0u);
  ASSERT_TRUE(TlsFree(probe));
  platform::ScopedFault second("TlsAlloc", ERROR_NOT_ENOUGH_MEMORY, {.nth = 2});
  EXPECT_EQ(ThreadLocalSlotMap(), nullptr);
  EXPECT_EQ(ThreadLocalSlotMapIndexForTesting(), 0u);
  // Index 0 was given back.
  DWORD again = TlsAlloc();
  EXPECT_EQ(again, 0u);
  TlsFree(again);
}

TEST_F(ThreadLocalSlotMapTest, IndexZeroIsSwappedSoThatZeroKeepsMeaningNone) {
  DWORD probe = TlsAlloc();
  ASSERT_EQ(probe, 0u);
  ASSERT_TRUE(TlsFree(probe));
  ASSERT_TRUE(ThreadLocalSlotSetValue(1, kFirst, &LogCleanup));
  EXPECT_NE(ThreadLocalSlotMapIndexForTesting(), 0u);
  EXPECT_EQ(ThreadLocalSlotGetValue(1), kFirst);
  DWORD again = TlsAlloc();
  EXPECT_EQ(again, 0u);  // freed by the map
  TlsFree(again);
}

}  // namespace
}  // namespace Common
