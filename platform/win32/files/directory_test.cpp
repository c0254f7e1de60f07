// Tests of attributes, wildcard listings, directories, deleting and moving.
#include "platform/win32/files/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/files/short_names.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

class DirectoryTest : public testing::PlatformTest {
 protected:
  // Gives the host path of a name on drive C: C("L/b.txt") is the file that the Win32 calls know
  // as C:\L\b.txt. The case given here is the stored case, which matters on a case-sensitive host.
  std::string C(const std::string& rel) { return root() + "/drive_c/" + rel; }
  // Collects the names of one search in the order they are delivered. A search that cannot start
  // gives an empty list whatever the cause, so tests that care about the error call FindFirstFileW
  // themselves.
  std::vector<std::u16string> List(const std::u16string& pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so the name is taken before the next
    // one is asked for.
    do {
      names.push_back(data.cFileName);
    } while (FindNextFileW(h, &data));
    // The last error is read before FindClose, which could replace it. It tells a search that ran
    // to its end from one that broke off.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  }
};

// The pairs fix the less obvious rules. '?' needs exactly one character, so "a?c" rejects "ac". A
// pattern must cover the whole name, so "*.log" rejects "a.log.bak" while "*.log*" takes it. A
// trailing dot stands for having no extension, so "readme." takes "readme" but "*." rejects "a.b".
TEST_F(DirectoryTest, WildcardsMatchAsWindowsDoes) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  } cases[] = {
      {u"*", u"a.txt", true},        {u"*.*", u"noext", true},    {u"*.TXT", u"a.txt", true},
      {u"a?c", u"abc", true},        {u"a?c", u"ac", false},      {u"*.log", u"a.log.bak", false},
      {u"*.log*", u"a.log.bak", true}, {u"x*y*z", u"xAAyBBz", true}, {u"readme.", u"readme", true},
      {u"*.", u"a.b", false},        {u"abc", u"ABC", true},      {u"abc", u"abcd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.pattern) + " / " + ToUtf8(c.name));
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches);
  }
}

