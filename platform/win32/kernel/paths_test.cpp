/*
 * Checks the translation of paths between their Windows and host forms, and the Win32 calls built
 * on it. The tests lay out files and folders under the fixture's root(), pass Windows paths to
 * MapPath or host paths to HostToWindowsPath, and compare host name, Windows form, existence and
 * error code. The later tests go on to special folders and temporary files, using MapPath again to
 * find what a Win32 call left on the host. The current directory belongs to the whole process, so
 * the test that changes it puts it back.
 */
#include "platform/win32/kernel/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

class PathsTest : public testing::PlatformTest {};

// The host name takes the spelling found on disk, while the Windows form keeps the caller's
// spelling below the drive or share. So `c:\PROGRAM FILES` finds `drive_c/Program Files` yet is
// reported as `C:\PROGRAM FILES`, with only the drive letter raised. In the UNC row the server and
// share take the disk's case, but `daily` stays as given.
TEST_F(PathsTest, MapsWindowsPathsUnderTheRoot) {
  WriteHostFile(root() + "/drive_c/Program Files/Vendor App/Setup.log", "x");
  std::filesystem::create_directories(root() + "/unc/FileServer/Backups/Daily");
  struct Case {
    std::u16string path;
    std::string host;           // relative to the root unless it starts with '/'
    std::u16string windows;
    // A missing file is no error: the row still expects error 0 and a full host name, only with
    // this flag false.
    bool exists;
  } cases[] = {
      {u"C:\\Program Files\\Vendor App\\Setup.log", "drive_c/Program Files/Vendor App/Setup.log",
       u"C:\\Program Files\\Vendor App\\Setup.log", true},
      {u"c:\\PROGRAM FILES\\vendor app\\setup.LOG", "drive_c/Program Files/Vendor App/Setup.log",
       u"C:\\PROGRAM FILES\\vendor app\\setup.LOG", true},
      {u"C:/Program Files/./Vendor App/../Vendor App/Setup.log", "drive_c/Program Files/Vendor App/Setup.log",
       u"C:\\Program Files\\Vendor App\\Setup.log", true},
      {u"C:\\..\\..\\Program Files", "drive_c/Program Files", u"C:\\Program Files", true},
      {u"C:\\Program Files\\Vendor App.\\", "drive_c/Program Files/Vendor App", u"C:\\Program Files\\Vendor App", true},
      {u"C:\\", "drive_c", u"C:\\", true},
      {u"C:\\Missing\\new.txt", "drive_c/Missing/new.txt", u"C:\\Missing\\new.txt", false},
      {u"\\\\?\\C:\\Program Files\\Vendor App", "drive_c/Program Files/Vendor App", u"C:\\Program Files\\Vendor App", true},
      {u"\\\\fileserver\\backups\\daily", "unc/FileServer/Backups/Daily", u"\\\\FileServer\\Backups\\daily", true},
      {u"\\\\?\\UNC\\FileServer\\Backups\\Daily\\x", "unc/FileServer/Backups/Daily/x",
       u"\\\\FileServer\\Backups\\Daily\\x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    MappedPath m = MapPath(c.path);
    // Stops the test at the first row that fails to map, before its other fields are compared.
    ASSERT_EQ(m.error, 0u);
    EXPECT_EQ(m.host, root() + "/" + c.host);
    EXPECT_EQ(ToUtf8(m.windows), ToUtf8(c.windows));
    EXPECT_EQ(m.exists, c.exists);
  }
}

TEST_F(PathsTest, RefusesWhatWindowsRefuses) {
  // The share must exist so that the NoShare row gets past the server lookup and fails on the
  // share instead.
  std::filesystem::create_directories(root() + "/unc/FileServer/Backups");
  // The codes tell how far the lookup got: an unknown server, or a server named without a share,
  // is ERROR_BAD_NETPATH, and a known server with an unknown share is ERROR_BAD_NET_NAME. A `..`
  // behind the `\\?\` prefix is refused as a name, though a plain path has it folded away.
  struct Case {
    std::u16string path;
    DWORD error;
  } cases[] = {
      {u"C:\\a<b", ERROR_INVALID_NAME},
      {u"C:\\a\\b|c", ERROR_INVALID_NAME},
      {u"C:\\what?", ERROR_INVALID_NAME},
      {u"\\\\?\\C:\\a\\..\\b", ERROR_INVALID_NAME},
      {u"Q:\\anything", ERROR_PATH_NOT_FOUND},
      {u"\\\\.\\PhysicalDrive0", ERROR_PATH_NOT_FOUND},
      {u"\\\\NoServer\\share", ERROR_BAD_NETPATH},
      {u"\\\\FileServer\\NoShare\\x", ERROR_BAD_NET_NAME},
      {u"\\\\FileServer", ERROR_BAD_NETPATH},
      {u"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(MapPath(c.path).error, c.error);
  }
}

TEST_F(PathsTest, ZDriveIsTheHostRootAndRelativePathsFollowTheCurrentDirectory) {
  std::string dir = root() + "/drive_c";
  // The host root goes in with its forward slashes, so this path mixes both separators.
  MappedPath z = MapPath(u"Z:" + ToUtf16(root()) + u"\\drive_c");
  EXPECT_EQ(z.host, dir);
  EXPECT_TRUE(z.exists);

  // The checks up to the restoring call are EXPECTs, which carry on after a failure, so the saved
  // directory is put back even then.
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  EXPECT_EQ(ToUtf8(CurrentDirectory()), "C:\\");
  MappedPath rel = MapPath(u"Program Files\\x");
  EXPECT_EQ(rel.host, dir + "/Program Files/x");
  EXPECT_TRUE(rel.parent_exists);
  EXPECT_FALSE(rel.exists);
  // A path with a leading backslash and no drive takes the drive of the current directory, here
  // C:.
  EXPECT_EQ(MapPath(u"\\Windows").host, dir + "/Windows");
  // Without a backslash after the colon the path is relative to the current directory on C:, which
  // is the drive's root here.
  EXPECT_EQ(MapPath(u"C:ProgramData").host, dir + "/ProgramData");
  std::filesystem::current_path(saved);
}

TEST_F(PathsTest, HostPathsGetTheirWindowsForm) {
  std::filesystem::create_directories(root() + "/media");
  // Registered in lower case; the checks below expect the letter reported as `D`, and the lookup
  // of `d:\a` to work.
  AddDriveForTesting(u'd', DriveKind::Removable, root() + "/media");
  EXPECT_EQ(ToUtf8(HostToWindowsPath(root() + "/drive_c/Windows")), "C:\\Windows");
  // Nothing creates `a`: the translation goes by the folder behind the drive and needs no existing
  // file.
  EXPECT_EQ(ToUtf8(HostToWindowsPath(root() + "/media/a")), "D:\\a");
  EXPECT_EQ(ToUtf8(HostToWindowsPath(root() + "/unc/srv/share/f")), "\\\\srv\\share\\f");
  EXPECT_EQ(ToUtf8(HostToWindowsPath("/usr/bin/env")), "Z:\\usr\\bin\\env");
  std::vector<Drive> drives = Drives();
  // Must hold before drives[2] is read; the added drive is expected last.
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[2].letter, u'D');
  EXPECT_EQ(drives[2].kind, DriveKind::Removable);
  EXPECT_EQ(MapPath(u"d:\\a").host, root() + "/media/a");
}

TEST_F(PathsTest, SpecialFoldersExistAtFixedPlaces) {
  struct Case {
    SpecialFolder folder;
    std::string path;
  } cases[] = {
      {SpecialFolder::Windows, "C:\\Windows"},
      {SpecialFolder::System, "C:\\Windows\\system32"},
      {SpecialFolder::ProgramFiles, "C:\\Program Files (x86)"},
      {SpecialFolder::ProgramFilesNative, "C:\\Program Files"},
      {SpecialFolder::ProgramData, "C:\\ProgramData"},
      {SpecialFolder::AppData, "C:\\Users\\User\\AppData\\Roaming"},
      {SpecialFolder::Temp, "C:\\Users\\User\\AppData\\Local\\Temp"},
      {SpecialFolder::CommonPrograms, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::u16string path = SpecialFolderPath(c.folder);
    EXPECT_EQ(ToUtf8(path), c.path);
    MappedPath m = MapPath(path);
    EXPECT_TRUE(m.exists);
    struct stat st;
    // Asks the host itself, so the folder's existence does not rest on MapPath's own flag.
    EXPECT_EQ(::stat(m.host.c_str(), &st), 0);
  }
}

TEST_F(PathsTest, TempPathEndsInABackslash) {
  std::u16string expected = SpecialFolderPath(SpecialFolder::Temp) + u"\\";
  char16_t buffer[MAX_PATH + 1];
  // The count returned leaves out the terminating null, so it serves as the string's length below.
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  EXPECT_EQ(std::u16string(buffer, n), expected);
  // Too small a buffer gets nothing and learns the size needed.
  buffer[0] = u'x';
  // The buffer is one short, with no room for the null. The folder with its backslash has 33
  // characters, so a size of 33 is refused and the answer is 34.
  EXPECT_EQ(GetTempPathW(static_cast<DWORD>(expected.size()), buffer), expected.size() + 1);
  EXPECT_EQ(buffer[0], u'x');
}

TEST_F(PathsTest, TempFileNamesAreMadeOncePerCall) {
  char16_t folder[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, folder);
  char16_t first[MAX_PATH];
  char16_t second[MAX_PATH];
  // The number 0 asks the function to pick a number itself and create the file, which is why two
  // like calls must differ.
  UINT a = GetTempFileNameW(folder, u"msiXYZ", 0, first);
  UINT b = GetTempFileNameW(folder, u"msiXYZ", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  std::u16string name(first);
  // The folder, three characters of the prefix, four hex digits, ".tmp".
  EXPECT_EQ(name.size(), std::u16string(folder).size() + 3 + 4 + 4);
  EXPECT_EQ(name.substr(0, std::u16string(folder).size() + 3), std::u16string(folder) + u"msi");
  EXPECT_EQ(name.substr(name.size() - 4), u".tmp");
  // Both files exist, empty.
  for (const char16_t* made : {first, second}) {
    MappedPath m = MapPath(made);
    EXPECT_TRUE(m.exists);
    EXPECT_EQ(std::filesystem::file_size(m.host), 0u);
  }

  // A given number names its file and makes nothing.
  char16_t given[MAX_PATH];
  // The two-letter prefix is used without padding, and the given number comes back as the result.
  EXPECT_EQ(GetTempFileNameW(folder, u"ab", 0x12AB, given), 0x12ABu);
  EXPECT_EQ(std::u16string(given), std::u16string(folder) + u"ab12AB.tmp");
  EXPECT_FALSE(MapPath(given).exists);

  // A folder that is not there.
  char16_t none[MAX_PATH];
  EXPECT_EQ(GetTempFileNameW(u"C:\\no such folder", u"msi", 0, none), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

}  // namespace
}  // namespace platform
