// Tests of making directories with their ancestors and of removing trees.
#include "fs/dir_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fs/fs_test_dir.h"
#include "fs/fs_test_support.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::test_dir;

class DirTreeTest : public fs_testing::FsTest {
 protected:
  // Faults are cleared first, so that the base class's clean-up does not run into one that a test
  // left armed.
  void TearDown() override {
    platform::ClearFaultsForTesting();
    FsTest::TearDown();
  }
  static bool IsDir(const char16_t* path) {
    DWORD a = GetFileAttributesW(path);
    // The failure value has all bits set, the directory bit among them, so it is ruled out first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }
  static bool Exists(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
  static void Touch(const char16_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
};

TEST_F(DirTreeTest, MissingAncestorsAreMadeFromTheHighestDown) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\a", nullptr));
  test_dir deep(u"C:\\a\\b\\c\\d");
  // Earlier calls, such as the one for C:\a, may already be in the count, so only the difference
  // is compared.
  std::uint64_t creates = platform::FaultCallCountForTesting("CreateDirectoryW");
  make_dir_tree(&deep);
  EXPECT_FALSE(deep.error_pending());
  EXPECT_TRUE(IsDir(u"C:\\a\\b\\c\\d"));
  // d (refused), c (refused), b, then c and d.
  EXPECT_EQ(platform::FaultCallCountForTesting("CreateDirectoryW") - creates, 5u);

  // An existing directory is left alone.
  creates = platform::FaultCallCountForTesting("CreateDirectoryW");
  make_dir_tree(&deep);
  EXPECT_FALSE(deep.error_pending());
  EXPECT_EQ(platform::FaultCallCountForTesting("CreateDirectoryW"), creates);

  // The first create succeeds here, so the walk up to the ancestors is not entered.
  test_dir child(u"C:\\a\\e");  // only the directory itself is missing
  make_dir_tree(&child);
  EXPECT_FALSE(child.error_pending());
  EXPECT_TRUE(IsDir(u"C:\\a\\e"));
}

TEST_F(DirTreeTest, AFailureStaysInTheCallersDirectory) {
  // No ancestor on this drive can be made, so the walk ends without a success and the directory
  // keeps the error of its own single attempt.
  test_dir on_missing_drive(u"Q:\\x\\y");
  make_dir_tree(&on_missing_drive);
  EXPECT_TRUE(on_missing_drive.error_pending());

  ASSERT_TRUE(CreateDirectoryW(u"C:\\a", nullptr));
  test_dir denied(u"C:\\a\\b\\c");
  platform::ScopedFault refused("CreateDirectoryW", ERROR_ACCESS_DENIED, {.nth = 2});  // when b is made
  make_dir_tree(&denied);
  // c was tried first and failed because b was missing; the refusal for b stays in the object for
  // b. c is not tried again, so it still reports the missing path and not the access error.
  EXPECT_EQ(denied.error().GetCode(), file_error::kPathNotFound);
  EXPECT_FALSE(Exists(u"C:\\a\\b"));
}

TEST_F(DirTreeTest, ATreeIsRemovedWithOrWithoutItsTop) {
  for (bool keep_top : {true, false}) {
    SCOPED_TRACE(keep_top);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\t", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\t\\sub", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\t\\sub\\deeper", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\t\\empty", nullptr));
    Touch(u"C:\\t\\one.txt");
    Touch(u"C:\\t\\sub\\two.txt");
    Touch(u"C:\\t\\sub\\deeper\\three.txt");
    test_dir top(u"C:\\t");
    remove_tree(&top, keep_top);
    EXPECT_FALSE(top.error_pending());
    EXPECT_FALSE(Exists(u"C:\\t\\sub"));
    EXPECT_FALSE(Exists(u"C:\\t\\one.txt"));
    EXPECT_EQ(IsDir(u"C:\\t"), keep_top);
    if (keep_top) {
      // The next round creates C:\t again and would fail its assertion if the kept directory were
      // still there.
      ASSERT_TRUE(RemoveDirectoryW(u"C:\\t"));
    }
  }
}

TEST_F(DirTreeTest, LinksInTheTreeAreRemovedWithoutTouchingTheirTargets) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\outside", nullptr));
  Touch(u"C:\\outside\\precious.txt");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\t", nullptr));
  std::string outside = platform::MapPath(u"C:\\outside").host;
  std::string t = platform::MapPath(u"C:\\t").host;
  // The links are made directly on the host, at the paths the layer maps to. The one to a
  // directory must be removed as an entry; the one to a file goes with the ordinary files.
  ASSERT_EQ(::symlink(outside.c_str(), (t + "/junction").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/precious.txt").c_str(), (t + "/file-link").c_str()), 0);
  test_dir top(u"C:\\t");
  remove_tree(&top, false);
  EXPECT_FALSE(top.error_pending());
  EXPECT_FALSE(Exists(u"C:\\t"));
  EXPECT_TRUE(Exists(u"C:\\outside\\precious.txt"));
}

TEST_F(DirTreeTest, WhatCannotBeRemovedLeavesItsErrorAndTheRestGoes) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\t", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\t\\sub", nullptr));
  Touch(u"C:\\t\\held.txt");
  Touch(u"C:\\t\\sub\\free.txt");
  // Opened without FILE_SHARE_DELETE, so the file cannot be deleted while this handle is open.
  HANDLE held = CreateFileW(u"C:\\t\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  test_dir top(u"C:\\t");
  // Deleting held.txt fails, but the walk goes on: sub is emptied and removed, and the top's own
  // removal comes last and leaves the error checked here.
  remove_tree(&top, false);
  // The top could not go: it still holds the open file.
  EXPECT_TRUE(top.error_pending());
  EXPECT_TRUE(Exists(u"C:\\t\\held.txt"));
  EXPECT_FALSE(Exists(u"C:\\t\\sub"));
  CloseHandle(held);
}

}  // namespace
