// Tests of change-notification handles: filters, subtrees, re-arming, waits.
#include "platform/win32/files/change_notification.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/waitable.h"

namespace platform {
namespace {

// Long enough for the service thread to pass an event on, on a loaded machine.
constexpr DWORD kArrives = 60000;

// Gives each test a folder W with a subfolder to watch, and a separate Marker folder that only
// Settle uses. A test opens its handle first and then makes a change through the host's file
// system. It waits up to kArrives for a signal it expects, and calls Settle followed by a wait of
// zero for one that must not come.
class ChangeNotificationTest : public testing::PlatformTest {
 protected:
  std::string C(const std::string& rel) { return root() + "/drive_c/" + rel; }
  void SetUp() override {
    PlatformTest::SetUp();
    std::filesystem::create_directories(C("W/sub"));
    std::filesystem::create_directories(C("Marker"));
  }
  // Returns once the service thread has handled every change made so far: it
  // reads the changes in the order they were made, so when a later change of
  // a marker directory has signalled, the earlier ones have had their effect.
  // A change that must not signal is checked after this, with no time-out.
  void Settle() {
    // The marker handle has to exist before the file is written, since a change made earlier would
    // not signal it.
    HANDLE marker = FindFirstChangeNotificationW(u"C:\\Marker", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(marker, INVALID_HANDLE_VALUE);
    // A new number for each call makes the write a creation: a second write to the same name would
    // add no entry, and a file-name watch would stay silent.
    WriteHostFile(C("Marker/" + std::to_string(++markers_)), "");
    EXPECT_EQ(WaitForSingleObject(marker, kArrives), WAIT_OBJECT_0);
    FindCloseChangeNotification(marker);
  }

 private:
  int markers_ = 0;
};

// Follows one handle through its life: unsignalled when opened, signalled by a creation, still
// signalled after a wait, reset by re-arming, signalled again by a rename, and invalid once
// closed.
TEST_F(ChangeNotificationTest, SignalsOnceUntilReArmed) {
  // The folder was made as W, so this also shows that the path is matched without regard to case.
  HANDLE h = FindFirstChangeNotificationW(u"C:\\w", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  WriteHostFile(C("W/new.txt"), "x");
  EXPECT_EQ(WaitForSingleObject(h, kArrives), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "a satisfied wait leaves it signalled";
  ASSERT_TRUE(FindNextChangeNotification(h));
  // Writing new.txt may raise further events after its creation. Once they have been handled, the
  // zero wait shows that none of them signalled the re-armed handle.
  Settle();
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  std::filesystem::rename(C("W/new.txt"), C("W/renamed.txt"));
  EXPECT_EQ(WaitForSingleObject(h, kArrives), WAIT_OBJECT_0);
  ASSERT_TRUE(FindCloseChangeNotification(h));
  // The closed handle is used again on purpose: re-arming it must fail with an error, not revive
  // the watch.
  EXPECT_FALSE(FindNextChangeNotification(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Each case opens a fresh handle with its own filter, makes one change in W and states whether
// that change must signal.
TEST_F(ChangeNotificationTest, FiltersAndSubtreesSelectTheChanges) {
  // The file exists before any handle is opened, so the appends below are writes to an old entry
  // and not creations.
  WriteHostFile(C("W/existing.txt"), "x");
  struct Case {
    const char* what;
    DWORD filter;
    BOOL subtree;
    std::function<void(const std::string&)> change;
    bool signals;
  } cases[] = {
      {"a new directory for a file-name watch", FILE_NOTIFY_CHANGE_FILE_NAME, FALSE,
       [](const std::string& w) { std::filesystem::create_directory(w + "/d1"); }, false},
      {"a new directory for a directory-name watch", FILE_NOTIFY_CHANGE_DIR_NAME, FALSE,
       [](const std::string& w) { std::filesystem::create_directory(w + "/d2"); }, true},
      {"a write for a last-write watch", FILE_NOTIFY_CHANGE_LAST_WRITE, FALSE,
       [](const std::string& w) { std::ofstream(w + "/existing.txt", std::ios::app) << "more"; }, true},
      {"a write for a file-name watch", FILE_NOTIFY_CHANGE_FILE_NAME, FALSE,
       [](const std::string& w) { std::ofstream(w + "/existing.txt", std::ios::app) << "more"; }, false},
      {"a mode change for an attribute watch", FILE_NOTIFY_CHANGE_ATTRIBUTES, FALSE,
       [](const std::string& w) { ::chmod((w + "/existing.txt").c_str(), 0444); }, true},
      {"a file below, without the subtree", FILE_NOTIFY_CHANGE_FILE_NAME, FALSE,
       [](const std::string& w) { std::ofstream(w + "/sub/a.txt") << "x"; }, false},
      {"a file below, with the subtree", FILE_NOTIFY_CHANGE_FILE_NAME, TRUE,
       [](const std::string& w) { std::ofstream(w + "/sub/b.txt") << "x"; }, true},
  };
  // The cases share one folder and run in order. The mode change to 0444 comes after both appends,
  // because an ordinary user could not open the file for writing afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = FindFirstChangeNotificationW(u"C:\\W", c.subtree, c.filter);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    c.change(C("W"));
    if (c.signals) {
      EXPECT_EQ(WaitForSingleObject(h, kArrives), WAIT_OBJECT_0);
    } else {
      // Without this, a wait of zero could pass merely because the service thread had not yet
      // reached the change.
      Settle();
      EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    }
    FindCloseChangeNotification(h);
  }
}

// The folder is created after the handle was opened, so the watch has to be extended to it while
// the handle is in use.
TEST_F(ChangeNotificationTest, ASubtreeWatchFollowsNewDirectories) {
  HANDLE h = FindFirstChangeNotificationW(u"C:\\W", TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::filesystem::create_directories(C("W/later"));
  // Settling does two jobs here: it shows that the new folder did not signal a file-name watch,
  // and it lets the service thread handle that folder before a file is put in it.
  Settle();
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "a directory is no file name";
  std::ofstream(C("W/later/f.txt")) << "x";
  EXPECT_EQ(WaitForSingleObject(h, kArrives), WAIT_OBJECT_0);
  FindCloseChangeNotification(h);
}

// Both handles watch the same folder, and closing the first must leave the second still receiving
// changes.
TEST_F(ChangeNotificationTest, HandlesOnOneDirectoryAreIndependent) {
  HANDLE a = FindFirstChangeNotificationW(u"C:\\W", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  HANDLE b = FindFirstChangeNotificationW(u"C:\\W", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  FindCloseChangeNotification(a);  // must not end b's watch
  WriteHostFile(C("W/x.txt"), "x");
  EXPECT_EQ(WaitForSingleObject(b, kArrives), WAIT_OBJECT_0);
  FindCloseChangeNotification(b);
}

// Only V changes, and V is at index 1 of the array, so the wait must return WAIT_OBJECT_0 + 1.
TEST_F(ChangeNotificationTest, WaitsForSeveralHandlesTellWhichChanged) {
  std::filesystem::create_directories(C("V"));
  HANDLE w = FindFirstChangeNotificationW(u"C:\\W", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  HANDLE v = FindFirstChangeNotificationW(u"C:\\V", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  HANDLE handles[] = {w, v};
  WriteHostFile(C("V/f.txt"), "x");
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kArrives), WAIT_OBJECT_0 + 1);
  FindCloseChangeNotification(w);
  FindCloseChangeNotification(v);
}

// A missing last component and a missing parent give different codes, and so does a path that
// names a file. The filter is refused both when it is 0 and when it is 0x80, a bit that none of
// the declared constants uses.
TEST_F(ChangeNotificationTest, FailuresCarryWindowsCodes) {
  WriteHostFile(C("W/file.txt"), "x");
  struct Case {
    const char16_t* path;
    DWORD filter;
    DWORD error;
  } cases[] = {
      {u"C:\\W\\missing", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_FILE_NOT_FOUND},
      {u"C:\\No\\missing", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
      {u"C:\\W\\file.txt", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_DIRECTORY},
      {u"C:\\W", 0, ERROR_INVALID_PARAMETER},
      {u"C:\\W", 0x80, ERROR_INVALID_PARAMETER},
      {u"C:\\W\\a|b", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(FindFirstChangeNotificationW(c.path, FALSE, c.filter), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Stands in for the host running out of watches, which a test cannot easily bring about; the
  // path and filter are valid, so the failure can only come from the fault.
  ScopedFault f("FindFirstChangeNotificationW", ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(FindFirstChangeNotificationW(u"C:\\W", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
}

}  // namespace
}  // namespace platform
