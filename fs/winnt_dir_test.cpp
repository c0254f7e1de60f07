// Tests of the long-path NT directories: normalization, long paths, listings and changes by path.
#include "fs/winnt_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/system_utilities.h"
#include "foundation/token_security.h"
#include "fs/fs_test_support.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/security_descriptor.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::FunctionOf;
using fs_testing::Win32CauseOf;

// Checks how names become paths and how directories act on them. `normalize_path` and the
// long-path builders are tested as text alone; the fixtures then run listings, changes, network
// connections, links and security against drives and shares that are folders of the host. Failures
// follow one pattern: a name refused before any call gives the operation's own code and no
// function name, while a failed call gives the function's name and the Win32 cause. Iterators hold
// an error slot of their own, in which kEnd marks the end of a listing.
std::string Narrow(const std::u16string& text) { return platform::ToUtf8(text); }

// Compared by address, not by text, so the tables must use this constant itself; another literal
// with the same characters would be taken for an expected path.
constexpr const char16_t* kFails = u"<fails>";

TEST(NormalizePathTest, ResolvesNamesAgainstTheirBase) {
  // Just at the limit for one component; the next string, one character longer, has to be refused.
  const std::u16string long_component(255, u'n');
  const std::u16string too_long_component(256, u'n');
  // Kept in a variable because the table stores only a pointer to its characters.
  const std::u16string long_result = u"C:\\a\\" + long_component + u"\\";
  // `streams` says whether the name may end in a stream, as in `file:s`. An empty `expected` is a
  // real result, the computer above all drives, and not a failure.
  struct Case {
    const char16_t* base;
    std::u16string name;
    bool streams;
    const char16_t* expected;
  } cases[] = {
      // Relative names, "." and "..".
      {u"C:\\a\\", u"b\\..\\c", false, u"C:\\a\\c\\"},
      {u"C:\\a\\", u"..\\..\\..", false, u""},
      {u"C:\\a\\", u".\\b\\.\\", false, u"C:\\a\\b\\"},
      {u"C:\\a\\", u"b//c", false, u"C:\\a\\b\\c\\"},
      {u"", u"..", false, u""},
      {u"", u"b", false, kFails},
      {u"C:\\a\\", u"", false, kFails},
      // Rooted and drive names.
      {u"C:\\a\\", u"\\x", false, u"C:\\x\\"},
      {u"C:\\a\\", u"/x", false, u"C:\\x\\"},
      {u"\\\\srv\\share\\d\\", u"\\x", false, u"\\\\srv\\share\\x\\"},
      {u"\\\\srv\\", u"\\x", false, kFails},
      {u"", u"\\x", false, kFails},
      {u"C:\\a\\", u"D:y", false, u"D:\\y\\"},
      {u"C:\\a\\", u"C:y", false, u"C:\\a\\y\\"},
      {u"C:\\a\\", u"c:\\y", false, u"C:\\y\\"},
      {u"", u"d:", false, u"D:\\"},
      // UNC names and climbing out of them.
      {u"", u"\\\\srv\\share\\dir\\", false, u"\\\\srv\\share\\dir\\"},
      {u"\\\\srv\\share\\", u"..", false, u"\\\\srv\\"},
      {u"\\\\srv\\", u"..", false, u""},
      {u"", u"\\\\", false, kFails},
      // Long-path prefixes.
      {u"", u"\\\\?\\c:\\x\\y", false, u"C:\\x\\y\\"},
      {u"", u"\\\\?\\c:", false, u"C:\\"},
      {u"", u"\\\\?\\unc\\srv\\share\\x", false, u"\\\\srv\\share\\x\\"},
      {u"", u"\\\\?\\Volume{1234}\\x", false, u"\\\\?\\Volume{1234}\\x\\"},
      {u"", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\",
       false, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\"},
      {u"\\\\?\\Volume{1234}\\", u"..", false, kFails},
      {u"", u"\\\\?\\", false, kFails},
      // Components: trimming, length and refused characters.
      {u"C:\\a\\", u"report. .", false, u"C:\\a\\report\\"},
      {u"C:\\a\\", u"dir\\ .\\", false, kFails},
      {u"C:\\a\\", long_component, false, long_result.c_str()},
      {u"C:\\a\\", too_long_component, false, kFails},
      {u"C:\\a\\", u"b*", false, kFails},
      {u"C:\\a\\", u"b?", false, kFails},
      {u"C:\\a\\", u"b|c", false, kFails},
      {u"C:\\a\\", u"b\x01", false, kFails},
      // Streams. A single letter before ':' is a drive, never a file.
      {u"C:\\a\\", u"f:s", true, u"F:\\s\\"},
      {u"C:\\a\\", u"file:s", true, u"C:\\a\\file:s\\"},
      {u"C:\\a\\", u"file:s", false, kFails},
      {u"C:\\a\\", u"file:s:t", true, kFails},
      {u"C:\\a\\", u"file:s\\c", true, kFails},
      {u"C:\\a\\", u"file:..", true, kFails},
      {u"C:\\a\\", u"file:", true, u"C:\\a\\file\\"},
      {u"C:\\a\\", u"d\\:s", true, u"C:\\a\\d:s\\"},
      {u"C:\\a\\", u"d\\:", true, kFails},
      {u"", u"file:s", true, kFails},
  };
  // Two rows traced. `b\..\c` on `C:\a\` adds b, drops it again and adds c: `C:\a\c\`. `..\..\..`
  // on the same base goes to `C:\`, then to the computer, and the third step stays there, giving
  // the empty path.
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.base) + " + " + Narrow(c.name));
    // A marker that no row expects, to show that a refused name leaves the output alone.
    std::u16string out = u"untouched";
    bool ok = normalize_path(c.base, c.name.c_str(), c.streams, &out);
    if (c.expected == kFails) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out, u"untouched");
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(Narrow(out), Narrow(c.expected));
    }
  }
}

