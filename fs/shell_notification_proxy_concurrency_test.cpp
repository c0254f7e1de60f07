// Tests of watching shell directories: the proxy thread and window, deliveries until acknowledged, and the proxy's end.
#include "fs/shell_notification_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/change_watcher.h"
#include "fs/fs_test_support.h"
#include "fs/win32_shell_dir.h"
#include "platform/base/fault.h"
#include "platform/testing/probe_process.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/window.h"

namespace {

using namespace std::chrono_literals;

// Runs watches against the proxy and checks which folders are delivered, on which thread and how
// often. `Recorder` stores each delivery under a mutex on the proxy thread and wakes the test
// thread, which waits for a number of deliveries. The fixture makes C:\w and C:\v, and its
// teardown fails a test whose proxy does not end. That a delivery does not come can only be
// checked by pausing and counting again.
class Recorder : public change_listener {
 public:
  void on_change(i_dir* folder) override {
    std::lock_guard lock(mutex_);
    paths_.push_back(folder->path());
    threads_.push_back(GetCurrentThreadId());
    // Takes the proxy's lock while `mutex_` is held, which works because `Deliver` calls listeners
    // without its lock. It comes before the notification, so a test woken by this delivery finds
    // the folder already rearmed.
    if (rearm_inside) folder->rearm_watch();
    changed_.notify_all();
  }
  // True once `count` deliveries have come (within five seconds).
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so deliveries that came earlier count, and
    // more than `count` will do as well.
    return changed_.wait_for(lock, 5s, [&] { return paths_.size() >= count; });
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return paths_.size();
  }
  std::u16string PathAt(std::size_t i) {
    std::lock_guard lock(mutex_);
    return paths_.at(i);
  }
  DWORD ThreadAt(std::size_t i) {
    std::lock_guard lock(mutex_);
    return threads_.at(i);
  }
  // Atomic because the test thread sets it while the proxy thread may read it.
  std::atomic<bool> rearm_inside{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::u16string> paths_;
  std::vector<DWORD> threads_;
};

// Holds the test's own reference to a listener.
struct ListenerHolder {
  // The holder gives back this first reference at its end. A registration adds its own, so the
  // recorder can outlive the holder while a watch lasts.
  Recorder* recorder = new Recorder;
  ~ListenerHolder() { recorder->release(); }
};

class ShellWatchTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\v", nullptr));
    desktop_.reset(create_shell_root_dir());
    ASSERT_NE(desktop_, nullptr);
  }
  void TearDown() override {
    // The root goes first; the directories a test opened are locals of its body and have gone
    // already.
    desktop_.reset();
    // A change still being delivered holds its registration until its
    // delivery ends; then the proxy's thread goes.
    for (int i = 0; i < 1000 && ShellNotificationProxyThreadForTesting() != 0; ++i) {
      // With 1000 rounds of 10 ms the wait lasts about ten seconds at most before the check below
      // fails.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ShellNotificationProxyThreadForTesting(), 0u);
    FsTest::TearDown();
  }
  std::unique_ptr<i_dir> Open(const char16_t* path) {
    std::unique_ptr<i_dir> dir(desktop_->open_dir(path));
    EXPECT_NE(dir, nullptr);
    return dir;
  }
  static HWND ProxyWindow() { return FindWindowW(u"ShellNotificationProxy", nullptr); }

  std::unique_ptr<i_dir> desktop_;
};

TEST_F(ShellWatchTest, ChangesOfAnotherProcessReachTheListenerOnTheProxyThreadUntilAcknowledged) {
  ListenerHolder listener;
  std::unique_ptr<i_dir> w = Open(u"C:\\w");
  w->watch(listener.recorder);
  ASSERT_FALSE(w->error_pending()) << fs_testing::TextOf(w->error()).size();
  // Watching again with the same listener changes nothing.
  w->watch(listener.recorder);
  EXPECT_FALSE(w->error_pending());
  HWND proxy = ProxyWindow();
  ASSERT_NE(proxy, nullptr);
  const DWORD proxy_thread = GetWindowThreadProcessId(proxy, nullptr);
  EXPECT_EQ(proxy_thread, ShellNotificationProxyThreadForTesting());
  EXPECT_NE(proxy_thread, GetCurrentThreadId());

  // The changes come from a second process, so they must travel through the shell's notification
  // and not through anything inside this one.
  platform::testing::ProbeProcess other(OBJECT_PROBE_PATH);
  EXPECT_EQ(other.Ask("open-file f C:\\w\\f.txt 40000000 0 1"), "ok 0");
  EXPECT_EQ(other.Ask("close f"), "ok 0");
  ASSERT_TRUE(listener.recorder->WaitFor(1));
  EXPECT_EQ(listener.recorder->PathAt(0), u"C:\\w\\");
  EXPECT_EQ(listener.recorder->ThreadAt(0), proxy_thread);
  // Until acknowledged, the folder's further changes are not delivered.
  EXPECT_EQ(other.Ask("move C:\\w\\f.txt C:\\w\\g.txt"), "ok 0");
  // Time for a wrongly repeated delivery to arrive; without the pause the count would be 1 simply
  // because it was read too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(listener.recorder->Count(), 1u);
  // Acknowledges through the watching directory, not the delivered one; `rearm` matches by folder,
  // so either works. The move made before this was swallowed, so the second delivery needs the
  // next move.
  w->rearm_watch();
  EXPECT_EQ(other.Ask("move C:\\w\\g.txt C:\\w\\h.txt"), "ok 0");
  ASSERT_TRUE(listener.recorder->WaitFor(2));
  w->rearm_watch();
  EXPECT_EQ(other.Ask("delete C:\\w\\h.txt"), "ok 0");
  ASSERT_TRUE(listener.recorder->WaitFor(3));
  EXPECT_EQ(listener.recorder->PathAt(2), u"C:\\w\\");
  EXPECT_EQ(other.Finish(), 0);

  // Stopping the last watch ends the proxy thread and its window.
  w->watch(nullptr);
  EXPECT_EQ(ShellNotificationProxyThreadForTesting(), 0u);
  EXPECT_EQ(ProxyWindow(), nullptr);
}

