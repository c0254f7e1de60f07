/*
 * Runs the Win32 file calls against a host directory tree and checks results, byte counts and last
 * errors. Tests place files on the host side under root()/drive_c and reach them through C: paths,
 * so path mapping is exercised along with the calls. The last error is overwritten by later calls,
 * so it is read directly after the call under test. Injected faults have to be lifted before other
 * calls rely on normal behavior. The final test covers how the program's own path is reported.
 */
#include "platform/win32/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/paths.h"

namespace platform {
namespace {

class FileTest : public testing::PlatformTest {
 protected:
  // The defaults open an existing file for reading, so a test names only what it varies. The
  // caller closes the returned handle.
  HANDLE Open(const std::u16string& path, DWORD disposition = OPEN_EXISTING, DWORD access = GENERIC_READ,
              DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
  }
};

TEST_F(FileTest, OpensReadsAndSizesAFile) {
  WriteHostFile(root() + "/drive_c/ProgramData/Logs/install.log", "hello, world");
  // The case differs from the host names on purpose: the lookup has to ignore case.
  HANDLE h = Open(u"C:\\programdata\\LOGS\\Install.log");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[64];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buf, 5, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "hello");
  // Asks for 64 bytes with 7 left, so a short count must come with success.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), ", world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 0u) << "end of file reads zero bytes and succeeds";
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 12);
  // Starts nonzero so that the check proves the high part was written.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 12u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(CloseHandle(h));
  // The second close must fail, which shows that the first one removed the handle from the table.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(h, buf, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Dir exists and NoDir does not, so the same missing file name yields a different code in each.
// Disposition 0 lies below CREATE_NEW and is refused as a parameter.
TEST_F(FileTest, OpenFailuresCarryWindowsCodes) {
  std::filesystem::create_directories(root() + "/drive_c/Dir");
  struct Case {
    std::u16string path;
    DWORD disposition;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {u"C:\\Dir\\missing.txt", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
      {u"C:\\NoDir\\missing.txt", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\NoDir\\new.txt", CREATE_NEW, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\Dir", OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {u"C:\\Dir\\bad|name", OPEN_EXISTING, 0, ERROR_INVALID_NAME},
      {u"Q:\\x", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\Dir\\x", 0, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    // Reset so that a code left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(Open(c.path, c.disposition, GENERIC_READ, c.flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE dir = Open(u"C:\\Dir", OPEN_EXISTING, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE) << "directories open with backup semantics";
  char b;
  DWORD got;
  // The handle has the read right, so the refusal comes from its being a directory.
  EXPECT_FALSE(ReadFile(dir, &b, 1, &got, nullptr));
  CloseHandle(dir);
}

// The steps depend on each other: the file made by the first CREATE_NEW makes the second one fail
// and lets OPEN_ALWAYS report an existing file.
TEST_F(FileTest, DispositionsCreateAndReportExistingFiles) {
  std::u16string path = u"C:\\ProgramData\\new.bin";
  HANDLE h = Open(path, CREATE_NEW, GENERIC_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(root() + "/drive_c/ProgramData/new.bin"));
  EXPECT_EQ(Open(path, CREATE_NEW, GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Succeeds, yet leaves a nonzero last error, so callers must judge success by the handle.
  h = Open(path, OPEN_ALWAYS, GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
}

TEST_F(FileTest, InjectedFaultsReachTheCaller) {
  WriteHostFile(root() + "/drive_c/f.txt", "0123456789");
  {
    // The braces end the fault's lifetime, so the open after them succeeds.
    ScopedFault f("CreateFileW", ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Open(u"C:\\f.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  HANDLE h = Open(u"C:\\f.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Allows 4 bytes in total: the first read takes 3, the second gets the remaining 1 and the third
  // fails.
  InjectByteFaultForTesting("ReadFile", ERROR_IO_DEVICE, 4);
  char buf[16];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buf, 3, &got, nullptr));
  EXPECT_EQ(got, 3u);
  ASSERT_TRUE(ReadFile(h, buf, 10, &got, nullptr));
  EXPECT_EQ(got, 1u) << "the read that crosses the limit is shortened";
  EXPECT_FALSE(ReadFile(h, buf, 10, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  // The count was 1 after the previous read, so 0 shows that the failing call cleared it.
  EXPECT_EQ(got, 0u);
  ClearFaultsForTesting();
  CloseHandle(h);
}

TEST_F(FileTest, ModuleFileNameIsTheProgramInWindowsForm) {
  WCHAR buf[1024];
  DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  ASSERT_GT(n, 3u);
  std::u16string path(buf, n);
  EXPECT_EQ(path.substr(0, 3), u"Z:\\");
  // Mapping the reported path back must find the program, so the conversion holds in both
  // directions.
  EXPECT_TRUE(MapPath(path).exists);

  SetProgramPathForTesting(root() + "/drive_c/Program Files (x86)/App/App.exe");
  n = GetModuleFileNameW(nullptr, buf, 1024);
  EXPECT_EQ(ToUtf8(std::u16string(buf, n)), "C:\\Program Files (x86)\\App\\App.exe");
  WCHAR small[8];
  // Eight units hold 7 characters and the terminator. The return value equals the buffer size,
  // which is how truncation shows besides the last error.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), u"C:\\Prog") << "truncated and terminated";
  SetProgramPathForTesting("");
}

}  // namespace
}  // namespace platform
