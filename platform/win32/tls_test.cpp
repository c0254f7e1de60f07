// Thread-local storage indexes.
#include "platform/win32/tls.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

namespace platform {
namespace {

class TlsTest : public testing::PlatformTest {};

TEST_F(TlsTest, ValueLivesUntilTheIndexIsFreed) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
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
    ASSERT_LE(taken.size(), 2000u);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Other test programs' start-up may hold a few; all the rest were handed out.
  EXPECT_GE(taken.size(), 1080u);
  EXPECT_LE(taken.size(), 1088u);
  for (DWORD index : taken) EXPECT_TRUE(TlsFree(index));
  EXPECT_FALSE(TlsGetValue(1088) != nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(TlsTest, InjectedFaultFailsAllocation) {
  ScopedFault fault("TlsAlloc", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(TlsAlloc(), TLS_OUT_OF_INDEXES);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
}  // namespace platform
