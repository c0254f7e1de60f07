// Concurrency tests of change-notification handles closed while changes arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/files/change_notification.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/waitable.h"

namespace platform {
namespace {

// Four threads open, wait on, re-arm and close handles on one folder, 50 rounds each, while a
// writer thread keeps changing files there until the last watcher has finished.
class ChangeNotificationConcurrencyTest : public testing::PlatformTest {};

TEST_F(ChangeNotificationConcurrencyTest, HandlesComeAndGoWhileChangesArrive) {
  std::string dir = root() + "/drive_c/Busy";
  std::filesystem::create_directories(dir);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) std::ofstream(dir + "/f" + std::to_string(i % 16)) << i;
  });
  std::vector<std::thread> watchers;
  std::atomic<int> seen{0};
  for (int t = 0; t < 4; ++t) {
    watchers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The writer cycles through 16 names, so after its first round no file is new; the
        // last-write bit keeps the later handles supplied with changes.
        HANDLE h = FindFirstChangeNotificationW(u"C:\\Busy", FALSE,
                                                FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        if (WaitForSingleObject(h, 5000) == WAIT_OBJECT_0) ++seen;
        FindNextChangeNotification(h);
        FindCloseChangeNotification(h);
      }
    });
  }
  // The writer must outlast the watchers, or a late wait could time out and leave the count below
  // 4 * 50 = 200.
  for (auto& w : watchers) w.join();
  stop = true;
  writer.join();
  EXPECT_EQ(seen.load(), 200);
}

}  // namespace
}  // namespace platform
