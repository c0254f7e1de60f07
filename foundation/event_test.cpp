// Events, waits, semaphores and the handle holder.
#include "foundation/event.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/error.h"
#include "foundation/handle_holder.h"
#include "foundation/semaphore.h"
#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Exercises events, multi-handle waits, semaphores and the handle holder against the platform
// layer the fixture sets up. Failures are provoked with scoped faults, which name a Win32 function
// and the error it is to report. Long waits run on virtual time, so their length can be checked
// exactly.
class EventTest : public platform::testing::PlatformTest {};

TEST_F(EventTest, ManualEventStaysSetUntilReset) {
  Event event;
  EXPECT_FALSE(event.WaitFor(0));
  EXPECT_TRUE(event.Set());
  EXPECT_TRUE(event.WaitFor(0));
  // A second successful wait shows that waiting does not consume a manual-reset event; the
  // unlimited Wait that follows relies on this to return.
  EXPECT_TRUE(event.WaitFor(0));
  event.Wait();
  EXPECT_TRUE(event.Reset());
  EXPECT_FALSE(event.WaitFor(0));
  Event initially_set(true, true);
  EXPECT_TRUE(initially_set.WaitFor(0));
  Event auto_reset(false, true);
  EXPECT_TRUE(auto_reset.WaitFor(0));
  // The first wait consumed the signal of the auto-reset event.
  EXPECT_FALSE(auto_reset.WaitFor(0));
}

TEST_F(EventTest, FailedCreationLeavesANullHandleAndQuietFailures) {
  platform::ScopedFault fault("CreateEventA", ERROR_NO_SYSTEM_RESOURCES);
  Event event;
  EXPECT_EQ(event.GetHandle(), nullptr);
  EXPECT_FALSE(event.Set());
  EXPECT_FALSE(event.WaitFor(0));
}

TEST_F(EventTest, WaitForTimesOutInVirtualTime) {
  Event event;
  // Must come before the first clock reading, so that both readings and the 30-second wait use the
  // same clock.
  platform::SetVirtualTimeForTesting(true);
  std::uint64_t t0 = platform::MonotonicMs();
  EXPECT_FALSE(event.WaitFor(30000));
  EXPECT_EQ(platform::MonotonicMs() - t0, 30000u);
  Common::Sleep(500);
  EXPECT_EQ(platform::MonotonicMs() - t0, 30500u);
}

TEST_F(EventTest, WaitForAnyGivesTheIndexOrMinusOne) {
  Event a, b(true, true);
  HANDLE two[2] = {a.GetHandle(), b.GetHandle()};
  EXPECT_EQ(WaitForAny(two, 2), 1);
  HandleHolder mutex(CreateMutexW(nullptr, FALSE, nullptr));
  std::thread([&] { WaitForSingleObject(mutex.Get(), 0); }).join();  // owner ends: abandoned
  // The event is unsignalled, so only the abandoned mutex can end this wait.
  HANDLE with_mutex[2] = {mutex.Get(), a.GetHandle()};
  EXPECT_EQ(WaitForAny(with_mutex, 2), -1);
  // A wait that ends on an abandoned mutex still makes this thread its owner, so it has to be
  // released.
  ReleaseMutex(mutex.Get());
  HANDLE bad[1] = {reinterpret_cast<HANDLE>(0x7FFC)};
  EXPECT_EQ(WaitForAny(bad, 1), -1);
}

TEST_F(EventTest, SemaphoreCountsAndRaisesItsCodes) {
  Semaphore semaphore(1);
  semaphore.Wait();
  semaphore.Release();
  // Passes only because Release gave back the single count taken by the first Wait.
  semaphore.Wait();
  struct Case {
    const char* function;
    std::uint32_t code;
  } cases[] = {{"ReleaseSemaphore", kErrorSemaphoreRelease},
               {"WaitForSingleObject", kErrorSemaphoreWait}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    try {
      // Built before the fault is armed, with count 0. In the first case Release throws and Wait
      // is not reached; in the second, Release succeeds and Wait throws.
      Semaphore s(0);
      platform::ScopedFault fault(c.function, ERROR_INVALID_HANDLE);
      s.Release();
      s.Wait();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.GetCode(), c.code);
      EXPECT_FALSE(error.GetCause());
    }
  }
}

TEST_F(EventTest, SemaphoreCreateFaultRaisesCodeTwenty) {
  platform::ScopedFault fault("CreateSemaphoreA", ERROR_NO_SYSTEM_RESOURCES);
  try {
    Semaphore s(0);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorSemaphoreCreate);
  }
}

TEST_F(EventTest, HandleHolderMakesNamedMutexesAndClosesThem) {
  HandleHolder first;
  ASSERT_TRUE(first.CreateMutex("Global\\holder-test"));
  // Success also sets the last error, which tells a new mutex from one that already existed; it
  // must be read before another call changes it.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  {
    HandleHolder second;
    ASSERT_TRUE(second.CreateMutex("Global\\holder-test"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(second.Get(), first.Get());
  }
  // The raw value is kept because Close nulls the holder's own copy.
  HANDLE kept = first.Get();
  first.Close();
  EXPECT_EQ(first.Get(), nullptr);
  EXPECT_FALSE(CloseHandle(kept));  // already closed by the holder
  HandleHolder invalid(INVALID_HANDLE_VALUE);
  invalid.Close();  // neither null nor INVALID_HANDLE_VALUE is closed
  platform::ScopedFault fault("CreateMutexA", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(first.CreateMutex("other"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace Common