TEST(WinntDirPathTest, LongPathsCarryThePrefixOfTheirForm) {
  struct Case {
    const char16_t* root;
    const char16_t* name;
    // Has no final separator, even for a drive: `C:\` with `.` gives `\\?\C:`, while `own` keeps
    // it as `\\?\C:\`.
    const char16_t* long_path;  // kFails when it cannot be built
    const char16_t* own;
  } cases[] = {
      {u"C:\\dir\\", u"f.txt", u"\\\\?\\C:\\dir\\f.txt", u"\\\\?\\C:\\dir\\"},
      {u"C:\\", u".", u"\\\\?\\C:", u"\\\\?\\C:\\"},
      {u"\\\\srv\\share\\", u"f", u"\\\\?\\UNC\\srv\\share\\f", u"\\\\?\\UNC\\srv\\share\\"},
      {u"\\\\srv\\", u"share", u"\\\\?\\UNC\\srv\\share", u"\\\\?\\UNC\\srv\\"},
      {u"\\\\?\\Volume{1234}\\", u"f", u"\\\\?\\Volume{1234}\\f", u"\\\\?\\Volume{1234}\\"},
      {u"C:\\dir\\", u"..\\..", kFails, u"\\\\?\\C:\\dir\\"},
      {u"", u"f", kFails, kFails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.root) + " + " + Narrow(c.name));
    winnt_dir dir(c.root);
    std::u16string path, own;
    bool ok = dir.long_path(c.name, false, &path);
    // `..\..` from `C:\dir\` climbs to the computer, which has no path to prefix, so only the
    // directory's own path can be built in that row.
    if (c.long_path == kFails) {
      EXPECT_FALSE(ok);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(Narrow(path), Narrow(c.long_path));
    }
    ok = dir.own_long_path(&own);
    if (c.own == kFails) {
      EXPECT_FALSE(ok);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(Narrow(own), Narrow(c.own));
    }
  }
}

// Fixture with two empty files and an empty folder under `C:\data`. `dir_` is the directory under
// test, and its error slot carries over from step to step within a test.
class WinntDirTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\data", nullptr));
    Write(u"C:\\data\\a.txt");
    Write(u"C:\\data\\b.txt");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\data\\sub", nullptr));
    dir_ = std::make_unique<winnt_dir>(u"C:\\data\\");
  }
  void TearDown() override {
    // Cleared before `dir_` is destroyed, so cleaning up makes its calls without faults.
    platform::ClearFaultsForTesting();
    dir_.reset();
    FsTest::TearDown();
  }
  static void Write(const char16_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  // True for files and folders alike.
  static bool Exists(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
  // Uses the iterator up: afterwards it holds the error that ended the walk. A null iterator gives
  // an empty set, and the set drops both the order and any repeated name, so it suits listings
  // whose order is not fixed.
  static std::set<std::string> Names(i_dir::iterator* it) {
    std::set<std::string> names;
    for (; it != nullptr && !it->error_pending(); it->next()) names.insert(Narrow(it->name()));
    return names;
  }
  std::unique_ptr<winnt_dir> dir_;
};

TEST_F(WinntDirTest, ListsEntriesWithTheirKindsAndEndsWithCode2) {
  std::unique_ptr<i_dir::iterator> it(dir_->iterate());
  ASSERT_NE(it, nullptr);
  EXPECT_FALSE(dir_->error_pending());
  std::set<std::string> names;
  for (; !it->error_pending(); it->next()) {
    names.insert(Narrow(it->name()));
    EXPECT_EQ(it->kind(), Narrow(it->name()) == "sub" ? entry_kind::kDirectory : entry_kind::kRegularFile);
    // The caller owns each identifier the iterator hands out.
    std::unique_ptr<file_identifier> id(it->identifier());
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(Narrow(static_cast<the_identifier*>(id.get())->name()), Narrow(it->name()));
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "sub"}));
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
  // Stepping past the end keeps kEnd, so a loop that calls `next` once too often does no harm.
  it->next();
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
}

TEST_F(WinntDirTest, AnEmptyDirectoryListsAsAtItsEndWithoutError) {
  std::unique_ptr<i_dir> sub(dir_->open_dir(u"sub"));
  ASSERT_NE(sub, nullptr);
  std::unique_ptr<i_dir::iterator> it(sub->iterate());
  ASSERT_NE(it, nullptr);
  // An empty folder still gives an iterator, already at its end, and the directory stays free of
  // errors. A null iterator is kept for listings that could not start, as in the next test.
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
  EXPECT_FALSE(sub->error_pending());
}

TEST_F(WinntDirTest, ListingAMissingDirectoryNamesFindFirstFileW) {
  // Opening succeeds although the folder does not exist; the path is first looked up by the
  // listing.
  std::unique_ptr<i_dir> gone(dir_->open_dir(u"gone"));
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->iterate(), nullptr);
  EXPECT_EQ(Win32CauseOf(gone->error()), ERROR_PATH_NOT_FOUND);
  EXPECT_STREQ(FunctionOf(gone->error()), "FindFirstFileW");
}

TEST_F(WinntDirTest, ReachesPathsLongerThanMaxPath) {
  std::u16string component(100, u'd');
  std::u16string path = u"C:\\data";
  std::unique_ptr<i_dir> deep(dir_->clone());
  // Four levels of 101 characters, separator included, on top of the 7 of `C:\data`: 7 + 4 * 101 =
  // 411, well over the 260 of MAX_PATH.
  for (int i = 0; i < 4; ++i) {
    path += u"\\" + component;
    static_cast<winnt_dir*>(deep.get())->create_dir_secure(component.c_str(), nullptr);
    ASSERT_FALSE(deep->error_pending()) << i;
    // The new directory is made from the old one before `reset` destroys the old one.
    deep.reset(deep->open_dir(component.c_str()));
  }
  ASSERT_GT(path.size(), 260u);
  std::unique_ptr<rio_file> file(static_cast<winnt_dir*>(deep.get())->create_file_rw(u"leaf.txt", false, nullptr));
  ASSERT_NE(file, nullptr);
  file.reset();
  std::unique_ptr<i_dir::iterator> it(deep->iterate());
  EXPECT_EQ(Names(it.get()), (std::set<std::string>{"leaf.txt"}));
}

