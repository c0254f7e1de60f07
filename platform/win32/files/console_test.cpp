// Standard handles, console writes and WriteFile.
#include "platform/win32/files/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/std_capture.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Checks the standard handles, console writes and WriteFile against real descriptors. Tests that
// redirect a standard stream take the handle first, swap what its descriptor refers to, make the
// call, and put the stream back before they check anything. The WriteFile tests go through
// CreateFileW on files of the test's own drive and compare the bytes that reached the host.
class ConsoleTest : public testing::PlatformTest {};

TEST_F(ConsoleTest, StandardHandlesAreMadeOnceAndKept) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, err);
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
  EXPECT_NE(GetStdHandle(STD_INPUT_HANDLE), INVALID_HANDLE_VALUE);

  // Clears the old error, so the code read below must come from the failing call.
  SetLastError(0);
  // The known streams are -10, -11 and -12; -13 is the first value beyond them.
  EXPECT_EQ(GetStdHandle(static_cast<DWORD>(-13)), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  {
    ScopedFault f("GetStdHandle", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  }
  // The injected failure must not disturb the stored handle: once the fault is gone, the same one
  // comes back.
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
}

TEST_F(ConsoleTest, ConsoleWritesReachATerminalAsUtf8) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // These are 8 UTF-16 units, as the emoji takes a surrogate pair, but 12 bytes in UTF-8: 2 for
  // "gr", 2 each for the two accented letters, 1 for the space, 4 for the emoji and 1 for the
  // newline.
  const std::u16string text = u"gr\u00fc\u00df \U0001F600\n";
  BOOL ok;
  DWORD written = 0;
  DWORD error = 0;
  std::string seen;
  {
    testing::StdTerminal terminal(2);
    ASSERT_TRUE(terminal.ok());
    ok = WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // Read at once, before another call can replace it, and checked only after the terminal is
    // gone.
    error = GetLastError();
    seen = terminal.Read();
  }
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(written, text.size()) << "counted in UTF-16 units";
  EXPECT_EQ(seen, "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80\n");
}

TEST_F(ConsoleTest, ConsoleWritesFailWhenRedirectedAndWriteFileTakesOver) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  BOOL console_ok, file_ok;
  // The 99 is a value no call here would report, so finding 0 afterwards proves that the failed
  // write reset the count.
  DWORD console_error, written = 99, file_written = 0;
  std::string seen;
  {
    // Results are only stored while standard output is captured; a failed check in this block
    // would print its message into the captured text.
    testing::StdCapture capture(1);
    console_ok = WriteConsoleW(out, u"lost", 4, &written, nullptr);
    console_error = GetLastError();
    file_ok = WriteFile(out, "whole line\n", 11, &file_written, nullptr);
    seen = capture.Text();
  }
  EXPECT_FALSE(console_ok);
  EXPECT_EQ(console_error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(file_ok);
  EXPECT_EQ(file_written, 11u);
  EXPECT_EQ(seen, "whole line\n");
}

// An open file is a valid handle but no standard stream, and null is no handle at all; both get
// the code for a redirected stream.
TEST_F(ConsoleTest, ConsoleWritesRefuseOtherHandles) {
  std::string path = WriteHostFile(root() + "/drive_c/out.txt", "");
  (void)path;
  HANDLE file = CreateFileW(u"C:\\out.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD n;
  EXPECT_FALSE(WriteConsoleW(file, u"x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteConsoleW(nullptr, u"x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(file);
}

class WriteFileTest : public testing::PlatformTest {
 protected:
  static std::string HostText(const std::string& host) { return platform::testing::ReadHostFile(host); }
};

TEST_F(WriteFileTest, WritesFilesAndRefusesReadOnlyHandles) {
  std::string host = WriteHostFile(root() + "/drive_c/log.txt", "");
  HANDLE w = CreateFileW(u"C:\\log.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "abc", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  // An empty write needs no buffer and succeeds with a count of 0.
  ASSERT_TRUE(WriteFile(w, nullptr, 0, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // The address serves only as a non-null pointer: asking for overlapped output is refused before
  // any data is written, as the file's content shows below.
  EXPECT_FALSE(WriteFile(w, "abc", 3, &n, reinterpret_cast<LPOVERLAPPED>(&n)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(w);
  EXPECT_EQ(HostText(host), "abc");

  HANDLE r = CreateFileW(u"C:\\log.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(r);
  // The same handle gives a different code once closed: it is now unknown, no longer merely
  // read-only.
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WriteFileTest, FaultsFailOrShortenTheWrite) {
  std::string host = WriteHostFile(root() + "/drive_c/f.bin", "");
  HANDLE w = CreateFileW(u"C:\\f.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD n = 7;
  {
    ScopedFault f("WriteFile", ERROR_DISK_FULL);
    EXPECT_FALSE(WriteFile(w, "abc", 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(n, 0u);
  }
  // Leaves room for 4 bytes. The write of 6 succeeds but reports 4, and only the next write fails
  // with the error, so the file ends up as "abcd".
  InjectByteFaultForTesting("WriteFile", ERROR_DISK_FULL, 4);
  EXPECT_TRUE(WriteFile(w, "abcdef", 6, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_FALSE(WriteFile(w, "g", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  ClearFaultsForTesting();
  CloseHandle(w);
  EXPECT_EQ(HostText(host), "abcd");
}

// With its only read end closed, the pipe answers a write with EPIPE and, by default, a SIGPIPE
// that would end the whole test program.
TEST_F(WriteFileTest, ABrokenPipeIsAnErrorNotTheEndOfTheProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  ::fflush(stdout);
  // Kept so that standard output can be restored before the checks. Flushing first keeps text
  // already buffered out of the broken pipe.
  int saved = ::dup(1);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  DWORD n = 0;
  BOOL ok = WriteFile(out, "x", 1, &n, nullptr);
  DWORD error = GetLastError();
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_BROKEN_PIPE);
}

// A named pipe opened by its path is a file handle, yet no regular file:
// its broken pipe is an error as well.
TEST_F(WriteFileTest, ABrokenPipeOpenedByPathIsAnErrorToo) {
  std::filesystem::create_directories(root() + "/drive_c");
  std::string fifo = root() + "/drive_c/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so the open for writing does not wait
  ASSERT_GE(reader, 0);
  HANDLE w = CreateFileW(u"C:\\pipe", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  ::close(reader);
  DWORD n = 0;
  // The reader was needed only to let the open succeed; with it closed, this write has nobody to
  // read it.
  EXPECT_FALSE(WriteFile(w, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(w);
}

}  // namespace
}  // namespace platform
