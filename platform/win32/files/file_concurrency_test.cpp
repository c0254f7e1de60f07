// Concurrency tests of byte-range locks and share modes across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Runs real threads against the lock table and the share-mode check to see how they behave under
// contention. One test parks a thread in a blocking lock and releases it; the other lets eight
// threads open one file with no sharing. Both keep results in atomics or separate slots and read
// the final values after joining.
class FileConcurrencyTest : public testing::PlatformTest {};

TEST_F(FileConcurrencyTest, AWaitingLockIsGrantedWhenTheHolderUnlocks) {
  WriteHostFile(root() + "/drive_c/w.bin", std::string(64, 'x'));
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE a = CreateFileW(u"C:\\w.bin", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE b = CreateFileW(u"C:\\w.bin", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  OVERLAPPED at{};
  // The range covers bytes 0 to 63, so the waiter's request for bytes 0 to 7 through its own
  // handle conflicts.
  ASSERT_TRUE(LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK, 0, 64, 0, &at));
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    OVERLAPPED mine{};
    EXPECT_TRUE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK, 0, 8, 0, &mine));
    granted = true;
    UnlockFileEx(b, 0, 8, 0, &mine);
  });
  // Until the waiter blocks in LockFileEx (or wrongly gets the range).
  while (BlockedCallCountForTesting("LockFileEx") == 0 && !granted.load()) std::this_thread::yield();
  // The holder has not unlocked yet, so a grant at this point would mean both handles own the
  // range.
  EXPECT_FALSE(granted.load());
  ASSERT_TRUE(UnlockFileEx(a, 0, 64, 0, &at));
  waiter.join();
  EXPECT_TRUE(granted.load());
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(FileConcurrencyTest, ExclusiveOpensRaceToOneWinner) {
  WriteHostFile(root() + "/drive_c/x.bin", "x");
  constexpr int kThreads = 8;
  std::atomic<int> winners{0};
  std::vector<HANDLE> handles(kThreads, INVALID_HANDLE_VALUE);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      handles[i] = CreateFileW(u"C:\\x.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (handles[i] != INVALID_HANDLE_VALUE) ++winners;
    });
  }
  // Winning handles stay open until all threads are done; closing earlier would let a later open
  // succeed too.
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  for (HANDLE h : handles) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

}  // namespace
}  // namespace platform
