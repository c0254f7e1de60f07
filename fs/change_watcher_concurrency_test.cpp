// Tests of the change watcher: notifications on its threads, blocks of 63, and
// registrations ended from inside callbacks or while a callback runs.
#include "fs/change_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/fs_test_dir.h"
#include "fs/fs_test_support.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::test_dir;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class recorder : public change_listener {
 public:
  // Runs inside the callback, before the call is counted.
  std::function<void(i_dir*)> action;

  void on_change(i_dir* dir) override {
    if (action) action(dir);
    std::lock_guard lock(mutex_);
    paths_.emplace_back(dir->path());
    ids_.push_back(static_cast<win32_dir*>(dir)->watch_id());
    changed_.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return paths_.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return paths_.size();
  }
  std::u16string path(std::size_t i) {
    std::lock_guard lock(mutex_);
    return paths_.at(i);
  }
  std::uint32_t id(std::size_t i) {
    std::lock_guard lock(mutex_);
    return ids_.at(i);
  }
  static std::atomic<int> alive;
  recorder() { ++alive; }

 protected:
  ~recorder() override { --alive; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::u16string> paths_;
  std::vector<std::uint32_t> ids_;
};
std::atomic<int> recorder::alive{0};

// Owns the test's reference.
struct listener_ref {
  recorder* r = new recorder;
  ~listener_ref() { r->release(); }
  recorder* operator->() { return r; }
};

class ChangeWatcherTest : public fs_testing::FsTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return WatcherThreadsForTesting() == 0; }));
    FsTest::TearDown();
  }
  static std::unique_ptr<test_dir> Watched(const std::u16string& path, change_listener* listener) {
    CreateDirectoryW(path.c_str(), nullptr);
    auto dir = std::make_unique<test_dir>(path);
    dir->watch(listener);
    EXPECT_FALSE(dir->error_pending());
    EXPECT_NE(dir->watch_id(), 0u);
    return dir;
  }
  static void Touch(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  // Returns once the worker has dealt with every change made so far, so that
  // a callback that must not come is checked with no time-out. The layer
  // signals changes in the order they were made, and the worker serves the
  // lowest signalled entry of its wait first: when a marker registered after
  // the watched directories has been called back, an earlier entry that was
  // armed and signalled would have been called back before it.
  void Settle() {
    listener_ref marker;
    auto dir = Watched(u"C:\\marker", marker.r);
    std::string number = std::to_string(++markers_);
    Touch(u"C:\\marker\\" + std::u16string(number.begin(), number.end()));
    ASSERT_TRUE(marker->wait_for(1));
  }

 private:
  int markers_ = 0;
};

TEST_F(ChangeWatcherTest, OneNotificationPerChangeUntilReArmed) {
  listener_ref listener;
  auto dir = Watched(u"C:\\w", listener.r);
  Touch(u"C:\\w\\first");
  ASSERT_TRUE(listener->wait_for(1));
  EXPECT_EQ(listener->path(0), u"C:\\w\\");
  EXPECT_EQ(listener->id(0), dir->watch_id());  // the listener's directory stands for the registration
  Touch(u"C:\\w\\second");
  Settle();
  EXPECT_EQ(listener->count(), 1u);
  dir->rearm_watch();
  Touch(u"C:\\w\\third");
  EXPECT_TRUE(listener->wait_for(2));
  dir.reset();
  EXPECT_TRUE(WaitUntil([] { return WatcherThreadsForTesting() == 0; }));
}

