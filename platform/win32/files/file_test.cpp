#include "platform/win32/files/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/probe_process.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

class FileTest : public testing::PlatformTest {
 protected:
  // Shares reading and nothing else, so while one of these handles is open a second open that
  // wants to write is refused. Tests that need another share mode call CreateFileW themselves. A
  // failed open returns INVALID_HANDLE_VALUE with the last error still in place for the caller to
  // check.
  HANDLE Open(const std::u16string& path, DWORD disposition = OPEN_EXISTING, DWORD access = GENERIC_READ,
              DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
  }
};

TEST_F(FileTest, OpensReadsAndSizesAFile) {
  WriteHostFile(root() + "/drive_c/ProgramData/Logs/install.log", "hello, world");
  // The spelling differs in case from the host file in three components, so this open succeeds
  // only if lookup ignores case even on a case-sensitive host.
  HANDLE h = Open(u"C:\\programdata\\LOGS\\Install.log");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[64];
  DWORD got = 0;
  // The file holds 12 bytes: this read takes 5, the next asks for 64 and gets the remaining 7, and
  // the third starts at the end and gets 0.
  ASSERT_TRUE(ReadFile(h, buf, 5, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "hello");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), ", world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 0u) << "end of file reads zero bytes and succeeds";
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 12);
  // Starts at a nonzero value so that the later check proves the call stored the high half instead
  // of leaving it untouched.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 12u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(CloseHandle(h));
  // Nothing is opened between the two closes, so the value cannot have passed to a new handle, and
  // the second close has to fail.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(h, buf, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, OpenFailuresCarryWindowsCodes) {
  std::filesystem::create_directories(root() + "/drive_c/Dir");
  // The table separates a missing last component (file not found) from a missing parent directory
  // or drive (path not found), and the latter holds for CREATE_NEW as well. A disposition of 0
  // lies below CREATE_NEW, the lowest valid one, and is refused as a parameter.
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
    // Clears the slot so that a code left by the previous row cannot pass for this row's result.
    SetLastError(0);
    EXPECT_EQ(Open(c.path, c.disposition, GENERIC_READ, c.flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE dir = Open(u"C:\\Dir", OPEN_EXISTING, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE) << "directories open with backup semantics";
  char b;
  DWORD got;
  // Backup semantics gives a handle to the directory, but its contents still cannot be read as a
  // byte stream.
  EXPECT_FALSE(ReadFile(dir, &b, 1, &got, nullptr));
  CloseHandle(dir);
}

TEST_F(FileTest, DispositionsCreateAndReportExistingFiles) {
  std::u16string path = u"C:\\ProgramData\\new.bin";
  HANDLE h = Open(path, CREATE_NEW, GENERIC_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A successful create must also reset the last error, because callers tell "created" from
  // "already there" by it, as the OPEN_ALWAYS case below does.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(root() + "/drive_c/ProgramData/new.bin"));
  EXPECT_EQ(Open(path, CREATE_NEW, GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  h = Open(path, OPEN_ALWAYS, GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The open succeeded and still reports a code; it says the file was found, not made, and must be
  // read before CloseHandle.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
}

TEST_F(FileTest, InjectedFaultsReachTheCaller) {
  WriteHostFile(root() + "/drive_c/f.txt", "0123456789");
  {
    // The fault lasts as long as this block, which is why the same open succeeds right after it.
    ScopedFault f("CreateFileW", ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Open(u"C:\\f.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  HANDLE h = Open(u"C:\\f.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Sets a budget of 4 bytes across reads, not a count of calls. The first read uses 3, the next
  // asks for 10 and gets the 1 that is left, and the one after that fails with nothing read.
  InjectByteFaultForTesting("ReadFile", ERROR_IO_DEVICE, 4);
  char buf[16];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buf, 3, &got, nullptr));
  EXPECT_EQ(got, 3u);
  ASSERT_TRUE(ReadFile(h, buf, 10, &got, nullptr));
  EXPECT_EQ(got, 1u) << "the read that crosses the limit is shortened";
  EXPECT_FALSE(ReadFile(h, buf, 10, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  EXPECT_EQ(got, 0u);
  // This fault is not tied to a scope, so it has to be cleared by hand or it would stay armed for
  // later reads.
  ClearFaultsForTesting();
  CloseHandle(h);
}

TEST_F(FileTest, ShareModesAreEnforcedBetweenHandles) {
  WriteHostFile(root() + "/drive_c/s.txt", "shared");
  const DWORD RW = GENERIC_READ | GENERIC_WRITE;
  const DWORD ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Sharing is checked in both directions: the second open's access must be allowed by the first
  // handle's share mode, and the first handle's access by the second's share mode. In the second
  // row the newcomer shares everything but wants to write, which the first does not share; in the
  // third the newcomer itself refuses the writer already there.
  struct Case {
    const char* what;
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  } cases[] = {
      {"two readers sharing reading", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {"a writer after a reader that shares only reading", GENERIC_READ, FILE_SHARE_READ, RW, ALL, false},
      {"a reader that will not share with an open writer", RW, ALL, GENERIC_READ, FILE_SHARE_READ, false},
      {"a reader after an exclusive open", GENERIC_READ, 0, GENERIC_READ, ALL, false},
      {"attribute-only opens never conflict", GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},
      {"a deleter needs delete sharing", GENERIC_READ, FILE_SHARE_READ, DELETE, ALL, false},
      {"full sharing on both sides", RW, ALL, RW, ALL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE a = CreateFileW(u"C:\\s.txt", c.first_access, c.first_share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // Uses another spelling of the same name, so a conflict is found only if share modes are
    // tracked by file and not by path text.
    HANDLE b = CreateFileW(u"C:\\S.TXT", c.second_access, c.second_share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second_opens);
    if (b == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(b);
    }
    // Must happen before the next row, since a handle left open with share mode 0 would refuse
    // that row's first open.
    CloseHandle(a);
  }
  // Closing the conflicting handle frees the file again.
  HANDLE a = CreateFileW(u"C:\\s.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  CloseHandle(a);
  HANDLE b = CreateFileW(u"C:\\s.txt", RW, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  CloseHandle(b);
}

TEST_F(FileTest, ReadOnlyFilesRefuseWriters) {
  // The read-only attribute takes effect for later opens; the handle that creates the file keeps
  // the write access it asked for.
  HANDLE h = CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the creating handle may write";
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(h, "x", 1, &put, nullptr));
  CloseHandle(h);
  // These three dispositions all meet the existing file. The creating handle is closed by now, so
  // the refusal comes from the attribute, and the code is access denied, not a sharing violation.
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    SCOPED_TRACE(disposition);
    EXPECT_EQ(CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  h = Open(u"C:\\ro.txt");
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "reading stays allowed";
  CloseHandle(h);
}

TEST_F(FileTest, PositionsEndAndFlush) {
  HANDLE h = Open(u"C:\\p.bin", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put = 0, got = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &put, nullptr));
  LARGE_INTEGER move, now;
  // Three back from the end of a 10-byte file is position 7, so a read of 8 returns the last 3
  // bytes and leaves the position at 10.
  move.QuadPart = -3;
  ASSERT_TRUE(SetFilePointerEx(h, move, &now, FILE_END));
  EXPECT_EQ(now.QuadPart, 7);
  char buf[8];
  ASSERT_TRUE(ReadFile(h, buf, 8, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "789");
  // From position 10 this would land at -10, which is refused as a negative seek.
  move.QuadPart = -20;
  EXPECT_FALSE(SetFilePointerEx(h, move, &now, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  move.QuadPart = 0;
  EXPECT_FALSE(SetFilePointerEx(h, move, &now, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A position past 4 GiB comes back in two halves; its low half may look
  // like INVALID_SET_FILE_POINTER, told apart by a last error of 0.
  LONG high = 1;
  // High half 1 and low half 0xFFFFFFFF make position 0x1FFFFFFFF. The return value equals the
  // failure marker although the move worked, so the last error must be exactly 0 here.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  // The end of file moves to the current position, so this cuts the file from 10 bytes to 4; the
  // second call, at position 100, makes it grow.
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 4);
  EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
  ASSERT_TRUE(SetEndOfFile(h)) << "extending works too";
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 100);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);

  // Reopened with read access alone: both changing the size and flushing need a handle with write
  // access.
  h = Open(u"C:\\p.bin");
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  {
    // The fault is registered under the Ex name but the older call is made, which shows that
    // SetFilePointer also meets faults set for SetFilePointerEx.
    ScopedFault f("SetFilePointerEx", ERROR_IO_DEVICE);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  }
  CloseHandle(h);
}

// A write the host cuts short (here at the process's file size limit) tells
// what reached the file and fails with the host's error for the rest.
TEST_F(FileTest, AWriteTheHostCutsShortCountsWhatItWrote) {
  HANDLE h = Open(u"C:\\short.bin", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the size limit raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the host write returns an error instead.
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit limit = old_limit;
  // Lowers the soft limit and keeps the hard one, so the old value can be put back without
  // privileges.
  limit.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  DWORD put = 99;
  const BOOL ok = WriteFile(h, "0123456789", 10, &put, nullptr);
  // The results are kept in locals and the limit is lifted before any check, because it applies to
  // the whole process and would also cut short other files it writes.
  const DWORD error = GetLastError();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(put, 4u);
  // The first write left "0123" and position 4, so these two bytes follow on and the file ends as
  // "012345".
  ASSERT_TRUE(WriteFile(h, "45", 2, &put, nullptr)) << "the position is after what was written";
  EXPECT_EQ(put, 2u);
  CloseHandle(h);
  EXPECT_EQ(testing::ReadHostFile(root() + "/drive_c/short.bin"), "012345");
}

TEST_F(FileTest, RangeLocksAreMandatoryForOtherHandles) {
  WriteHostFile(root() + "/drive_c/l.bin", std::string(100, 'x'));
  const DWORD ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE a = CreateFileW(u"C:\\l.bin", GENERIC_READ | GENERIC_WRITE, ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE b = CreateFileW(u"C:\\l.bin", GENERIC_READ | GENERIC_WRITE, ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  // The lock's start travels in the OVERLAPPED and its length in the call: offset 10 and length 10
  // cover bytes 10 to 19.
  OVERLAPPED at{};
  at.Offset = 10;
  ASSERT_TRUE(LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 10, 0, &at));
  char buf[10];
  DWORD n = 0;
  // Bytes 15 and 16 lie inside the range held through the other handle, so both the read and the
  // write are refused.
  SetFilePointer(b, 15, nullptr, FILE_BEGIN);
  EXPECT_FALSE(ReadFile(b, buf, 2, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(WriteFile(b, buf, 2, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  SetFilePointer(a, 15, nullptr, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(a, buf, 2, &n, nullptr)) << "the holder reads its own range";
  SetFilePointer(b, 0, nullptr, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(b, buf, 10, &n, nullptr)) << "bytes 0 to 9 are free";

  OVERLAPPED inside{};
  inside.Offset = 12;
  // Without the exclusive flag this asks for a shared lock, which an exclusive one still shuts
  // out. Failing at once matters: the holder belongs to this same thread, so a waiting call would
  // never be released.
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &inside));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(UnlockFileEx(a, 0, 5, 0, &at));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED) << "unlocking needs the exact range";
  EXPECT_FALSE(UnlockFileEx(b, 0, 10, 0, &at));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED) << "and the locking handle";
  ASSERT_TRUE(UnlockFileEx(a, 0, 10, 0, &at));

  // Shared locks admit other shared locks and readers but no writer.
  ASSERT_TRUE(LockFileEx(a, LOCKFILE_FAIL_IMMEDIATELY, 0, 10, 0, &at));
  // Now byte 12 is under shared locks from both handles, while bytes 10 to 19 apart from it are
  // covered by the first handle's lock alone.
  ASSERT_TRUE(LockFileEx(b, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &inside));
  SetFilePointer(b, 12, nullptr, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(b, buf, 1, &n, nullptr));
  SetFilePointer(a, 12, nullptr, FILE_BEGIN);
  EXPECT_FALSE(WriteFile(a, "y", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // Byte 15 is under no lock but this handle's own, so the refusal here can only come from the
  // writer's own shared lock; at byte 12 the other handle's lock would explain it too.
  SetFilePointer(a, 15, nullptr, FILE_BEGIN);
  EXPECT_FALSE(WriteFile(a, "y", 1, &n, nullptr)) << "a shared lock keeps out even its holder's writes";
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(LockFileEx(a, 0, 0, 1, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Closing a handle drops its locks.
  CloseHandle(a);
  CloseHandle(b);
  HANDLE c = CreateFileW(u"C:\\l.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Starts at 10 and runs to byte 109, past the end of the 100-byte file, and is granted only if
  // the earlier locks on bytes 10 to 19 are gone.
  EXPECT_TRUE(LockFileEx(c, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &at));
  CloseHandle(c);
}

TEST_F(FileTest, TimesAndInformationByHandle) {
  HANDLE h = Open(u"C:\\t.txt", CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put;
  WriteFile(h, "abc", 3, &put, nullptr);
  // 2001-02-03 04:05:06 UTC and 1999-12-31 00:00:00 UTC as file times.
  const ULONGLONG kWrite = 126256791060000000ULL, kCreate = 125910720000000000ULL;
  // A file time is one 64-bit count split into two 32-bit halves; the cast keeps the low half and
  // the shift brings down the high one. The ticks lambda below joins them again, widening before
  // it shifts.
  FILETIME write{static_cast<DWORD>(kWrite), static_cast<DWORD>(kWrite >> 32)};
  FILETIME create{static_cast<DWORD>(kCreate), static_cast<DWORD>(kCreate >> 32)};
  FILETIME zero{0, 0};
  // Creation and write time are set, while the zero access time means "no change". That time stays
  // at the file's recent creation, hence later than the 2001 write time.
  ASSERT_TRUE(SetFileTime(h, &create, &zero, &write));
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  auto ticks = [](FILETIME t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  EXPECT_EQ(ticks(w), kWrite);
  EXPECT_EQ(ticks(c), kCreate);
  EXPECT_GT(ticks(a), kWrite) << "a zero time is left alone";
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 3u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ticks(info.ftLastWriteTime), kWrite);
  CloseHandle(h);
  // This handle may read attributes but not write them, so setting a time is refused even though
  // the open succeeded.
  h = CreateFileW(u"C:\\t.txt", FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &write));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

// Handles of another process: an object probe under this test's system root.
class FileAcrossProcessesTest : public FileTest {
 protected:
  // The base set-up comes first because root() is used right after it, and the file is in place
  // before the probe starts. Its 100 bytes leave room for the ranges locked below.
  void SetUp() override {
    FileTest::SetUp();
    WriteHostFile(root() + "/drive_c/shared.bin", std::string(100, 'x'));
    other_ = std::make_unique<testing::ProbeProcess>(OBJECT_PROBE_PATH);
  }
  // The probe's open of the test file, access and share mode in hexadecimal.
  std::string OpenThere(const char* name, const char* access, const char* share) {
    // OpenThere("f", "c0000000", "7") sends "open-file f C:\shared.bin c0000000 7 3". The name is
    // the probe's label for the handle, which later commands such as "close f" or "lock f" refer
    // to.
    return other_->Ask(std::string("open-file ") + name + " C:\\shared.bin " + access + " " + share + " 3");
  }
  static HANDLE OpenHere(DWORD access, DWORD share) {
    return CreateFileW(u"C:\\shared.bin", access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // Owned by the fixture, so each test gets a fresh probe; both tests end it early with Kill() to
  // see what a dead process leaves behind.
  std::unique_ptr<testing::ProbeProcess> other_;
};

TEST_F(FileAcrossProcessesTest, ShareModesHoldBetweenProcesses) {
  const DWORD RW = GENERIC_READ | GENERIC_WRITE;
  const DWORD ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The same pairs as in the single-process test, with the first open made by the probe. Its
  // columns are hexadecimal text: 80000000 is GENERIC_READ, c0000000 adds GENERIC_WRITE, and share
  // mode 7 is read, write and delete together (1 + 2 + 4).
  struct Case {
    const char* what;
    const char* there_access;
    const char* there_share;
    DWORD here_access, here_share;
    bool here_opens;
  } cases[] = {
      {"two readers sharing reading", "80000000", "1", GENERIC_READ, FILE_SHARE_READ, true},
      {"a writer after a reader that shares only reading", "80000000", "1", RW, ALL, false},
      {"a reader that will not share with an open writer", "c0000000", "7", GENERIC_READ, FILE_SHARE_READ, false},
      {"a reader after an exclusive open", "80000000", "0", GENERIC_READ, ALL, false},
      {"attribute-only opens never conflict", "80000000", "0", FILE_READ_ATTRIBUTES, 0, true},
      {"a deleter needs delete sharing", "80000000", "1", DELETE, ALL, false},
      {"full sharing on both sides", "c0000000", "7", RW, ALL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(OpenThere("f", c.there_access, c.there_share), "ok 0");
    HANDLE here = OpenHere(c.here_access, c.here_share);
    EXPECT_EQ(here != INVALID_HANDLE_VALUE, c.here_opens);
    if (here == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(here);
    }
    // Frees both the file and the label "f", which the next row uses again.
    ASSERT_EQ(other_->Ask("close f"), "ok 0");
  }

  // The other way round, and deleting against a handle that refuses it.
  HANDLE reader = OpenHere(GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The probe reports errors as decimal numbers; 32 is ERROR_SHARING_VIOLATION. The open handle
  // here shares reading only, so it refuses writing and deletion alike.
  EXPECT_EQ(OpenThere("w", "40000000", "7"), "fail 32");
  EXPECT_EQ(other_->Ask("delete C:\\shared.bin"), "fail 32");
  CloseHandle(reader);
  ASSERT_EQ(OpenThere("r", "80000000", "1"), "ok 0");
  EXPECT_FALSE(DeleteFileW(u"C:\\shared.bin"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  // A process killed with the file open leaves it free.
  other_->Kill();
  // Share mode 0 tolerates no other reader or writer, so this open succeeds only if the killed
  // probe's handle no longer counts.
  HANDLE exclusive = OpenHere(RW, 0);
  EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
  CloseHandle(exclusive);
  EXPECT_TRUE(DeleteFileW(u"C:\\shared.bin"));
}

TEST_F(FileAcrossProcessesTest, RangeLocksHoldBetweenProcessesAndGoWithTheirProcess) {
  const DWORD ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;
  ASSERT_EQ(OpenThere("f", "c0000000", "3"), "ok 0");
  HANDLE here = OpenHere(GENERIC_READ | GENERIC_WRITE, ALL);
  ASSERT_NE(here, INVALID_HANDLE_VALUE);
  char buf[8];
  DWORD n = 0;
  // Both helpers seek first, so a check does not depend on where the one before left the position.
  // They return the result of the transfer itself and leave its last error for the next line.
  auto read_at = [&](LONG offset, DWORD count) {
    SetFilePointer(here, offset, nullptr, FILE_BEGIN);
    return ReadFile(here, buf, count, &n, nullptr);
  };
  auto write_at = [&](LONG offset) {
    SetFilePointer(here, offset, nullptr, FILE_BEGIN);
    return WriteFile(here, "y", 1, &n, nullptr);
  };

  // An exclusive range there refuses reads, writes and locks here.
  ASSERT_EQ(other_->Ask("lock f 10 10 3"), "ok 0");
  EXPECT_FALSE(read_at(15, 2));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // Byte 19 is the last one of the range that starts at 10 with length 10; byte 20, tried below,
  // is the first one free.
  EXPECT_FALSE(write_at(19));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(read_at(0, 8)) << "bytes 0 to 7 are free";
  EXPECT_TRUE(write_at(20)) << "byte 20 is past the range";
  OVERLAPPED inside{};
  inside.Offset = 19;
  EXPECT_FALSE(LockFileEx(here, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &inside));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(other_->Ask("read f 12 2"), "ok 2") << "the holder reads its own range";

  // Unlocked there, the range is free here; a shared lock here admits the
  // other's readers and refuses its writers.
  ASSERT_EQ(other_->Ask("unlock f 10 10"), "ok 0");
  EXPECT_TRUE(read_at(15, 2));
  // The OVERLAPPED still points at byte 19, so this takes a shared lock on that single byte.
  ASSERT_TRUE(LockFileEx(here, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &inside));
  EXPECT_EQ(other_->Ask("read f 19 1"), "ok 1");
  // 33 is ERROR_LOCK_VIOLATION.
  EXPECT_EQ(other_->Ask("write f 19 z"), "fail 33");
  EXPECT_EQ(other_->Ask("lock f 19 1 3"), "fail 33");
  EXPECT_EQ(other_->Ask("lock f 19 1 1"), "ok 0") << "shared locks go together";
  // Both shared locks have to go before the probe can write, since its own would refuse the write
  // just as this one does.
  ASSERT_TRUE(UnlockFileEx(here, 0, 1, 0, &inside));
  EXPECT_EQ(other_->Ask("unlock f 19 1"), "ok 0");
  EXPECT_EQ(other_->Ask("write f 19 z"), "ok 1");

  // A lock that waits here is granted when the holding process is killed.
  ASSERT_EQ(other_->Ask("lock f 0 50 3"), "ok 0");
  // Taken before the thread starts, so the loop below sees the count rise once the waiter is
  // really blocked. Killing the probe earlier could let the lock be granted without any waiting.
  const std::uint64_t before = BlockedCallCountForTesting("LockFileEx");
  BOOL granted = FALSE;
  std::thread waiter([&] {
    OVERLAPPED at{};
    at.Offset = 40;
    // Asks for bytes 40 to 59 while the probe holds 0 to 49, so they overlap in 40 to 49. Without
    // the fail-immediately flag the call waits.
    granted = LockFileEx(here, LOCKFILE_EXCLUSIVE_LOCK, 0, 20, 0, &at);
  });
  while (BlockedCallCountForTesting("LockFileEx") <= before) std::this_thread::yield();
  other_->Kill();
  // The join must come before "granted" is read, because the other thread writes it without a
  // lock.
  waiter.join();
  EXPECT_TRUE(granted);
  EXPECT_TRUE(write_at(45));
  CloseHandle(here);
}

}  // namespace
}  // namespace platform