TEST_F(DirectoryTest, FindListsSortedEntriesWithDotsBelowARoot) {
  WriteHostFile(C("L/b.txt"), "bb");
  WriteHostFile(C("L/A.log"), "a");
  WriteHostFile(C("L/c.TXT"), "");
  std::filesystem::create_directories(C("L/sub"));
  // The folder is asked for as "l" though it is stored as "L", and the files, written as b, A, c,
  // must come back as A, b, c.
  EXPECT_EQ(List(u"C:\\l\\*"), (std::vector<std::u16string>{u".", u"..", u"A.log", u"b.txt", u"c.TXT", u"sub"}));
  EXPECT_EQ(List(u"C:\\L\\*.txt"), (std::vector<std::u16string>{u"b.txt", u"c.TXT"}));

  WIN32_FIND_DATAW data;
  // A pattern without wildcards works as a lookup of one entry, found here despite the different
  // case.
  HANDLE h = FindFirstFileW(u"C:\\L\\B.TXT", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"b.txt") << "the stored case";
  // The two bytes of "bb". The low half alone is enough for a size this small.
  EXPECT_EQ(data.nFileSizeLow, 2u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  FindClose(h);
  h = FindFirstFileW(u"C:\\L\\sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);

  auto root_names = List(u"C:\\*");
  EXPECT_TRUE(std::find(root_names.begin(), root_names.end(), u".") == root_names.end()) << "no dots at a root";

  struct Case {
    const char16_t* pattern;
    DWORD error;
  } failures[] = {
      {u"C:\\L\\*.none", ERROR_FILE_NOT_FOUND},
      {u"C:\\L\\", ERROR_FILE_NOT_FOUND},
      {u"C:\\Missing\\*", ERROR_PATH_NOT_FOUND},
      {u"C:\\L\\b.txt\\*", ERROR_PATH_NOT_FOUND},
  };
  // The error depends on which part is missing. When the folder exists but nothing in it matches,
  // even because the last component is empty as in C:\L\, it is ERROR_FILE_NOT_FOUND. When the
  // part before the last separator is absent, or is a file such as b.txt, it is
  // ERROR_PATH_NOT_FOUND.
  for (const auto& c : failures) {
    SCOPED_TRACE(ToUtf8(c.pattern));
    EXPECT_EQ(FindFirstFileW(c.pattern, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Armed only after the last use of List, which expects every search to end with
  // ERROR_NO_MORE_FILES. The folder still has entries to deliver, so the failure below can come
  // only from the fault.
  ScopedFault f("FindNextFileW", ERROR_NOT_READY);
  h = FindFirstFileW(u"C:\\L\\*", &data);
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  FindClose(h);
  // The handle was closed on the line above, so a second close has to be refused instead of being
  // accepted quietly.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DirectoryTest, SymbolicLinksShowAsReparsePoints) {
  WriteHostFile(C("T/file.txt"), "x");
  std::filesystem::create_directories(C("T/dir"));
  ASSERT_EQ(::symlink(C("T/dir").c_str(), C("T/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(C("T/file.txt").c_str(), C("T/filelink").c_str()), 0);
  // The link takes the directory bit from its target and adds the reparse bit. The link to a file
  // below has the reparse bit alone, because FILE_ATTRIBUTE_NORMAL is reported only when no other
  // attribute is set.
  EXPECT_EQ(GetFileAttributesW(u"C:\\T\\dirlink"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesW(u"C:\\T\\filelink"), FILE_ATTRIBUTE_REPARSE_POINT);
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\T\\dirlink", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwReserved0, IO_REPARSE_TAG_SYMLINK);
  FindClose(h);
  // Removing the link never enters it.
  WriteHostFile(C("T/dir/inside.txt"), "keep");
  // A link to a directory counts as a directory for deletion, so DeleteFileW refuses it and
  // RemoveDirectoryW is the call that takes it away.
  EXPECT_FALSE(DeleteFileW(u"C:\\T\\dirlink"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Succeeds although the target holds inside.txt. Were the link followed, this would fail with
  // ERROR_DIR_NOT_EMPTY.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\T\\dirlink"));
  // symlink_status looks at the link itself. A plain exists() would follow it and answer for the
  // target directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(C("T/dirlink"))));
  EXPECT_TRUE(std::filesystem::exists(C("T/dir/inside.txt")));
  EXPECT_TRUE(DeleteFileW(u"C:\\T\\filelink"));
  EXPECT_TRUE(std::filesystem::exists(C("T/file.txt")));
}

TEST_F(DirectoryTest, AttributesAreKeptAndReadOnlyIsEnforced) {
  WriteHostFile(C("a.txt"), "x");
  EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), FILE_ATTRIBUTE_NORMAL);
  // Three bits are passed and two are kept: the directory bit is dropped without failing the call,
  // as the next check shows.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY |
                                                   FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\A.TXT"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\a.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 1u);
  // The read-only attribute alone blocks the deletion, since no handle is open on the file.
  EXPECT_FALSE(DeleteFileW(u"C:\\a.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Setting FILE_ATTRIBUTE_NORMAL clears both hidden and read-only, which is what lets the
  // deletion below succeed.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(u"C:\\a.txt"));
  // INVALID_FILE_ATTRIBUTES is the failure value here, not zero. The last error then tells a
  // missing file from a missing folder.
  EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\nodir\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The root exists, so only the information level can be the reason for the refusal.
  EXPECT_FALSE(GetFileAttributesExW(u"C:\\", GetFileExMaxInfoLevel, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DirectoryTest, DirectoriesAreMadeAndRemoved) {
  EXPECT_TRUE(CreateDirectoryW(u"C:\\D", nullptr));
  struct Case {
    const char16_t* path;
    DWORD error;
  } create_failures[] = {
      {u"C:\\d", ERROR_ALREADY_EXISTS},
      {u"C:\\No\\Such", ERROR_PATH_NOT_FOUND},
      {u"C:\\D\\bad?", ERROR_INVALID_NAME},
  };
  // "d" collides with the existing "D" because names compare without case. Only the last component
  // is created, so C:\No\Such fails while C:\No is absent. A wildcard character cannot be part of
  // a new name.
  for (const auto& c : create_failures) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_FALSE(CreateDirectoryW(c.path, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
  WriteHostFile(C("D/f.txt"), "x");
  struct Case2 {
    const char16_t* path;
    DWORD error;
  } remove_failures[] = {
      {u"C:\\D", ERROR_DIR_NOT_EMPTY},
      {u"C:\\D\\f.txt", ERROR_DIRECTORY},
      {u"C:\\Gone", ERROR_FILE_NOT_FOUND},
      {u"C:\\", ERROR_ACCESS_DENIED},
  };
  // Needs D to still contain f.txt: the file gives both the non-empty directory and the path that
  // is no directory. None of these calls may remove anything, as the steps below use the same
  // objects.
  for (const auto& c : remove_failures) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_FALSE(RemoveDirectoryW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(DeleteFileW(u"C:\\D"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The file has to go first, since RemoveDirectoryW takes only an empty directory.
  EXPECT_TRUE(DeleteFileW(u"C:\\D\\f.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\d"));
  EXPECT_FALSE(std::filesystem::exists(C("D")));
}

TEST_F(DirectoryTest, OpenHandlesWithoutDeleteSharingBlockDeleteAndMove) {
  WriteHostFile(C("held.txt"), "x");
  WriteHostFile(C("Dir/inner.txt"), "y");
  // This handle lets others read but not delete. Renaming and replacing need the same permission
  // as deleting, so all three are refused while it is open.
  HANDLE h = CreateFileW(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Grants delete sharing on purpose: even so, the open file keeps its parent directory from being
  // moved.
  HANDLE inner = CreateFileW(u"C:\\Dir\\inner.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(u"C:\\held.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(u"C:\\held.txt", u"C:\\moved.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  WriteHostFile(C("other.txt"), "o");
  EXPECT_FALSE(MoveFileExW(u"C:\\other.txt", u"C:\\held.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << "nor can it be replaced";
  EXPECT_FALSE(MoveFileExW(u"C:\\Dir", u"C:\\Dir2", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << "a directory with an open file inside";
  CloseHandle(h);
  CloseHandle(inner);
  // The same move as above, now allowed because no handle is open inside the directory.
  EXPECT_TRUE(MoveFileExW(u"C:\\Dir", u"C:\\Dir2", 0));

  // Opens held.txt again, which also depends on the failed delete, move and replace above having
  // left it in place.
  HANDLE shared = CreateFileW(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(DeleteFileW(u"C:\\held.txt")) << "delete sharing lets it go";
  CloseHandle(shared);
}

TEST_F(DirectoryTest, MoveRenamesReplacesAndRecordsDelayedOperations) {
  WriteHostFile(C("a.txt"), "A");
  WriteHostFile(C("b.txt"), "B");
  // Without MOVEFILE_REPLACE_EXISTING an existing target stops the move, and a.txt must survive
  // for the next step.
  EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
  // Read through the host under "b.txt", although the target was given as B.TXT. On a
  // case-sensitive host this finds the file only if the existing entry's name was kept.
  std::ifstream in(C("b.txt"));
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "A") << "replaced in place, under its stored name";
  EXPECT_TRUE(MoveFileExW(u"C:\\b.txt", u"C:\\Renamed.txt", 0));
  // Source and target are the same entry apart from case. It must not count as an existing target,
  // or the call would fail with ERROR_ALREADY_EXISTS as it has no replace flag.
  EXPECT_TRUE(MoveFileExW(u"C:\\renamed.txt", u"C:\\RENAMED.txt", 0)) << "a change of case";
  // One name in the result shows that the rename left no second entry behind under the old case.
  EXPECT_EQ(List(u"C:\\ren*"), (std::vector<std::u16string>{u"RENAMED.txt"}));
  // A missing source is reported as a missing file, while a missing folder on the target side,
  // below, is a missing path.
  EXPECT_FALSE(MoveFileExW(u"C:\\missing", u"C:\\x", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(u"C:\\RENAMED.txt", u"C:\\no\\x", 0));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Across drives a file moves only as a copy.
  std::string other = root() + "/drive_e";
  std::filesystem::create_directories(other);
  // Mounts a second host folder as E:, so that a move from C: crosses drives. The source must be
  // gone afterwards, not just copied.
  AddDriveForTesting(u'E', DriveKind::Removable, other);
  EXPECT_TRUE(MoveFileExW(u"C:\\RENAMED.txt", u"E:\\r.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_TRUE(std::filesystem::exists(other + "/r.txt"));
  EXPECT_FALSE(std::filesystem::exists(C("RENAMED.txt")));

  // A null target means deletion only together with MOVEFILE_DELAY_UNTIL_REBOOT. Without that flag
  // it is an invalid parameter.
  EXPECT_FALSE(MoveFileExW(u"C:\\x", nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The raw bytes of the pending-operations value, as UTF-16 units with every
// terminator kept; nullopt when the value is missing.
std::optional<std::u16string> PendingRenamesValue() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  // Asked first without a buffer to learn the size in bytes, then again with a buffer of that
  // size.
  LSTATUS status = RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size);
  std::vector<BYTE> bytes(size);
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, bytes.data(), &size);
  }
  // Closed before the status is checked, so the key is released on the failing path too.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  EXPECT_EQ(type, REG_MULTI_SZ);
  std::u16string units;
  // Joins the bytes low one first: 0x5C followed by 0x00 becomes the unit 0x005C, a backslash. The
  // bound i + 1 < size leaves out an odd last byte instead of reading past the end.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) units += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  return units;
}

TEST_F(DirectoryTest, DelayedOperationsAreKeptAsTheSessionManagerReadsThem) {
  using namespace std::string_literals;
  WriteHostFile(C("locked.dll"), "L");
  // Queues three operations on the same source: a replacing move, a plain move and a deletion.
  // They have to appear in the order of the calls, with the list's closing terminator once, after
  // the last of them.
  EXPECT_TRUE(MoveFileExW(u"C:\\locked.dll", u"C:\\new.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  // This test never makes the folder Sub. The call only records the names, so a target folder that
  // does not exist yet is no obstacle.
  EXPECT_TRUE(MoveFileExW(u"C:\\locked.dll", u"C:\\Sub\\kept.dll", MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(MoveFileExW(u"C:\\locked.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(std::filesystem::exists(C("locked.dll"))) << "nothing moves before a restart";
  // Source and target in pairs; '!' asks to replace, an empty target deletes.
  EXPECT_EQ(PendingRenamesValue(),
            u"\\??\\C:\\locked.dll\0!\\??\\C:\\new.dll\0"
            u"\\??\\C:\\locked.dll\0\\??\\C:\\Sub\\kept.dll\0"
            u"\\??\\C:\\locked.dll\0\0\0"s);

  // Operations another program recorded stay in front of ours.
  HKEY key;
  // RegOpenKeyExW opens only a key that exists, which the recorded moves above have seen to.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                          KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  // The three terminators end the source, stand for the empty target and close the list. The s
  // suffix keeps them: a plain literal converted to a string would stop at the first.
  const std::u16string theirs = u"\\??\\C:\\old.tmp\0\0\0"s;
  // The size is in bytes and counts every terminator: 14 characters and 3 terminators make 17
  // units, so 34 bytes.
  ASSERT_EQ(RegSetValueExW(key, u"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(theirs.data()), static_cast<DWORD>(theirs.size() * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(MoveFileExW(u"C:\\locked.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // The new pair goes in before the list's closing terminator. After old.tmp only two terminators
  // remain, its own and the empty target's, and the closing one now follows the new pair.
  EXPECT_EQ(PendingRenamesValue(), u"\\??\\C:\\old.tmp\0\0\\??\\C:\\locked.dll\0\0\0"s);

  // A registry that refuses the change fails the call and records nothing.
  InjectFaultForTesting("RegCreateKeyExW", ERROR_ACCESS_DENIED);
  // The fault sits in the registry function, not in MoveFileExW, so this checks that the
  // registry's error reaches the caller unchanged.
  EXPECT_FALSE(MoveFileExW(u"C:\\locked.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(PendingRenamesValue(), u"\\??\\C:\\old.tmp\0\0\\??\\C:\\locked.dll\0\0\0"s);

  // A delayed move cannot be combined with copying. C:\x does not exist either, so the flags must
  // be judged before the source is looked up.
  EXPECT_FALSE(MoveFileExW(u"C:\\x", u"C:\\y", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DirectoryTest, ShortPathsAreThePathsAsGiven) {
  WriteHostFile(C("Long Folder Name/some file.text"), "x");
  const std::u16string path = u"C:\\Long Folder Name\\some file.text";
  WCHAR out[MAX_PATH] = {};
  // 34 characters: 3 for the root, 16 for the folder, a separator and 14 for the file. The
  // terminator is not counted on success.
  EXPECT_EQ(GetShortPathNameW(path.c_str(), out, MAX_PATH), path.size());
  EXPECT_EQ(std::u16string(out), path);
  // A folder, named with forward slashes: kept as given.
  EXPECT_EQ(GetShortPathNameW(u"C:/Long Folder Name", out, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(out), u"C:/Long Folder Name");
  // Too small: the size needed, terminator included, and nothing written.
  WCHAR small[8] = {u'?'};
  EXPECT_EQ(GetShortPathNameW(path.c_str(), small, 8), path.size() + 1);
  EXPECT_EQ(small[0], u'?');
  // A buffer of 34 has room for the characters but not for the terminator, so the answer is the
  // needed 35, not a success.
  EXPECT_EQ(GetShortPathNameW(path.c_str(), out, static_cast<DWORD>(path.size())), path.size() + 1);

  EXPECT_EQ(GetShortPathNameW(u"C:\\Long Folder Name\\missing", out, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetShortPathNameW(u"C:\\No Folder\\missing", out, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Sets a short name through a handle opened as SetFileShortNameW needs it.
bool SetShortName(const char16_t* path, const char16_t* short_name) {
  // Backup semantics let CreateFileW open a directory as well as a file, so one helper serves
  // both.
  HANDLE h = CreateFileW(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL done = SetFileShortNameW(h, short_name);
  // A test reads the last error after this helper returns, so a successful close must leave the
  // error from SetFileShortNameW in place.
  CloseHandle(h);
  return done;
}

TEST_F(DirectoryTest, ShortNamesShowInListingsAndShortPathsUntilTheNameGoes) {
  WriteHostFile(C("Long Folder Name/some file.text"), "x");
  WriteHostFile(C("Long Folder Name/other.text"), "y");
  ASSERT_TRUE(SetShortName(u"C:\\Long Folder Name", u"LONGFO~1"));
  ASSERT_TRUE(SetShortName(u"C:\\Long Folder Name\\some file.text", u"SOMEFI~1.TEX"));
  // Pairs each long name with its short one, which List leaves out. An entry without a short name
  // has an empty second part.
  auto alternate_names = [](const char16_t* pattern) {
    std::vector<std::pair<std::u16string, std::u16string>> found;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
      found.emplace_back(data.cFileName, data.cAlternateFileName);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return found;
  };
  using Names = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(alternate_names(u"C:\\Long Folder Name\\*"),
            (Names{{u".", u""}, {u"..", u""}, {u"other.text", u""}, {u"some file.text", u"SOMEFI~1.TEX"}}));
  EXPECT_EQ(alternate_names(u"C:\\Long*"), (Names{{u"Long Folder Name", u"LONGFO~1"}}));
  // A pattern finds an entry by its short name too.
  EXPECT_EQ(alternate_names(u"C:\\Long Folder Name\\somefi~1.*"), (Names{{u"some file.text", u"SOMEFI~1.TEX"}}));

  WCHAR out[MAX_PATH] = {};
  // 3 for the root, 8 for the folder, a separator and 12 for the file make 24. Each component is
  // looked up by itself, so both are replaced.
  EXPECT_EQ(GetShortPathNameW(u"C:\\Long Folder Name\\some file.text", out, MAX_PATH), 24u);
  EXPECT_EQ(std::u16string(out), u"C:\\LONGFO~1\\SOMEFI~1.TEX");
  // The folder is found despite its lower case and the forward slashes. Only its own text is
  // swapped, giving 3 + 8 + 1 + 10 = 22.
  EXPECT_EQ(GetShortPathNameW(u"C:/long folder name/other.text", out, MAX_PATH), 22u);
  EXPECT_EQ(std::u16string(out), u"C:/LONGFO~1/other.text") << "components without one stay as given";
  EXPECT_EQ(GetShortPathNameW(u"\\\\?\\C:\\Long Folder Name\\some file.text", out, MAX_PATH), 28u);
  EXPECT_EQ(std::u16string(out), u"\\\\?\\C:\\LONGFO~1\\SOMEFI~1.TEX");
  // A "." component is neither resolved nor dropped: the two extra characters are part of the 24.
  EXPECT_EQ(GetShortPathNameW(u"C:\\Long Folder Name\\.\\other.text", out, MAX_PATH), 24u);
  EXPECT_EQ(std::u16string(out), u"C:\\LONGFO~1\\.\\other.text");

  // A short name stays with the name it was set beside: a rename or a
  // deletion drops it, and another entry may then take it.
  ASSERT_TRUE(MoveFileExW(u"C:\\Long Folder Name\\some file.text", u"C:\\Long Folder Name\\renamed.text", 0));
  EXPECT_EQ(alternate_names(u"C:\\Long Folder Name\\renamed.text"), (Names{{u"renamed.text", u""}}));
  ASSERT_TRUE(SetShortName(u"C:\\Long Folder Name\\other.text", u"OTHER~1.TEX"));
  // A short name may belong to only one entry of a folder. It becomes free again once other.text
  // is deleted below.
  EXPECT_FALSE(SetShortName(u"C:\\Long Folder Name\\renamed.text", u"OTHER~1.TEX"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(DeleteFileW(u"C:\\Long Folder Name\\other.text"));
  EXPECT_TRUE(SetShortName(u"C:\\Long Folder Name\\renamed.text", u"OTHER~1.TEX"));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Long Folder Name\\Sub Folder", nullptr));
  ASSERT_TRUE(SetShortName(u"C:\\Long Folder Name\\Sub Folder", u"SUBFOL~1"));
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\Long Folder Name\\Sub Folder"));
  // renamed.text already has a short name by now, so this also shows that one can be set over
  // another. SUBFOL~1 is free because removing the directory released it.
  EXPECT_TRUE(SetShortName(u"C:\\Long Folder Name\\renamed.text", u"SUBFOL~1"));
}

TEST_F(DirectoryTest, EveryFunctionAsksForItsFault) {
  WriteHostFile(C("f.txt"), "x");
  struct Case {
    const char* name;
    std::function<bool()> call;
  } cases[] = {
      {"GetFileAttributesW", [] { return GetFileAttributesW(u"C:\\f.txt") != INVALID_FILE_ATTRIBUTES; }},
      {"SetFileAttributesW", [] { return SetFileAttributesW(u"C:\\f.txt", 0) != 0; }},
      {"CreateDirectoryW", [] { return CreateDirectoryW(u"C:\\n", nullptr) != 0; }},
      {"RemoveDirectoryW", [] { return RemoveDirectoryW(u"C:\\n") != 0; }},
      {"DeleteFileW", [] { return DeleteFileW(u"C:\\f.txt") != 0; }},
      {"MoveFileExW", [] { return MoveFileExW(u"C:\\f.txt", u"C:\\g.txt", 0) != 0; }},
      {"GetShortPathNameW",
       [] {
         WCHAR out[MAX_PATH];
         return GetShortPathNameW(u"C:\\g.txt", out, MAX_PATH) != 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each fault lasts for one case and does not leak into the
    // next function's call.
    ScopedFault f(c.name, ERROR_NOT_READY);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  }
}

TEST_F(DirectoryTest, CopiesKeepContentAndAttributesAndHonourSharing) {
  WriteHostFile(root() + "/drive_c/src.txt", "copied bytes");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\src.txt", FILE_ATTRIBUTE_HIDDEN));
  // The fail_if_exists flag is harmless here because dst.txt is not there yet. The first case of
  // the table repeats the copy once it is.
  ASSERT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", TRUE));
  std::ifstream copied(root() + "/drive_c/dst.txt");
  // The extra parentheses around the first argument keep the line from being read as a function
  // declaration.
  std::string content((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "copied bytes");
  EXPECT_EQ(GetFileAttributesW(u"C:\\dst.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));

  struct Case {
    const char* what;
    const char16_t* from;
    const char16_t* to;
    BOOL fail_if_exists;
    DWORD error;
  } cases[] = {
      {"an existing destination kept", u"C:\\src.txt", u"C:\\dst.txt", TRUE, ERROR_FILE_EXISTS},
      {"a missing source", u"C:\\none.txt", u"C:\\other.txt", FALSE, ERROR_FILE_NOT_FOUND},
      {"a folder as the source", u"C:\\Windows", u"C:\\other.txt", FALSE, ERROR_ACCESS_DENIED},
  };
  // None of these may create or change a file: dst.txt is used again below, and other.txt is the
  // target of two cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(CopyFileW(c.from, c.to, c.fail_if_exists));
    EXPECT_EQ(GetLastError(), c.error);
  }
  ASSERT_TRUE(SetFileAttributesW(u"C:\\dst.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "a read-only destination is not replaced";
  // Cleared before the sharing checks. A destination still read-only would fail with
  // ERROR_ACCESS_DENIED and hide what they test.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\dst.txt", FILE_ATTRIBUTE_NORMAL));
  // Share mode 0 refuses other handles altogether, so the copy cannot open its source even for
  // reading.
  HANDLE exclusive = CreateFileW(u"C:\\src.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Must be closed before the writer is opened, which this exclusive handle would refuse as well.
  CloseHandle(exclusive);
  // A writer that lets others read and write: the file is copied as it stands.
  HANDLE writer = CreateFileW(u"C:\\src.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Sharing has to agree both ways: the writer allows reading, and the copy must in turn open the
  // source in a way that tolerates the writer.
  EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", FALSE));
  CloseHandle(writer);
  ASSERT_TRUE(MoveFileW(u"C:\\dst.txt", u"C:\\moved.txt"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\dst.txt"), INVALID_FILE_ATTRIBUTES);

  // A copy of an installed program stands for the same built program.
  WriteHostFile(root() + "/drive_c/App/Tool.exe", "installed");
  ASSERT_EQ(RecordInstalledProgram(u"C:\\App\\Tool.exe", "/built/Tool"), 0u);
  ASSERT_TRUE(CopyFileW(u"C:\\App\\Tool.exe", u"C:\\App\\Copy.exe", FALSE));
  // The record is made with a Windows path but looked up with the host path of the file. The copy
  // was never recorded itself, so the answer must have been carried over by CopyFileW.
  EXPECT_EQ(InstalledProgramFor(root() + "/drive_c/App/Copy.exe"), std::optional<std::string>("/built/Tool"));
}

TEST_F(DirectoryTest, FullPathNamesAreNormalisedWithTheirLastComponent) {
  WCHAR full[MAX_PATH] = {};
  LPWSTR part = nullptr;
  // "." vanishes and "b\.." cancels out, which leaves C:\a\name.txt with 13 characters and an
  // upper-case drive letter.
  ASSERT_EQ(GetFullPathNameW(u"c:\\a\\.\\b\\..\\name.txt", MAX_PATH, full, &part), 13u);
  EXPECT_EQ(std::u16string(full), u"C:\\a\\name.txt");
  // The pointer goes into the caller's own buffer, just past the five characters of C:\a\.
  EXPECT_EQ(part, full + 5);
  EXPECT_EQ(GetFullPathNameW(u"C:\\a\\name.txt", 5, full, &part), 14u) << "the size needed, terminator included";
  // The closing separator is kept and counted. With nothing after it there is no last component,
  // so part is reset to null from its earlier value.
  ASSERT_EQ(GetFullPathNameW(u"C:\\a\\", MAX_PATH, full, &part), 5u);
  EXPECT_EQ(std::u16string(full), u"C:\\a\\");
  EXPECT_EQ(part, nullptr);
  EXPECT_EQ(GetFullPathNameW(u"", MAX_PATH, full, &part), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // Only the name is read: a drive or a share that is not there has a full
  // path all the same.
  const std::pair<const char16_t*, const char16_t*> absent[] = {
      {u"q:\\gone\\..\\x.txt", u"Q:\\x.txt"},
      {u"\\\\nowhere\\share\\a\\..\\..\\b", u"\\\\nowhere\\share\\b"},
  };
  // In the share path the first ".." removes "a" and the second has nothing left to remove: it
  // stops at \\nowhere\share, which acts as the root, and "b" is added there.
  for (const auto& [given, expected] : absent) {
    SCOPED_TRACE(ToUtf8(given));
    ASSERT_EQ(GetFullPathNameW(given, MAX_PATH, full, &part), std::u16string_view(expected).size());
    EXPECT_EQ(std::u16string(full), expected);
  }
}

}  // namespace
}  // namespace platform
