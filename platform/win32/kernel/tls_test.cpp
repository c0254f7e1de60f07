// Thread-local storage indexes.
#include "platform/win32/kernel/tls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

class TlsTest : public testing::PlatformTest {};

TEST_F(TlsTest, ValueLivesUntilTheIndexIsFreed) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  // Plants a stale error, so that the check below proves TlsGetValue itself resets it for a stored
  // null.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  int value = 0;
  ASSERT_TRUE(TlsSetValue(index, &value));
  EXPECT_EQ(TlsGetValue(index), &value);
  ASSERT_TRUE(TlsFree(index));
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsSetValue(index, &value));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsFree(index));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The index comes back, and it starts from null again.
  DWORD again = TlsAlloc();
  // TlsAlloc hands out the lowest free index, so the one just freed comes first.
  EXPECT_EQ(again, index);
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);
}

TEST_F(TlsTest, IndexesRunOutAfter1088) {
  std::vector<DWORD> taken;
  for (;;) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    taken.push_back(index);
    // Ends the test if TlsAlloc should go on handing out indexes without limit.
    ASSERT_LE(taken.size(), 2000u);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Other test programs' start-up may hold a few; all the rest were handed out.
  EXPECT_GE(taken.size(), 1080u);
  EXPECT_LE(taken.size(), 1088u);
  // The table is shared by the whole process, so later tests need these indexes back.
  for (DWORD index : taken) EXPECT_TRUE(TlsFree(index));
  // Indexes run from 0 to 1087, so 1088 is the first one out of range.
  EXPECT_FALSE(TlsGetValue(1088) != nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(TlsTest, InjectedFaultFailsAllocation) {
  // The fault is checked before the table is touched, so no index is taken and none has to be
  // freed.
  ScopedFault fault("TlsAlloc", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(TlsAlloc(), TLS_OUT_OF_INDEXES);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

// Static destructors run on the exiting thread after its own thread-local
// storage is gone; they may still ask for values.
struct LateReader {
  DWORD index;
  ~LateReader() {
    int stored = 0;
    // The compiler may evaluate these three calls in any order. The answers don't depend on it,
    // because with the cells gone no call can leave a value for another to see.
    std::fprintf(stderr, "late value %s, set null %d, set value %d\n", TlsGetValue(index) == nullptr ? "null" : "kept",
                 TlsSetValue(index, nullptr), TlsSetValue(index, &stored));
  }
};

TEST_F(TlsTest, ValuesReadAsNullOnceTheExitingThreadsStorageIsGone) {
  // This style runs the test program afresh for the child, so the exit happens in a process that
  // has no threads or state left over from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static LateReader reader{TlsAlloc()};
        static int value = 0;
        TlsSetValue(reader.index, &value);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "late value null, set null 1, set value 0");
}

}  // namespace
}  // namespace platform