// A lookup takes the name of one entry, not a path. `sub\..\..\data` would lead back to `C:\data`,
// which exists, and is refused all the same; so are a wildcard and a drive. SUB is found because
// case does not count.
TEST_F(WinntDirTest, FindAndIterateFromTakeOnlyPlainNames) {
  struct Case {
    const char16_t* name;
    std::uint32_t code;  // 0: found
  } cases[] = {
      {u"a.txt", 0},
      {u"SUB", 0},
      {u"missing", file_error::kFileNotFound},
      {u"..", file_error::kOpen},
      {u"sub\\..\\..\\data", file_error::kOpen},
      {u"*", file_error::kOpen},
      {u"C:", file_error::kOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    the_identifier id(c.name);
    // Lookup by name and by identifier has to agree on result and error code.
    for (bool by_id : {false, true}) {
      std::unique_ptr<i_dir::iterator> it(by_id ? dir_->iterate_from(&id) : dir_->find(c.name));
      // The rows that are found come first, while the slot is still empty and its code reads 0;
      // the later rows each leave an error behind.
      EXPECT_EQ(dir_->error().GetCode(), c.code);
      if (c.code == 0) {
        ASSERT_NE(it, nullptr);
        // The iterator covers just the entry asked for, not the rest of the folder.
        EXPECT_EQ(Names(it.get()).size(), 1u);
      } else {
        EXPECT_EQ(it, nullptr);
      }
    }
  }
}

TEST_F(WinntDirTest, TheComputerFindsDrivesByLetter) {
  winnt_dir computer(u"");
  // Asked for in lower case, the drive answers with its letter in upper case.
  std::unique_ptr<i_dir::iterator> it(computer.find(u"c:"));
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(Narrow(it->name()), "C:");
  // A well-formed drive name that is not there ends the search with kEnd, whereas `data` below is
  // no drive name at all and is refused with kOpen.
  EXPECT_EQ(computer.find(u"Q:"), nullptr);
  EXPECT_EQ(computer.error().GetCode(), file_error::kEnd);
  EXPECT_EQ(computer.find(u"data"), nullptr);
  EXPECT_EQ(computer.error().GetCode(), file_error::kOpen);
  std::unique_ptr<i_dir::iterator> drives(computer.iterate());
  EXPECT_TRUE(Names(drives.get()).count("C:"));
}

TEST_F(WinntDirTest, SelfEntriesOfComputerDriveAndFolder) {
  winnt_dir computer(u""), drive(u"C:\\");
  std::unique_ptr<i_dir::iterator> own(computer.self_entry());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->kind(), entry_kind::kComputer);
  own.reset(drive.self_entry());
  ASSERT_NE(own, nullptr);
  // The drive's entry is named without the separator that its path ends in.
  EXPECT_EQ(Narrow(own->name()), "C:");
  EXPECT_EQ(own->kind(), entry_kind::kFixedDrive);
  own.reset(dir_->self_entry());
  ASSERT_NE(own, nullptr);
  // The name is the last component of the directory's path.
  EXPECT_EQ(Narrow(own->name()), "data");
  EXPECT_EQ(own->kind(), entry_kind::kDirectory);
}

TEST_F(WinntDirTest, ClimbingFromAShareReachesTheServerThenTheComputer) {
  winnt_dir share(u"\\\\srv\\share\\");
  // Opening does not look the folder up, so the climb works on the path's text: `\\srv\share\`,
  // then `\\srv\`, then the empty path.
  std::unique_ptr<i_dir> server(share.open_dir(u".."));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(Narrow(server->path()), "\\\\srv\\");
  std::unique_ptr<i_dir> computer(server->open_dir(u".."));
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(Narrow(computer->path()), "");
}

TEST_F(WinntDirTest, ReportsLinkKindsFromReparseTags) {
  // The links are made on the host folder behind `C:\data`, and the directory then has to report
  // them as Windows links.
  std::string host = platform::MapPath(u"C:\\data").host;
  ASSERT_EQ(::symlink("a.txt", (host + "/file_link").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (host + "/dir_link").c_str()), 0);
  // Both entries are symbolic links; what they point to, a file or a folder, decides between the
  // two kinds.
  for (auto [name, kind] : {std::pair{u"file_link", entry_kind::kSymbolicLink},
                            std::pair{u"dir_link", entry_kind::kDirectorySymbolicLink}}) {
    SCOPED_TRACE(Narrow(name));
    std::unique_ptr<i_dir::iterator> it(dir_->find(name));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->kind(), kind);
  }
}