TEST_F(ChangeWatcherTest, AListenerReArmsThroughTheDirectoryItReceives) {
  listener_ref listener;
  listener->action = [](i_dir* dir) { dir->rearm_watch(); };
  auto dir = Watched(u"C:\\w", listener.r);
  for (int i = 1; i <= 3; ++i) {
    Touch(u"C:\\w\\f" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    ASSERT_TRUE(listener->wait_for(static_cast<std::size_t>(i)));
  }
}

TEST_F(ChangeWatcherTest, SixtyFourDirectoriesTakeTwoBlocksAndTheLastOneEndsThem) {
  listener_ref listener;
  std::vector<std::unique_ptr<test_dir>> dirs;
  for (int i = 1; i <= 64; ++i) {
    std::string number = std::to_string(i);
    dirs.push_back(Watched(u"C:\\d" + std::u16string(number.begin(), number.end()), listener.r));
    EXPECT_EQ(dirs.back()->watch_id(), static_cast<std::uint32_t>(i));
  }
  EXPECT_TRUE(WaitUntil([] { return WatcherThreadsForTesting() == 2; }));
  Touch(u"C:\\d64\\x");
  ASSERT_TRUE(listener->wait_for(1));
  EXPECT_EQ(listener->path(0), u"C:\\d64\\");
  EXPECT_EQ(listener->id(0), 64u);
  Touch(u"C:\\d1\\x");
  ASSERT_TRUE(listener->wait_for(2));
  EXPECT_EQ(listener->id(1), 1u);

  dirs.erase(dirs.begin() + 10);  // a free entry in the first block is reused
  auto again = Watched(u"C:\\again", listener.r);
  EXPECT_EQ(again->watch_id(), 11u);
  again.reset();
  dirs.clear();
  EXPECT_TRUE(WaitUntil([] { return WatcherThreadsForTesting() == 0; }));
  auto fresh = Watched(u"C:\\fresh", listener.r);
  EXPECT_EQ(fresh->watch_id(), 1u);
}

TEST_F(ChangeWatcherTest, UnregisteringFromInsideTheCallbackLeavesTheEntryClosed) {
  listener_ref listener;
  listener->action = [](i_dir* dir) { dir->watch(nullptr); };
  auto dir = Watched(u"C:\\w", listener.r);
  std::uint32_t id = dir->watch_id();
  Touch(u"C:\\w\\a");
  ASSERT_TRUE(listener->wait_for(1));
  EXPECT_EQ(listener->id(0), 0u);  // the received directory no longer stands for it
  watch_rearm(id);                  // closed: nothing to re-arm
  Touch(u"C:\\w\\b");
  Settle();
  EXPECT_EQ(listener->count(), 1u);
  dir.reset();  // the last holder: every block ends
  EXPECT_TRUE(WaitUntil([] { return WatcherThreadsForTesting() == 0; }));
}

TEST_F(ChangeWatcherTest, TheRegisteringDirectoryMayGoAwayWhileItsCallbackRuns) {
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool entered = false, open = false;
  std::u16string seen;
  listener_ref listener;
  listener->action = [&](i_dir* dir) {
    std::unique_lock lock(gate_mutex);
    entered = true;
    gate_changed.notify_all();
    gate_changed.wait(lock, [&] { return open; });
    seen = dir->path();  // the watcher's own directory, still alive
  };
  auto dir = Watched(u"C:\\w", listener.r);
  Touch(u"C:\\w\\a");
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, 10s, [&] { return entered; }));
  }
  dir.reset();  // unregisters while the callback holds its copy
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_changed.notify_all();
  ASSERT_TRUE(listener->wait_for(1));
  EXPECT_EQ(seen, u"C:\\w\\");
  EXPECT_TRUE(WaitUntil([] { return WatcherThreadsForTesting() == 0; }));
}

TEST_F(ChangeWatcherTest, AnotherListenerReplacesTheFirstWhichTheWatcherLetsGo) {
  int before = recorder::alive;
  auto* first = new recorder;
  listener_ref second;
  auto dir = Watched(u"C:\\w", first);
  first->release();  // only the watcher holds it now
  EXPECT_EQ(recorder::alive, before + 2);
  std::uint32_t id = dir->watch_id();
  dir->watch(second.r);
  EXPECT_EQ(dir->watch_id(), id);
  EXPECT_EQ(recorder::alive, before + 1);  // the first was released and deleted
  Touch(u"C:\\w\\a");
  ASSERT_TRUE(second->wait_for(1));
}

TEST_F(ChangeWatcherTest, RegistrationsThatCannotBeMadeCloseTheirHandle) {
  test_dir dir(u"C:\\");
  HANDLE handle = FindFirstChangeNotificationW(u"C:\\", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(watch_register(0, handle, &dir, nullptr), 0u);
  EXPECT_FALSE(FindNextChangeNotification(handle));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(watch_register(0, nullptr, &dir, nullptr), 0u);

  listener_ref listener;
  test_dir computer(u"");
  computer.watch(listener.r);
  EXPECT_EQ(computer.error().GetCode(), file_error::kOpen);
  test_dir missing(u"C:\\missing");
  missing.watch(listener.r);
  EXPECT_TRUE(missing.error_pending());
  EXPECT_EQ(missing.watch_id(), 0u);
}

}  // namespace