TEST_F(ShellWatchTest, DirectoriesWithOneListenerShareItsRegistration) {
  ListenerHolder listener;
  listener.recorder->rearm_inside = true;
  std::unique_ptr<i_dir> w = Open(u"C:\\w");
  std::unique_ptr<i_dir> v = Open(u"C:\\v");
  w->watch(listener.recorder);
  // The same listener finds the existing registration and raises its use count, while the shell
  // gets a second entry for C:\v.
  v->watch(listener.recorder);
  ASSERT_FALSE(v->error_pending());
  ASSERT_TRUE(CreateDirectoryW(u"C:\\v\\x", nullptr));
  ASSERT_TRUE(listener.recorder->WaitFor(1));
  // The shared listener tells the directories apart only by the path of the folder it is handed.
  EXPECT_EQ(listener.recorder->PathAt(0), u"C:\\v\\");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\y", nullptr));
  ASSERT_TRUE(listener.recorder->WaitFor(2));
  EXPECT_EQ(listener.recorder->PathAt(1), u"C:\\w\\");
  // Acknowledged inside the call: the next change comes again.
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\w\\y"));
  ASSERT_TRUE(listener.recorder->WaitFor(3));
  // One directory stops; the proxy goes on for the other.
  v.reset();
  // The use held by `w` keeps the registration, and with it the window and thread.
  EXPECT_NE(ShellNotificationProxyThreadForTesting(), 0u);
  // Made before the change in C:\w, so a watch left on C:\v would show up as an additional
  // delivery in the count and path checks below.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\v\\z", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\z", nullptr));
  ASSERT_TRUE(listener.recorder->WaitFor(4));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listener.recorder->Count(), 4u);
  EXPECT_EQ(listener.recorder->PathAt(3), u"C:\\w\\");
  w.reset();
  EXPECT_EQ(ShellNotificationProxyThreadForTesting(), 0u);
}

TEST_F(ShellWatchTest, ARefusedRegistrationIsUndone) {
  ListenerHolder listener;
  std::unique_ptr<i_dir> w = Open(u"C:\\w");
  // Makes the shell refuse the registration after the proxy has started and the use has been
  // counted, which is the path that has to undo both.
  platform::InjectFaultForTesting("SHChangeNotifyRegister", ERROR_NOT_ENOUGH_MEMORY);
  w->watch(listener.recorder);
  // `watch` reports its own open error here, whatever code was injected.
  EXPECT_EQ(w->error().GetCode(), file_error::kOpen);
  // Nothing is left registered: the proxy started for it has ended.
  EXPECT_EQ(ShellNotificationProxyThreadForTesting(), 0u);
  w->watch(listener.recorder);
  EXPECT_FALSE(w->error_pending());
  EXPECT_NE(ShellNotificationProxyThreadForTesting(), 0u);
}

TEST_F(ShellWatchTest, WithoutTheNotificationLockTheMessageCarriesTheChange) {
  {
    // Hidden before the reset, because setting the state up is what looks the exports up.
    // `notification_lock` is then null, and `watch` leaves out the new delivery flag.
    platform::ScopedHiddenExport gone("shell32", "SHChangeNotification_Lock");
    ResetShellStateForTesting();
    desktop_.reset(create_shell_root_dir());
    ListenerHolder listener;
    std::unique_ptr<i_dir> w = Open(u"C:\\w");
    w->watch(listener.recorder);
    ASSERT_FALSE(w->error_pending());
    ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\x", nullptr));
    ASSERT_TRUE(listener.recorder->WaitFor(1));
    EXPECT_EQ(listener.recorder->PathAt(0), u"C:\\w\\");
  }
  // The export is visible again once the block has ended, so this gives later tests a state with
  // the lock in it.
  ResetShellStateForTesting();
  desktop_.reset(create_shell_root_dir());
}

TEST_F(ShellWatchTest, WatchesComeAndGoWhileChangesAreDelivered) {
  ListenerHolder steady;
  steady.recorder->rearm_inside = true;
  std::unique_ptr<i_dir> w = Open(u"C:\\w");
  w->watch(steady.recorder);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    ListenerHolder passing;
    std::unique_ptr<i_dir> v(desktop_->open_dir(u"C:\\v"));
    while (!stop.load()) {
      // The steady registration holds 1024, so this one takes 1025 each time and frees it again.
      // The steady one also keeps the proxy from ending between rounds.
      v->watch(passing.recorder);
      v->watch(nullptr);
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Gives twenty different names, from C:\w\da to C:\w\dt.
    std::u16string name = u"C:\\w\\d" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    ASSERT_TRUE(CreateDirectoryW(name.c_str(), nullptr));
    // Waiting in each round keeps changes from merging into one pending entry, so every creation
    // must bring a delivery of its own.
    ASSERT_TRUE(steady.recorder->WaitFor(static_cast<std::size_t>(i) + 1));
  }
  stop = true;
  churn.join();
  w.reset();
  EXPECT_EQ(ShellNotificationProxyThreadForTesting(), 0u);
}

}  // namespace