TEST_F(WinntDirTest, ChangesByPathReachTheFileSystem) {
  dir_->create_dir_secure(u"made", nullptr);
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_TRUE(Exists(u"C:\\data\\made"));
  // Each step relies on the one before: the file moves into the folder just made, and `remove_dir`
  // can succeed later only because that file has been deleted by then.
  dir_->move(u"a.txt", u"made\\moved.txt");
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_TRUE(Exists(u"C:\\data\\made\\moved.txt"));
  dir_->set_attributes(u"made\\moved.txt", FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_NE(GetFileAttributesW(u"C:\\data\\made\\moved.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
  dir_->delete_file(u"made\\moved.txt");
  EXPECT_FALSE(dir_->error_pending());
  dir_->remove_dir(u"made");
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_FALSE(Exists(u"C:\\data\\made"));

  std::unique_ptr<rio_dir> sub(dir_->open_dir(u"sub"));
  ASSERT_NE(sub, nullptr);
  // The name `.` stands for the directory itself. The object outlives its folder and can still
  // report its error.
  sub->remove_dir(u".");
  EXPECT_FALSE(sub->error_pending());
  EXPECT_FALSE(Exists(u"C:\\data\\sub"));
}

TEST_F(WinntDirTest, RefusedNamesFailWithTheOperationsOwnCodeAndNoCall) {
  // The fault would answer any call that is made.
  platform::InjectFaultForTesting("DeleteFileW", ERROR_WRITE_PROTECT);
  // One fault for each Win32 call these operations could reach. A call that slipped through would
  // leave its function name in the error, which the loop checks for.
  platform::InjectFaultForTesting("MoveFileExW", ERROR_WRITE_PROTECT);
  platform::InjectFaultForTesting("CreateDirectoryW", ERROR_WRITE_PROTECT);
  platform::InjectFaultForTesting("RemoveDirectoryW", ERROR_WRITE_PROTECT);
  platform::InjectFaultForTesting("SetFileAttributesW", ERROR_WRITE_PROTECT);
  platform::InjectFaultForTesting("CreateFileW", ERROR_WRITE_PROTECT);
  struct Case {
    const char* operation;
    // The code depends on the operation, not on the bad name, which is the same in every row.
    std::uint32_t code;
  } cases[] = {
      {"delete_file", file_error::kDelete}, {"move", file_error::kRename},
      {"create_dir_secure", file_error::kCreate}, {"remove_dir", file_error::kDelete},
      {"set_attributes", file_error::kCreate}, {"open_file", file_error::kOpen},
      {"create_file_rw", file_error::kCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Copied to a std::string so that `==` compares characters and not pointers.
    std::string op = c.operation;
    const char16_t* bad = u"x*y";
    std::unique_ptr<file_object> made;
    if (op == "delete_file") dir_->delete_file(bad);
    // The source is valid and exists, so only the target can be the reason for the refusal.
    if (op == "move") dir_->move(u"a.txt", bad);
    if (op == "create_dir_secure") dir_->create_dir_secure(bad, nullptr);
    if (op == "remove_dir") dir_->remove_dir(bad);
    if (op == "set_attributes") dir_->set_attributes(bad, 0);
    if (op == "open_file") made.reset(dir_->open_file(bad, false));
    if (op == "create_file_rw") made.reset(dir_->create_file_rw(bad, false, nullptr));
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(dir_->error().GetCode(), c.code);
    EXPECT_EQ(FunctionOf(dir_->error()), nullptr);
  }
  // Although no call was made, the error still carries a Win32 cause, the one Windows uses for a
  // malformed name.
  EXPECT_EQ(Win32CauseOf([&] {
              dir_->move(u"a.txt", u"x?");
              return dir_->error();
            }()),
            ERROR_INVALID_NAME);
}

// Both rows get the same answer from DeleteFileW, and only the existence of the entry tells them
// apart. For b.txt the access error stands; for the missing name it is turned into kFileNotFound.
TEST_F(WinntDirTest, AccessDeniedOnDeleteOfAMissingNameBecomesFileNotFound) {
  struct Case {
    const char16_t* name;
    std::uint32_t code;
  } cases[] = {
      {u"b.txt", file_error::kAccessDenied},
      {u"missing.txt", file_error::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    platform::InjectFaultForTesting("DeleteFileW", ERROR_ACCESS_DENIED);
    dir_->delete_file(c.name);
    EXPECT_EQ(dir_->error().GetCode(), c.code);
    EXPECT_STREQ(FunctionOf(dir_->error()), "DeleteFileW");
    if (c.code == file_error::kFileNotFound) {
      // The system's original answer is kept as the cause, so nothing is lost by the translation.
      EXPECT_EQ(dir_->error().GetCause().GetCode(), file_error::kAccessDenied);
    }
    platform::ClearFaultsForTesting();
  }
  // The fault answered in place of the real deletion, so the file has to be there still.
  EXPECT_TRUE(Exists(u"C:\\data\\b.txt"));
}

TEST_F(WinntDirTest, VolumeQuestionsUseTheOwnLongPath) {
  std::u16string volume;
  ASSERT_TRUE(dir_->volume_path(&volume));
  // The root of the volume, not the folder, and in the long form with its separator.
  EXPECT_EQ(Narrow(volume), "\\\\?\\C:\\");
  EXPECT_EQ(dir_->kind(), entry_kind::kFixedDrive);
  EXPECT_EQ(dir_->sector_size(), 512u);
  std::uint64_t total = 0, free = 0, available = 0;
  dir_->free_space(&total, &free, &available);
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  // Prefilled so that the empty label checked below must have been written by the call.
  char16_t label[32] = u"junk";
  dir_->volume_info(label, 32);
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_EQ(label[0], 0);

  // The computer belongs to no volume. `volume_path` says so by its result alone, `volume_info`
  // through the error slot.
  winnt_dir computer(u"");
  EXPECT_FALSE(computer.volume_path(&volume));
  computer.volume_info(label, 32);
  EXPECT_EQ(computer.error().GetCode(), file_error::kNotSupported);
}

}  // namespace

// --- network connections -----------------------------------------------------------

class WinntDirNetworkTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    // Builds the shares as host folders, server first and then share: two shares on SRV and one on
    // SRV2.
    for (const char* share : {"SRV/data/sub", "SRV/other", "SRV2/data"}) {
      std::filesystem::create_directories(root() + "/unc/" + share);
    }
  }
  void TearDown() override {
    platform::ClearFaultsForTesting();
    FsTest::TearDown();
  }
  static DWORD ConnectAs(const char16_t* remote, const char16_t* user) {
    // A copy, because `lpRemoteName` is a pointer to writable characters.
    std::u16string name(remote);
    NETRESOURCEW resource{};
    // No local name is set, so the connection gets no drive letter.
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = name.data();
    return WNetAddConnection3W(nullptr, &resource, u"pw", user, 0);
  }
  // "user@remote" or "user@X:=remote", oldest first.
  static std::vector<std::string> Connections() {
    std::vector<std::string> out;
    for (const auto& c : platform::NetworkConnectionsForTesting()) {
      // A connection with a letter shows it before an equals sign, as in `ann@X:=\\SRV\data`; one
      // without has only the remote name after the user.
      out.push_back(Narrow(c.user) + "@" + (c.local.empty() ? "" : Narrow(c.local) + "=") + Narrow(c.remote));
    }
    return out;
  }
};

TEST_F(WinntDirNetworkTest, ConnectsTheServerFirstAndTheShareOnlyWhenTheServerAsksForIt) {
  struct Case {
    const char16_t* root;
    // A vector used as an optional value: empty means the server answers without a script.
    std::vector<platform::NetworkShareScript> server_script;  // none or one
    std::vector<std::string> connections;
  } cases[] = {
      {u"\\\\srv\\data\\sub\\", {}, {"ann@\\\\srv"}},
      {u"\\\\srv\\", {}, {"ann@\\\\srv"}},
      {u"\\\\srv\\data\\", {platform::NetworkShareScript::Answer(ERROR_NO_SUCH_LOGON_SESSION)}, {"ann@\\\\srv\\data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.root));
    // Only the last row scripts the server. Its answer makes the directory try the share, and then
    // the share alone appears in the list; in the other rows the server's connection is enough,
    // whatever folder the path goes on to.
    if (!c.server_script.empty()) {
      platform::ScriptNetworkShareForTesting(u"\\\\SRV", c.server_script[0]);
      platform::ScriptNetworkShareForTesting(u"\\\\SRV\\data", {});
    }
    winnt_dir dir(c.root);
    dir.connect_network(u"ann", u"pw", nullptr);
    EXPECT_FALSE(dir.error_pending()) << fs_testing::TextOf(dir.error()).size();
    EXPECT_EQ(Connections(), c.connections);
    // The next row compares the whole list, so this one's connections must be gone.
    Common::CancelNetworkConnections(u"");
  }
}

TEST_F(WinntDirNetworkTest, ConflictingConnectionsOfTheServerAreCancelledWithoutForce) {
  // Windows does not let one session use two user names for the same server, so bob's connection
  // stands in ann's way although it is for another share.
  ASSERT_EQ(ConnectAs(u"\\\\SRV\\other", u"bob"), NO_ERROR);
  // The counterpart that must survive: another server whose name begins with the same characters,
  // so comparing only the beginning would cancel it by mistake.
  ASSERT_EQ(ConnectAs(u"\\\\SRV2\\data", u"bob"), NO_ERROR);
  winnt_dir dir(u"\\\\srv\\data\\");
  dir.connect_network(u"ann", u"pw", nullptr);
  EXPECT_FALSE(dir.error_pending());
  // Oldest first: bob's connection to SRV2 was there before ann's was made.
  EXPECT_EQ(Connections(), (std::vector<std::string>{"bob@\\\\SRV2\\data", "ann@\\\\srv"}));

  // A connection under an open file is not cut off, so the conflict stays.
  Common::CancelNetworkConnections(u"");
  // Sets up the same conflict again, this time with a file held open on the share.
  ASSERT_EQ(ConnectAs(u"\\\\SRV\\other", u"bob"), NO_ERROR);
  HANDLE file = CreateFileW(u"\\\\SRV\\other\\open.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  dir.connect_network(u"ann", u"pw", nullptr);
  EXPECT_STREQ(FunctionOf(dir.error()), "WNetAddConnection3W");
  EXPECT_EQ(Win32CauseOf(dir.error()), ERROR_SESSION_CREDENTIAL_CONFLICT);
  // The failed attempt has neither removed bob's connection nor added one for ann.
  EXPECT_EQ(Connections(), (std::vector<std::string>{"bob@\\\\SRV\\other"}));
  CloseHandle(file);
}

TEST_F(WinntDirNetworkTest, FailuresKeepTheSystemsReasonAndNeverThePassword) {
  // The server accepts only this pair of user and password.
  platform::ScriptNetworkShareForTesting(u"\\\\SRV", platform::NetworkShareScript::Credentials(u"ann", u"right"));
  winnt_dir dir(u"\\\\srv\\data\\");
  dir.connect_network(u"ann", u"Wrong-Secret", nullptr);
  EXPECT_EQ(dir.error().GetCode(), file_error::kAccessDenied);
  EXPECT_STREQ(FunctionOf(dir.error()), "WNetAddConnection3W");
  EXPECT_EQ(Win32CauseOf(dir.error()), ERROR_LOGON_FAILURE);
  // Looks through the full error text, since that is what may end up in front of a user or in a
  // log.
  EXPECT_EQ(Narrow(fs_testing::TextOf(dir.error())).find("Wrong-Secret"), std::string::npos);
  EXPECT_TRUE(Connections().empty());
  dir.connect_network(u"ann", u"right", nullptr);
  // The same object connects once the password is right, and success clears the earlier error.
  EXPECT_FALSE(dir.error_pending());
}

TEST_F(WinntDirNetworkTest, DrivesConnectOnlyWhenRemembered) {
  // A drive letter that stands for a share but has no connection yet.
  platform::AddDriveForTesting(u'X', platform::DriveKind::Remote, root() + "/unc/SRV/data");
  winnt_dir remembered(u"X:\\sub\\");
  // With neither user nor password given, the connection is made as the machine's current user.
  remembered.connect_network(nullptr, nullptr, nullptr);
  EXPECT_FALSE(remembered.error_pending());
  const std::string user = Narrow(platform::MachineUserName());
  // The letter is part of the connection, unlike in the UNC cases above, where only the remote
  // name was used.
  EXPECT_EQ(Connections(), (std::vector<std::string>{user + "@X:=\\\\SRV\\data"}));
  // Connected now: nothing more to do.
  remembered.connect_network(nullptr, nullptr, nullptr);
  EXPECT_FALSE(remembered.error_pending());
  EXPECT_EQ(Connections().size(), 1u);

  // A local drive and the computer have nothing to connect to, and both are refused with
  // kNotSupported.
  winnt_dir local(u"C:\\Windows\\");
  local.connect_network(nullptr, nullptr, nullptr);
  EXPECT_EQ(local.error().GetCode(), file_error::kNotSupported);
  winnt_dir computer(u"");
  computer.connect_network(nullptr, nullptr, nullptr);
  EXPECT_EQ(computer.error().GetCode(), file_error::kNotSupported);

  // The share behind the letter is asked for first, so a failure there is reported under that
  // call.
  platform::InjectFaultForTesting("WNetGetUniversalNameW", ERROR_NETWORK_UNREACHABLE);
  remembered.connect_network(nullptr, nullptr, nullptr);
  EXPECT_STREQ(FunctionOf(remembered.error()), "WNetGetUniversalNameW");
  EXPECT_EQ(Win32CauseOf(remembered.error()), ERROR_NETWORK_UNREACHABLE);
}

// --- factories and special folders ---------------------------------------------------

TEST_F(WinntDirTest, FactoriesGiveTheComputerAndTheStartDirectory) {
  std::unique_ptr<winnt_dir> computer(create_root_dir());
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(Narrow(computer->path()), "");
  // System dialogs for failing drives are off from then on.
  const UINT mode = SetErrorMode(0);
  // SetErrorMode gives back the previous mode, so the mode is read by setting 0 for a moment and
  // then restored here.
  SetErrorMode(mode);
  EXPECT_NE(mode & SEM_FAILCRITICALERRORS, 0u);

  std::u16string expected;
  // The expected path goes through the same normalization, which adds the final separator.
  ASSERT_TRUE(normalize_path(u"", platform::CurrentDirectory().c_str(), false, &expected));
  std::unique_ptr<winnt_dir> current(create_current_dir());
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(Narrow(current->path()), Narrow(expected));
  // Kept for the process: a later failure to read it changes nothing.
  platform::InjectFaultForTesting("GetCurrentDirectoryW", ERROR_ACCESS_DENIED);
  // The second object must get the path kept from the first, because reading it again would meet
  // the fault.
  current.reset(create_current_dir());
  EXPECT_EQ(Narrow(current->path()), Narrow(expected));
}

TEST_F(WinntDirTest, TheStartDirectoryFallsBackToTheWindowsFolder) {
  platform::InjectFaultForTesting("GetCurrentDirectoryW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Narrow(ReadStartDirectory()), "C:\\Windows");
  // Too long for MAX_PATH: the Windows folder too.
  std::u16string deep = u"C:\\data";
  // One level at a time, because CreateDirectoryW makes only the last component. The path grows by
  // 61 from 7 characters: 68, 129, 190, 251, 312, so the loop stops after five folders.
  while (deep.size() <= MAX_PATH) {
    deep += u"\\" + std::u16string(60, u'd');
    // Without the prefix the deeper levels would exceed the limit that this test is about.
    ASSERT_TRUE(CreateDirectoryW((u"\\\\?\\" + deep).c_str(), nullptr));
  }
  // From here on the fallback has to come from the length of the path and not from the injected
  // failure.
  platform::ClearFaultsForTesting();
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the result is checked; a failing check then cannot leave later tests in the deep folder.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(platform::MapPath(u"\\\\?\\" + deep).host.c_str()), 0);
  std::u16string start = ReadStartDirectory();
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(Narrow(start), "C:\\Windows");
}

TEST_F(WinntDirTest, TheTemporaryFolderIsASpecialFolder) {
  std::unique_ptr<i_dir> temp(dir_->open_special(entry_kind::kTemporary));
  ASSERT_NE(temp, nullptr) << Narrow(fs_testing::TextOf(dir_->error()));
  char16_t expected[MAX_PATH];
  // GetTempPathW ends its answer with a separator, as directory paths do, so the two can be
  // compared directly.
  ASSERT_GT(GetTempPathW(MAX_PATH, expected), 0u);
  EXPECT_EQ(Narrow(temp->path()), Narrow(expected));
  EXPECT_FALSE(dir_->error_pending());

  platform::InjectFaultForTesting("GetTempPathW", ERROR_ACCESS_DENIED);
  // A failure gives null and leaves the reason in the directory that was asked.
  EXPECT_EQ(dir_->open_special(entry_kind::kTemporary), nullptr);
  EXPECT_STREQ(FunctionOf(dir_->error()), "GetTempPathW");
  EXPECT_EQ(Win32CauseOf(dir_->error()), ERROR_ACCESS_DENIED);
  // Other kinds are the Win32 layer's.
  std::unique_ptr<i_dir> computer(dir_->open_special(entry_kind::kComputer));
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(Narrow(computer->path()), "");
}

// --- entry details, links and security -----------------------------------------------

namespace {

std::vector<BYTE> ReparseBytes(const char16_t* path) {
  // The backup flag is needed to open a folder at all, and the reparse flag opens the link itself
  // instead of following it. No access is requested, which is enough to query the record.
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  // 16384 bytes is the largest reparse record Windows allows.
  std::vector<BYTE> out(16384);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), 16384, &returned, nullptr);
  CloseHandle(h);
  // A failed query gives an empty vector, which equals no hand-written record.
  out.resize(ok ? returned : 0);
  return out;
}

// A mount-point record written out by hand: tag A0000003, data length,
// reserved 0, substitute at 0, print name after the substitute's NUL.
std::vector<BYTE> MountPointBytes(const std::u16string& substitute, const std::u16string& print) {
  // The tag with its lowest byte first.
  std::vector<BYTE> b = {0x03, 0x00, 0x00, 0xA0};
  auto put16 = [&b](std::size_t v) {
    b.push_back(static_cast<BYTE>(v & 0xFF));
    b.push_back(static_cast<BYTE>(v >> 8));
  };
  put16(2 * substitute.size() + 2 * print.size() + 12);
  put16(0);
  put16(0);
  // Lengths are in bytes and leave out the NUL.
  put16(2 * substitute.size());
  // The offset does count the NUL: in the same example the print name starts at 14 + 2 = 16.
  put16(2 * substitute.size() + 2);
  put16(2 * print.size());
  for (char16_t c : substitute) put16(c);
  put16(0);
  for (char16_t c : print) put16(c);
  put16(0);
  return b;
}

const char16_t* IdName(const file_identifier* id) {
  // A null pointer and an identifier of another type both end up as null here.
  const auto* named = dynamic_cast<const the_identifier*>(id);
  return named == nullptr ? nullptr : named->name();
}

}  // namespace

TEST_F(WinntDirTest, EntriesTellLinksIndexOwnerAndCompressedSize) {
  {
    // Replaces the empty b.txt with one of three bytes, so the sizes checked below differ between
    // the files.
    HANDLE h = CreateFileW(u"C:\\data\\b.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "xyz", 3, &written, nullptr);
    CloseHandle(h);
  }
  // The new name comes first, the existing file second.
  dir_->hard_link(u"c.txt", u"a.txt");
  ASSERT_FALSE(dir_->error_pending());
  std::unique_ptr<i_dir::iterator> a(dir_->find(u"a.txt"));
  std::unique_ptr<i_dir::iterator> c(dir_->find(u"c.txt"));
  std::unique_ptr<i_dir::iterator> b(dir_->find(u"b.txt"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->link_count(), 2u);
  EXPECT_EQ(b->link_count(), 1u);
  EXPECT_NE(a->file_index(), 0u);
  // Two names of one file share its index, and the separate b.txt must not.
  EXPECT_EQ(a->file_index(), c->file_index());
  EXPECT_NE(a->file_index(), b->file_index());
  EXPECT_EQ(a->compressed_size(), 0u);
  EXPECT_EQ(b->compressed_size(), 3u);

  char16_t expected[256];
  // The test's own user created the files, so the owner is expected to be the user of the current
  // token.
  std::vector<BYTE> user = platform::CurrentTokenIdentity().user;
  ASSERT_TRUE(Common::SidToText(expected, 256, user.data()));
  ASSERT_NE(a->owner(), nullptr);
  EXPECT_EQ(Narrow(a->owner()), Narrow(expected));
  EXPECT_FALSE(a->error_pending());

  // Failures stay in the iterator.
  platform::InjectFaultForTesting("GetFileSecurityW", ERROR_ACCESS_DENIED);
  // `b` has not been asked for its owner before, so the call really is made and meets the fault.
  EXPECT_EQ(b->owner(), nullptr);
  EXPECT_STREQ(FunctionOf(b->error()), "GetFileSecurityW");
  EXPECT_EQ(b->error().GetCode(), file_error::kAccessDenied);
  platform::InjectFaultForTesting("GetFileInformationByHandle", ERROR_INVALID_FUNCTION);
  // A new iterator, because `c` has already answered for its file index above.
  std::unique_ptr<i_dir::iterator> fresh(dir_->find(u"c.txt"));
  // When the count cannot be read the answer falls back to 1, and the error slot is what tells
  // this from a real single link.
  EXPECT_EQ(fresh->link_count(), 1u);
  // The recorded name ends in W, unlike the name the fault is armed under.
  EXPECT_STREQ(FunctionOf(fresh->error()), "GetFileInformationByHandleW");

  // At the end of a listing there is no owner to tell.
  std::unique_ptr<i_dir::iterator> it(dir_->iterate());
  while (!it->error_pending()) it->next();
  // The kEnd already pending stays, and no owner is made up for an entry that is not there.
  EXPECT_EQ(it->owner(), nullptr);
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
}

TEST_F(WinntDirTest, HardLinkFailuresStayInTheDirectory) {
  // A second volume, since a hard link cannot reach from one volume to another.
  std::filesystem::create_directories(root() + "/unc/srv/share");
  struct Case {
    // `link` is the name to be made and `existing` the file it should share. In the last row both
    // exist, so the new name is already taken.
    const char16_t* link;
    const char16_t* existing;
    DWORD win32;
  } cases[] = {
      {u"x.txt", u"missing.txt", ERROR_FILE_NOT_FOUND},
      {u"\\\\srv\\share\\x.txt", u"a.txt", ERROR_NOT_SAME_DEVICE},
      {u"b.txt", u"a.txt", ERROR_ALREADY_EXISTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.link));
    dir_->hard_link(c.link, c.existing);
    EXPECT_STREQ(FunctionOf(dir_->error()), "CreateHardLinkW");
    EXPECT_EQ(Win32CauseOf(dir_->error()), c.win32);
  }
  // Refused while the name is resolved, so no function is recorded, unlike in the rows above.
  dir_->hard_link(u"x?.txt", u"a.txt");
  EXPECT_EQ(dir_->error().GetCode(), file_error::kCreate);
  EXPECT_EQ(FunctionOf(dir_->error()), nullptr);
}

TEST_F(WinntDirTest, JunctionsWriteTheirReparseRecordAndLeadToTheirTarget) {
  std::filesystem::create_directories(root() + "/drive_d");
  // Gives the second row a target that is the root of another drive, where the separator must be
  // kept: `D:\`, not `D:`.
  platform::AddDriveForTesting(u'D', platform::DriveKind::Fixed, root() + "/drive_d");
  struct Case {
    const char16_t* name;
    const char16_t* target;
    std::u16string substitute, print;
  } cases[] = {
      {u"j", u"sub", u"\\??\\C:\\data\\sub", u"C:\\data\\sub"},
      {u"to_d", u"D:\\", u"\\??\\D:\\", u"D:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    dir_->create_junction(c.name, c.target, nullptr, nullptr);
    ASSERT_FALSE(dir_->error_pending()) << Narrow(fs_testing::TextOf(dir_->error()));
    // Compares the whole record byte for byte, so a wrong offset or length shows up even if the
    // link would still work.
    EXPECT_EQ(ReparseBytes((u"C:\\data\\" + std::u16string(c.name)).c_str()), MountPointBytes(c.substitute, c.print));
    std::unique_ptr<i_dir::iterator> it(dir_->find(c.name));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->kind(), entry_kind::kNameSurrogate);
    ASSERT_NE(it->reparse_target(), nullptr);
    // The target told to callers is the print name, without the system's prefix.
    EXPECT_EQ(Narrow(it->reparse_target()), Narrow(c.print));
  }

  // An entry that is a link resolves to its target's folder and last name;
  // a directory that is one resolves to the target itself.
  the_identifier j(u"j");
  dir_pair pair;
  // Splits the target `C:\data\sub` into its folder and the name `sub`.
  dir_->resolve(&pair, &j, nullptr);
  // The caller owns both pointers. They are handed over here, so the next `resolve` can overwrite
  // the pair without losing anything.
  std::unique_ptr<i_dir> holder(pair.dir);
  std::unique_ptr<file_identifier> last(pair.id);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(Narrow(holder->path()), "C:\\data\\");
  EXPECT_EQ(Narrow(IdName(last.get())), "sub");
  // This time the directory is the link and the name an ordinary one, so the folder is exchanged
  // for the target and the name is kept, even though no f.txt exists.
  winnt_dir inside(u"C:\\data\\j\\");
  the_identifier f(u"f.txt");
  inside.resolve(&pair, &f, nullptr);
  holder.reset(pair.dir);
  last.reset(pair.id);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(Narrow(holder->path()), "C:\\data\\sub\\");
  EXPECT_EQ(Narrow(IdName(last.get())), "f.txt");
  // Not a link: the directory itself.
  dir_->resolve(&pair, &f, nullptr);
  holder.reset(pair.dir);
  last.reset(pair.id);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(Narrow(holder->path()), "C:\\data\\");
}

TEST_F(WinntDirTest, RelativeSymbolicLinksResolveBesideTheLink) {
  std::string host = platform::MapPath(u"C:\\data").host;
  ASSERT_EQ(::symlink("sub", (host + "/rel").c_str()), 0);
  std::unique_ptr<i_dir::iterator> it(dir_->find(u"rel"));
  ASSERT_NE(it, nullptr);
  ASSERT_NE(it->reparse_target(), nullptr);
  // Given back as stored in the link, not made absolute.
  EXPECT_EQ(Narrow(it->reparse_target()), "sub");
  winnt_dir link(u"C:\\data\\rel\\");
  dir_pair pair;
  // Without an identifier the directory itself is resolved. `sub` is looked for beside the link,
  // in `C:\data\`, and not inside `C:\data\rel\`.
  link.resolve(&pair, nullptr, nullptr);
  std::unique_ptr<i_dir> target(pair.dir);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(Narrow(target->path()), "C:\\data\\sub\\");
  // With no name put in, none comes back.
  EXPECT_EQ(pair.id, nullptr);
  // Plain entries have no target.
  std::unique_ptr<i_dir::iterator> plain(dir_->find(u"a.txt"));
  // Null means that the entry is not a link.
  EXPECT_EQ(plain->reparse_target(), nullptr);
}

TEST_F(WinntDirTest, AJunctionThatCannotBeSetLeavesNoDirectoryBehind) {
  dir_->create_junction(u"j*", u"sub", nullptr, nullptr);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kCreate);
  // A folder that holds something cannot become a junction; it is kept.
  Write(u"C:\\data\\sub\\keep.txt");
  // An existing folder gets as far as the reparse call, which turns it down because it is not
  // empty. It was not made by this request, so it must not be removed either.
  dir_->create_junction(u"sub", u"C:\\", nullptr, nullptr);
  EXPECT_STREQ(FunctionOf(dir_->error()), "FSCTL_SET_REPARSE_POINT");
  EXPECT_EQ(Win32CauseOf(dir_->error()), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(Exists(u"C:\\data\\sub\\keep.txt"));
  // Fails after the folder has been made, so the check that `fresh` is gone shows the new folder
  // being taken back.
  platform::InjectFaultForTesting("DeviceIoControl", ERROR_ACCESS_DENIED);
  dir_->create_junction(u"fresh", u"sub", nullptr, nullptr);
  EXPECT_STREQ(FunctionOf(dir_->error()), "FSCTL_SET_REPARSE_POINT");
  EXPECT_FALSE(Exists(u"C:\\data\\fresh"));
  // Fails one step earlier, when the new folder is opened for writing the record; the folder has
  // to be taken back there too.
  platform::InjectFaultForTesting("CreateFileW", ERROR_SHARING_VIOLATION);
  dir_->create_junction(u"fresh", u"sub", nullptr, nullptr);
  EXPECT_STREQ(FunctionOf(dir_->error()), "OpenDirectoryW");
  EXPECT_FALSE(Exists(u"C:\\data\\fresh"));
}

namespace {

std::vector<BYTE>& ProvidedDescriptor() {
  // Static, because the provider's callbacks are plain functions that capture nothing and need a
  // fixed place to find the descriptor.
  static std::vector<BYTE> block;
  return block;
}

SECURITY_ATTRIBUTES* MakeAttributes(const security_provider*) {
  // The attributes only point into the shared block, so the block must not change while they are
  // in use. They are allocated with `new` and have to come back through FreeAttributes.
  return new SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), ProvidedDescriptor().data(), FALSE};
}
void FreeAttributes(SECURITY_ATTRIBUTES* attributes) { delete attributes; }
// Reports 0, meaning that the attributes can be used.
DWORD NoProblem(SECURITY_ATTRIBUTES*) { return 0; }

}  // namespace

TEST_F(WinntDirTest, SetSecurityWritesTheProvidersDacl) {
  platform::SecurityParts parts;
  parts.dacl_present = true;
  parts.dacl = platform::MakeAcl({{ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, platform::CurrentTokenIdentity().user}});
  // Must be filled before the provider is used, since MakeAttributes takes the block's address at
  // that time.
  ProvidedDescriptor() = platform::MakeSelfRelative(parts);
  // Filled by position: release, make, check. The order has to match the members of the struct.
  const security_provider provider{FreeAttributes, MakeAttributes, NoProblem};
  dir_->set_security(u"a.txt", &provider);
  ASSERT_FALSE(dir_->error_pending()) << Narrow(fs_testing::TextOf(dir_->error()));
  std::vector<BYTE> back(512);
  DWORD needed = 0;
  ASSERT_TRUE(GetFileSecurityW(u"C:\\data\\a.txt", DACL_SECURITY_INFORMATION, back.data(), 512, &needed));
  // Cut to the size the system reported, so that the parser sees the descriptor without the unused
  // rest of the buffer.
  back.resize(needed);
  platform::SecurityParts read;
  ASSERT_TRUE(platform::ReadSelfRelative(back, &read));
  // Only the DACL was asked for and only the DACL is compared.
  EXPECT_EQ(read.dacl, parts.dacl);

  // A missing file passes name resolution and fails in the call itself, while `a|b` below never
  // gets that far.
  dir_->set_security(u"missing.txt", &provider);
  EXPECT_STREQ(FunctionOf(dir_->error()), "SetFileSecurityW");
  EXPECT_EQ(Win32CauseOf(dir_->error()), ERROR_FILE_NOT_FOUND);
  dir_->set_security(u"a|b", &provider);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kCreate);
}
