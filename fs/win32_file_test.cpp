// Tests of the Win32 file classes: chunked transfers, positions, locks and requests.
#include "fs/win32_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/file_time.h"
#include "fs/fs_test_support.h"
#include "fs/ntdll_functions.h"
#include "platform/base/fault.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::FunctionOf;
using fs_testing::Win32CauseOf;
using platform::ScopedFault;

constexpr std::uint32_t kKiB = 1024;

// Base of the fixtures below. Tests get a file from `Make` or `Open`, arm a fault on a named
// system function, run one operation, then look at the count, the error slot or the call count.
// Faults are armed after the file is made, because `Make` itself writes through the class under
// test.
class Win32FileTest : public fs_testing::FsTest {
 protected:
  // Faults, hidden exports and the ntdll binding outlive a test, so they are undone here even when
  // an assertion ended the test early. The exports come back before the binding is reset, so that
  // a later lookup finds the real functions.
  void TearDown() override {
    platform::ClearFaultsForTesting();
    platform::RestoreExportsForTesting();
    ResetNtdllBindingForTesting();
    FsTest::TearDown();
  }

  // With the default `share` of 0 the file cannot be opened a second time while this handle is
  // open. A failed open is recorded but does not stop the test; the invalid handle is still
  // returned.
  static HANDLE Open(const char16_t* path, DWORD access, DWORD disposition, DWORD share = 0) {
    HANDLE h = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
  }
  // A new read/write file holding `bytes`.
  static std::unique_ptr<win32_file> Make(const char16_t* path, const std::vector<char>& bytes = {}) {
    // CREATE_ALWAYS empties an existing file, so a test may use the same path repeatedly. Sharing
    // read and write lets a second handle open the file beside this one.
    auto file = std::make_unique<win32_file>(
        Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE));
    // The write leaves the position behind the data, so it is moved back to 0 for tests that read
    // at once. An error from the write stays in the file's slot; nothing is checked here.
    if (!bytes.empty()) {
      WriteExact(file.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      file->seek(0);
    }
    return file;
  }
  // The period of 26 divides no power of two, so a chunk placed at the wrong offset shows up in a
  // comparison: 512 KiB leaves a remainder of 24 and thus starts on 'y', not 'a'.
  static std::vector<char> Pattern(std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
  }
};

TEST_F(Win32FileTest, ReadingToTheEndGivesWhatThereIsWithoutError) {
  auto file = Make(u"C:\\short.bin", Pattern(10));
  char buffer[64];
  // The odd starting value shows that `read` stores a count itself. The first read asks for 64
  // bytes and gets 10; the second starts at the end and gets 0, which callers must take as the end
  // of the file since no error is set.
  std::uint32_t count = 99;
  file->read(buffer, sizeof buffer, &count);
  EXPECT_EQ(count, 10u);
  EXPECT_FALSE(file->error_pending());
  file->read(buffer, sizeof buffer, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(file->error_pending());
  EXPECT_EQ(file->size(), 10u);
}

TEST_F(Win32FileTest, AReadRefusedForLackOfResourcesIsRetriedInHalvesDownTo4096Bytes) {
  std::vector<char> bytes = Pattern(1024 * kKiB);
  auto file = Make(u"C:\\big.bin", bytes);
  std::vector<char> back(bytes.size());
  std::uint32_t count = 0;
  {
    // Without `persistent` the fault refuses a single call, so the 512 KiB pieces that follow go
    // through and the caller still gets the full count.
    ScopedFault refused("ReadFile", ERROR_NO_SYSTEM_RESOURCES);
    file->read(back.data(), static_cast<std::uint32_t>(back.size()), &count);
  }
  EXPECT_FALSE(file->error_pending());
  EXPECT_EQ(count, bytes.size());
  EXPECT_EQ(back, bytes);
  // The refused call and two of 512 KiB.
  EXPECT_EQ(platform::FaultCallCountForTesting("ReadFile"), 3u);

  // Refused every time: 1 MiB, 512 KiB ... 4 KiB, then the error.
  file->seek(0);
  // The 9 calls expected below are counted from here on, without the 3 of the first part. Going
  // from 1 MiB to 4 KiB takes 8 halvings, which with the first attempt makes 9 refused calls.
  platform::ClearFaultsForTesting();
  ScopedFault always("ReadFile", ERROR_NO_SYSTEM_RESOURCES, {.persistent = true});
  file->read(back.data(), static_cast<std::uint32_t>(back.size()), &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file->error().GetCode(), file_error::kRead);
  EXPECT_STREQ(FunctionOf(file->error()), "ReadFile");
  EXPECT_EQ(Win32CauseOf(file->error()), ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(platform::FaultCallCountForTesting("ReadFile"), 9u);
}

TEST_F(Win32FileTest, AReadThatMeetsALockIsTriedOnceMore) {
  auto file = Make(u"C:\\locked.bin", Pattern(100));
  char buffer[100];
  std::uint32_t count = 0;
  {
    // One refusal is absorbed by the second attempt, so the caller sees a complete read and no
    // trace of the conflict.
    ScopedFault once("ReadFile", ERROR_LOCK_VIOLATION);
    file->read(buffer, sizeof buffer, &count);
  }
  EXPECT_EQ(count, 100u);
  EXPECT_FALSE(file->error_pending());
  file->seek(0);
  // The fault has to persist to reach the caller: the retry meets the lock as well, and `read`
  // then gives up with kLockConflict.
  ScopedFault twice("ReadFile", ERROR_LOCK_VIOLATION, {.persistent = true});
  file->read(buffer, sizeof buffer, &count);
  EXPECT_EQ(file->error().GetCode(), file_error::kLockConflict);
}

TEST_F(Win32FileTest, ANearlyFullMediumTakesWhatItCanAndWriteExactReportsDiskFull) {
  auto file = Make(u"C:\\full.bin");
  std::vector<char> bytes = Pattern(64 * kKiB);
  std::uint32_t count = 0;
  // WriteFile takes 1000 bytes in total and then reports a full disk. This fault has no scope
  // object, so it still holds for the WriteExact below and is cleared by hand.
  platform::InjectByteFaultForTesting("WriteFile", ERROR_DISK_FULL, 1000);
  file->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count);
  EXPECT_EQ(count, 1000u);
  EXPECT_FALSE(file->error_pending());
  // `write` reports the full medium merely as a short count; it is WriteExact that turns 0 of 10
  // bytes into kDiskFull. Callers that use `write` directly must compare the count themselves.
  WriteExact(file.get(), bytes.data(), 10);
  EXPECT_EQ(file->error().GetCode(), file_error::kDiskFull);
  platform::ClearFaultsForTesting();
  EXPECT_EQ(file->size(), 1000u);
}

// Which write failures are probed with smaller writes (a short count, no
// error) and which are errors.
TEST_F(Win32FileTest, OnlyFullMediaBadParametersAndLackOfResourcesAreProbedSmaller) {
  struct Row {
    DWORD win32;
    std::uint32_t code;  // 0: a short count without error
  };
  const Row rows[] = {
      {ERROR_DISK_FULL, 0},
      {ERROR_HANDLE_DISK_FULL, 0},
      {ERROR_INVALID_PARAMETER, 0},
      {ERROR_NO_SYSTEM_RESOURCES, 0},
      {ERROR_ACCESS_DENIED, file_error::kAccessDenied},
      {ERROR_WRITE_PROTECT, file_error::kReadOnly},
      {ERROR_IO_DEVICE, file_error::kWrite},
  };
  std::vector<char> bytes = Pattern(100);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.win32);
    // A new file per row starts with an empty error slot, so one row's error cannot stop the next
    // row's write. It is made before the fault is armed.
    auto file = Make(u"C:\\probe.bin");
    std::uint32_t count = 7;
    {
      // The fault persists, so smaller probes are refused too. That is why the first four rows end
      // with a count of 0 and no error, while the others report the cause at once.
      ScopedFault refused("WriteFile", row.win32, {.persistent = true});
      file->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count);
    }
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file->error().GetCode(), row.code);
    if (row.code != 0) {
      EXPECT_STREQ(FunctionOf(file->error()), "WriteFile");
      EXPECT_EQ(Win32CauseOf(file->error()), row.win32);
    }
  }
}

TEST_F(Win32FileTest, APendingErrorStopsTransfersButNotPositioning) {
  auto file = Make(u"C:\\pending.bin", Pattern(100));
  // The slot is filled by hand so that the calls below can be shown to do nothing: transfers store
  // a count of 0, `control` leaves `done` at 0, and the first error is still there afterwards.
  file->set_error(MakeFileError(0x7E57E44600000001, file_error::kCorrupted));
  char buffer[10];
  std::uint32_t count = 5;
  file->read(buffer, sizeof buffer, &count);
  EXPECT_EQ(count, 0u);
  file->write(buffer, sizeof buffer, &count);
  EXPECT_EQ(count, 0u);
  file->set_end(3);
  file->flush();
  gsec_request gsec{request::kGSEC};
  file->control(&gsec);
  EXPECT_EQ(gsec.done, 0);
  EXPECT_EQ(file->error().GetCode(), file_error::kCorrupted);
  EXPECT_EQ(file->seek(40), 40u);
  // `tell` moves by a distance from the current position and returns the result, here 40 + 2; a
  // distance of 0 just asks for the position.
  EXPECT_EQ(file->tell(2), 42u);
  EXPECT_EQ(file->error().GetCode(), file_error::kCorrupted);
  file->TakeError();
  // Still 100 bytes, so neither `set_end(3)` nor the write took effect while the error was
  // pending.
  EXPECT_EQ(file->size(), 100u);
}

TEST_F(Win32FileTest, PositionsEndsAndSeekFailures) {
  auto file = Make(u"C:\\pos.bin", Pattern(100));
  EXPECT_EQ(file->seek_end(0), 100u);
  EXPECT_EQ(file->seek_end(-10), 90u);
  // Counted from the 90 that `seek_end(-10)` left: 90 - 80 = 10.
  EXPECT_EQ(file->tell(-80), 10u);
  EXPECT_EQ(file->tell(0), 10u);
  // The value is 20 GiB with all low 32 bits clear, so losing the high half of the position would
  // give 0.
  EXPECT_EQ(file->seek(std::int64_t{5} << 32), std::uint64_t{5} << 32);  // beyond 4 GiB, no data moved
  file->set_end(40);
  EXPECT_FALSE(file->error_pending());
  // `set_end` also moves the position to the new end; code that goes on reading or writing
  // afterwards must seek first if it needs the old place.
  EXPECT_EQ(file->tell(0), 40u);
  EXPECT_EQ(file->size(), 40u);
  file->set_end(200);
  EXPECT_EQ(file->size(), 200u);

  // A failed seek returns 0, which is also a valid position. The error slot is what tells the two
  // apart.
  EXPECT_EQ(file->seek(-1), 0u);
  EXPECT_EQ(file->error().GetCode(), file_error::kSeek);
  EXPECT_STREQ(FunctionOf(file->error()), "SetFilePointer");
  EXPECT_EQ(Win32CauseOf(file->error()), ERROR_NEGATIVE_SEEK);
  // A seek failure replaces what was pending; success leaves it.
  file->set_error(MakeFileError(0x7E57E44600000002, file_error::kCorrupted));
  file->seek(-5);
  EXPECT_EQ(file->error().GetCode(), file_error::kSeek);
  file->seek(3);
  EXPECT_EQ(file->error().GetCode(), file_error::kSeek);
}

TEST_F(Win32FileTest, LocksConflictBetweenHandlesAndUnlockNeedsTheRange) {
  auto first = Make(u"C:\\lock.bin", Pattern(100));
  win32_file second(Open(u"C:\\lock.bin", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                         FILE_SHARE_READ | FILE_SHARE_WRITE));
  // Locks bytes 10 to 29. `wait` is false throughout this test because one thread uses both
  // handles: waiting for a lock held by the other handle would never end.
  first->lock_exclusive(10, 20, false);
  ASSERT_FALSE(first->error_pending());
  // Bytes 25 to 34 overlap the exclusive range in 25 to 29, so even a shared lock is refused.
  second.lock_shared(25, 10, false);
  EXPECT_EQ(second.error().GetCode(), file_error::kLockConflict);
  EXPECT_STREQ(FunctionOf(second.error()), "LockFileEx");
  second.TakeError();
  second.lock_shared(30, 10, false);  // just past the range
  EXPECT_FALSE(second.error_pending());
  // Part of a locked range cannot be released: offset and length must match the lock, so (10, 5)
  // fails and (10, 20) succeeds. The failure has the same code as a refused lock; the function
  // name tells them apart.
  first->unlock(10, 5);
  EXPECT_EQ(first->error().GetCode(), file_error::kLockConflict);
  EXPECT_STREQ(FunctionOf(first->error()), "UnlockFileEx");
  first->TakeError();
  first->unlock(10, 20);
  EXPECT_FALSE(first->error_pending());
  second.lock_exclusive(0, 5, false);
  EXPECT_FALSE(second.error_pending());
}

TEST_F(Win32FileTest, TimesAreSetInMillisecondsAndZeroLeavesATimeAlone) {
  auto file = Make(u"C:\\times.bin", Pattern(1));
  FILETIME before_write, before_access;
  ASSERT_TRUE(GetFileTime(file->handle(), nullptr, &before_access, &before_write));
  // All three times stay 0 in this record, so the request succeeds without changing the write or
  // access time read before it.
  sftm_request none{request::kSFTM};
  file->control(&none);
  EXPECT_FALSE(file->error_pending());
  FILETIME write, access, creation;
  ASSERT_TRUE(GetFileTime(file->handle(), &creation, &access, &write));
  EXPECT_EQ(FileTimeToMilliseconds(write), FileTimeToMilliseconds(before_write));
  EXPECT_EQ(FileTimeToMilliseconds(access), FileTimeToMilliseconds(before_access));

  // Three different values, because the orders differ: the record has write, creation, access,
  // while GetFileTime gives creation, access, write. A mix-up would show in the comparisons.
  const std::int64_t kWrite = 1300000000000, kCreation = 1200000000000, kAccess = 1400000000000;
  sftm_request all{request::kSFTM, 0, kWrite, kCreation, kAccess};
  file->control(&all);
  EXPECT_FALSE(file->error_pending());
  ASSERT_TRUE(GetFileTime(file->handle(), &creation, &access, &write));
  EXPECT_EQ(FileTimeToMilliseconds(write), kWrite);
  EXPECT_EQ(FileTimeToMilliseconds(creation), kCreation);
  EXPECT_EQ(FileTimeToMilliseconds(access), kAccess);

  ScopedFault refused("SetFileTime", ERROR_ACCESS_DENIED);
  file->control(&all);
  EXPECT_EQ(file->error().GetCode(), file_error::kAccessDenied);
  EXPECT_STREQ(FunctionOf(file->error()), "SetFileTime");
}

// A sparse file with a known layout: data in [0, 64K), [1M, 1M+64K) and
// [3M, 3M+4K), holes between.
class SparseFileTest : public Win32FileTest {
 protected:
  static constexpr std::uint64_t kM = 1024 * 1024;
  void SetUp() override {
    Win32FileTest::SetUp();
    file_ = Make(u"C:\\sparse.bin");
    // The file must be sparse before the data is written; the gaps that the seeks below skip are
    // then left as holes instead of being allocated.
    sdat_request sparse{request::kSDAT, 0, 0, 0};  // sparse, an empty zero range
    file_->control(&sparse);
    ASSERT_FALSE(file_->error_pending());
    WriteAt(0, 64 * kKiB);
    WriteAt(kM, 64 * kKiB);
    WriteAt(3 * kM, 4 * kKiB);
    // One check covers the three writes, since a pending error stops later transfers and stays in
    // the slot. A fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(file_->error_pending());
  }
  void WriteAt(std::uint64_t offset, std::uint32_t length) {
    std::vector<char> bytes = Pattern(length);
    file_->seek(static_cast<std::int64_t>(offset));
    WriteExact(file_.get(), bytes.data(), length);
  }
  // Returns the ranges as (offset, length) pairs and frees the block. A failed query gives an
  // empty result just like a window without data, so tests that expect nothing must also look at
  // the error slot.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Ranges(std::uint64_t offset, std::uint64_t length) {
    alcm_request query{request::kALCM, 0, offset, length, nullptr};
    file_->control(&query);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    if (query.ranges == nullptr) return out;
    for (std::uint32_t i = 0; i < query.ranges->count; ++i) {
      out.emplace_back(query.ranges->ranges[i].offset, query.ranges->ranges[i].length);
    }
    LocalFree(query.ranges);
    return out;
  }
  std::unique_ptr<win32_file> file_;
};

TEST_F(SparseFileTest, AllocatedRangesAreTheDataBetweenTheHoles) {
  using Ranges_t = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // The second query below covers 32 KiB up to 1 MiB + 32 KiB: the first range loses its first
  // half and the second its last half, and both come back with 32 KiB.
  EXPECT_EQ(Ranges(0, file_->size()), (Ranges_t{{0, 64 * kKiB}, {kM, 64 * kKiB}, {3 * kM, 4 * kKiB}}));
  // A window that cuts the ranges.
  EXPECT_EQ(Ranges(32 * kKiB, kM), (Ranges_t{{32 * kKiB, 32 * kKiB}, {kM, 32 * kKiB}}));
  // The window from 128 KiB to 640 KiB lies wholly in the first hole. That yields no ranges and,
  // as checked next, no error.
  EXPECT_EQ(Ranges(128 * kKiB, 512 * kKiB), Ranges_t{});
  EXPECT_FALSE(file_->error_pending());
}

TEST_F(SparseFileTest, ZeroDataMakesAHoleAndKeepsTheRest) {
  // Covers exactly the second data range, which therefore disappears from the list, while the file
  // keeps its size and the other two ranges.
  sdat_request zero{request::kSDAT, 0, kM, 64 * kKiB};
  file_->control(&zero);
  ASSERT_FALSE(file_->error_pending());
  using Ranges_t = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(Ranges(0, file_->size()), (Ranges_t{{0, 64 * kKiB}, {3 * kM, 4 * kKiB}}));
  EXPECT_EQ(file_->size(), 3 * kM + 4 * kKiB);
  // Filled with 'x' so that the zeros compared below must have come from the read and not from a
  // fresh buffer.
  std::vector<char> back(64 * kKiB, 'x');
  file_->seek(static_cast<std::int64_t>(kM));
  file_->read_exact(back.data(), static_cast<std::uint32_t>(back.size()));
  EXPECT_EQ(back, std::vector<char>(64 * kKiB, 0));
  file_->seek(0);
  file_->read_exact(back.data(), static_cast<std::uint32_t>(back.size()));
  EXPECT_EQ(back, Pattern(64 * kKiB));
}

TEST_F(SparseFileTest, SectorsOfDataLieOnTheDiskAndHolesDoNot) {
  // The request has no offset field: it asks about the handle's current position, so a seek comes
  // before each query here.
  file_->seek(0);
  gsec_request data{request::kGSEC};
  file_->control(&data);
  ASSERT_FALSE(file_->error_pending());
  EXPECT_EQ(data.done, 1);
  EXPECT_NE(data.sector, ~std::uint64_t{0});
  EXPECT_GE(data.run, 1u);
  // The data range is 64 KiB, and 65536 / 512 = 128; the run must not reach into the hole behind
  // it.
  EXPECT_LE(data.run, 128u);  // 64 KiB of 512-byte sectors at most

  file_->seek(static_cast<std::int64_t>(kM - 4 * kKiB + 512));  // a sector inside the hole's last cluster
  gsec_request hole{request::kGSEC};
  file_->control(&hole);
  ASSERT_FALSE(file_->error_pending());
  EXPECT_EQ(hole.sector, ~std::uint64_t{0});
  // With 4 KiB clusters of eight 512-byte sectors, the position is at the second sector of the
  // last cluster before 1 MiB, so 8 - 1 = 7 remain. Other sector or cluster sizes would change
  // this number.
  EXPECT_EQ(hole.run, 7u);  // the rest of that cluster up to the data at 1 MiB

  // Offset 100 is not on a sector boundary. The request is left unanswered and the file gets kEnd,
  // although the position is far from the end.
  file_->seek(100);
  gsec_request unaligned{request::kGSEC};
  file_->control(&unaligned);
  EXPECT_EQ(unaligned.done, 0);
  EXPECT_EQ(file_->error().GetCode(), file_error::kEnd);
}

TEST_F(Win32FileTest, FilesThatAreNotSparseAreAllocatedThroughout) {
  auto file = Make(u"C:\\dense.bin", Pattern(10000));
  alcm_request query{request::kALCM, 0, 100, 1 << 20, nullptr};
  file->control(&query);
  ASSERT_NE(query.ranges, nullptr);
  ASSERT_EQ(query.ranges->count, 1u);
  EXPECT_EQ(query.ranges->ranges[0].offset, 100u);
  // The request asks for 1 MiB from offset 100, but the file ends at 10000, so the single range is
  // cut to 10000 - 100 = 9900 bytes.
  EXPECT_EQ(query.ranges->ranges[0].length, 9900u);
  LocalFree(query.ranges);

  ScopedFault refused("DeviceIoControl", ERROR_INVALID_FUNCTION);
  alcm_request failing{request::kALCM, 0, 0, 10, nullptr};
  file->control(&failing);
  EXPECT_EQ(failing.ranges, nullptr);
  EXPECT_EQ(file->error().GetCode(), file_error::kNotSupported);
  // The error names the control code and not DeviceIoControl, which tells failing requests apart
  // that go through the same system call.
  EXPECT_STREQ(FunctionOf(file->error()), "FSCTL_QUERY_ALLOCATED_RANGES");
}

TEST_F(Win32FileTest, CompressedFilesHaveNoSectorsToReport) {
  auto file = Make(u"C:\\packed.bin", Pattern(4096));
  cmpr_request on{request::kCMPR, 1};
  file->control(&on);
  ASSERT_FALSE(file->error_pending());
  EXPECT_NE(GetFileAttributesW(u"C:\\packed.bin") & FILE_ATTRIBUTE_COMPRESSED, 0u);
  gsec_request gsec{request::kGSEC};
  file->control(&gsec);
  EXPECT_EQ(file->error().GetCode(), file_error::kNotSupported);
  // The error has to be taken first: while one is pending, a sector request does nothing, and the
  // query after decompression would not be answered.
  file->TakeError();
  cmpr_request off{request::kCMPR, 0};
  file->control(&off);
  EXPECT_EQ(GetFileAttributesW(u"C:\\packed.bin") & FILE_ATTRIBUTE_COMPRESSED, 0u);
  file->control(&gsec);
  EXPECT_FALSE(file->error_pending());
  EXPECT_EQ(gsec.done, 1);
}

TEST_F(Win32FileTest, SectorRequestsNeedTheNativeFunctions) {
  auto file = Make(u"C:\\native.bin", Pattern(4096));
  {
    platform::ScopedHiddenExport gone("ntdll", "NtQueryVolumeInformationFile");
    // The reset makes the functions be looked up again while the export is hidden; a pointer found
    // earlier would otherwise still be used. The same is needed after the block to find the
    // function again.
    ResetNtdllBindingForTesting();
    gsec_request gsec{request::kGSEC};
    file->control(&gsec);
    EXPECT_EQ(file->error().GetCode(), file_error::kNotSupported);
    file->TakeError();
    sphi_request hint{request::kSPHI, IoPriorityLow};
    file->control(&hint);  // its own function is still there
    EXPECT_FALSE(file->error_pending());
  }
  ResetNtdllBindingForTesting();
  // The fault takes an unsigned code while NTSTATUS is signed, hence the cast. The native status
  // is translated to the file's own code, here kAccessDenied.
  ScopedFault failing("NtQueryInformationFile", static_cast<std::uint32_t>(STATUS_ACCESS_DENIED));
  gsec_request gsec{request::kGSEC};
  file->control(&gsec);
  EXPECT_EQ(file->error().GetCode(), file_error::kAccessDenied);
  EXPECT_STREQ(FunctionOf(file->error()), "NtQueryInformationFile");
}

TEST_F(Win32FileTest, PriorityHintsGoToTheHandleAndBadOnesCarryTheStatus) {
  auto file = Make(u"C:\\hint.bin");
  sphi_request good{request::kSPHI, IoPriorityVeryLow};
  file->control(&good);
  EXPECT_FALSE(file->error_pending());
  // 9 is outside the range of Windows priority hints, so the system itself refuses it. The cause
  // is then a system status and not a Win32 error code.
  sphi_request bad{request::kSPHI, 9};
  file->control(&bad);
  EXPECT_EQ(file->error().GetCode(), file_error::kWrite);
  Common::Error cause = file->error().GetCause();
  EXPECT_EQ(cause.GetCode(), Common::kErrorSystemCode);
  file->TakeError();
  platform::ScopedHiddenExport gone("ntdll", "NtSetInformationFile");
  ResetNtdllBindingForTesting();
  // The record that succeeded above now fails, because the function behind it can no longer be
  // found.
  file->control(&good);
  EXPECT_EQ(file->error().GetCode(), file_error::kNotSupported);
}

TEST_F(Win32FileTest, DeviceControlsPassThroughWithoutTouchingTheErrorSlot) {
  auto file = Make(u"C:\\ioctl.bin", Pattern(300));
  FILE_ALLOCATED_RANGE_BUFFER query{}, reply{};
  // The query covers 1000 bytes of a 300-byte file, so the reply holds one range of 300 and
  // `returned` is the size of that one record.
  query.Length.QuadPart = 1000;
  wioc_request ok{request::kWIOC, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &reply, sizeof reply};
  file->control(&ok);
  EXPECT_EQ(ok.win32_error, 0u);
  EXPECT_EQ(ok.returned, sizeof reply);
  EXPECT_EQ(reply.Length.QuadPart, 300);

  // `returned` starts at 77 to show that a failure resets it to 0. The error is found in the
  // record alone, so callers must check `win32_error`.
  wioc_request unknown{request::kWIOC, 0x00123456, nullptr, 0, nullptr, 0, 77, 0};
  file->control(&unknown);
  EXPECT_EQ(unknown.win32_error, ERROR_INVALID_FUNCTION);
  EXPECT_EQ(unknown.returned, 0u);
  EXPECT_FALSE(file->error_pending());
}

TEST_F(Win32FileTest, UnknownRequestsAreNotSupportedUnlessAnErrorIsPending) {
  auto file = Make(u"C:\\unknown.bin");
  // The code is the first word of the record and decides how the rest is read; the other words are
  // just zero here.
  std::uint32_t record[4] = {RequestCode("ZZZZ")};
  file->control(record);
  EXPECT_EQ(file->error().GetCode(), file_error::kNotSupported);
  file->set_error(MakeFileError(0x7E57E44600000003, file_error::kCorrupted));
  file->control(record);
  EXPECT_EQ(file->error().GetCode(), file_error::kCorrupted);
}

// `Open` sets no FILE_FLAG_NO_BUFFERING, so plain vectors, whose addresses need not be
// sector-aligned, can be written and read back. The tests cover the class's splitting into
// sectors, not the alignment rules of an unbuffered handle.
class NocacheFileTest : public Win32FileTest {
 protected:
  static constexpr std::uint32_t kSector = 512;
  void SetUp() override {
    Win32FileTest::SetUp();
    file_ = std::make_unique<win32_nocache_file>(
        Open(u"C:\\raw.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ), kSector);
  }
  std::unique_ptr<win32_nocache_file> file_;
};

TEST_F(NocacheFileTest, WritesWholeSectorsAndLeavesTheRemainder) {
  // 4 * 512 + 100 = 2148 bytes, of which 2048 are written. The caller has to deal with the last
  // 100, as no error points to them. The second write, 511 bytes, is less than a sector and writes
  // nothing.
  std::vector<char> bytes = Pattern(4 * kSector + 100);
  std::uint32_t count = 0;
  file_->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count);
  EXPECT_EQ(count, 4 * kSector);
  EXPECT_FALSE(file_->error_pending());
  file_->write(bytes.data(), kSector - 1, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file_->size(), 4 * kSector);
}

TEST_F(NocacheFileTest, LackOfResourcesLowersTheChunkForTheRestOfTheFile) {
  std::vector<char> bytes = Pattern(64 * kKiB);
  std::uint32_t count = 0;
  {
    ScopedFault refused("WriteFile", ERROR_NO_SYSTEM_RESOURCES);
    file_->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count);
  }
  EXPECT_FALSE(file_->error_pending());
  EXPECT_EQ(count, bytes.size());
  // (65536 + 512) / 2 = 33024, which is 64.5 sectors: the limit need not be a multiple of the
  // sector size, yet what is written still is.
  EXPECT_EQ(file_->chunk_limit(), (64 * kKiB + kSector) / 2);
  std::vector<char> back(bytes.size());
  file_->seek(0);
  file_->read_exact(back.data(), static_cast<std::uint32_t>(back.size()));
  EXPECT_EQ(back, bytes);

  // Refused down to one sector: an error.
  ScopedFault always("WriteFile", ERROR_IO_DEVICE, {.persistent = true});
  file_->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file_->error().GetCode(), file_error::kWrite);
  EXPECT_STREQ(FunctionOf(file_->error()), "WriteFileNoCache");
  EXPECT_EQ(Win32CauseOf(file_->error()), ERROR_IO_DEVICE);
  // Below 1024 a call has room for one sector only. A device error thus also lowers the limit step
  // by step before it is reported, whereas the buffered class reports it at once.
  EXPECT_LT(file_->chunk_limit(), 2 * kSector);
}

TEST_F(NocacheFileTest, AWorkingSetQuotaRaisesTheWorkingSetOnceAndTriesAgain) {
  SIZE_T minimum = 0, maximum = 0;
  // The sizes belong to the whole process and stay raised after the test, so the expected values
  // are worked out from what is read here and not from fixed numbers.
  ASSERT_TRUE(GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum));
  std::vector<char> bytes = Pattern(8 * kSector);
  std::uint32_t count = 0;
  {
    ScopedFault quota("WriteFile", ERROR_WORKING_SET_QUOTA);
    file_->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count);
  }
  EXPECT_EQ(count, bytes.size());
  // The write is repeated at full size after both limits grew by its 4096 bytes, so a quota
  // refusal that is cured this way leaves the chunk limit alone.
  EXPECT_EQ(file_->chunk_limit(), 0xFFFFFFFFu);
  SIZE_T raised_min = 0, raised_max = 0;
  ASSERT_TRUE(GetProcessWorkingSetSize(GetCurrentProcess(), &raised_min, &raised_max));
  EXPECT_EQ(raised_min, minimum + bytes.size());
  EXPECT_EQ(raised_max, maximum + bytes.size());
}

TEST_F(NocacheFileTest, RefusedWritesAreErrorsNotShortCounts) {
  const std::pair<DWORD, std::uint32_t> rows[] = {{ERROR_ACCESS_DENIED, file_error::kAccessDenied},
                                                  {ERROR_WRITE_PROTECT, file_error::kReadOnly},
                                                  {ERROR_DISK_FULL, 0}};
  std::vector<char> bytes = Pattern(2 * kSector);
  for (const auto& [win32, code] : rows) {
    SCOPED_TRACE(win32);
    // The rows share one file, and an error left by the previous row would stop the next write
    // before it reached the fault. The chunk limit carries over too, but with every call refused
    // the count is 0 anyway.
    file_->TakeError();
    std::uint32_t count = 9;
    ScopedFault refused("WriteFile", win32, {.persistent = true});
    file_->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count);
    EXPECT_EQ(count, 0u);
    // The full disk is the exception among the rows: like the buffered class it gives a count of 0
    // without an error, so the caller must notice the short count.
    EXPECT_EQ(file_->error().GetCode(), code);
  }
}

}  // namespace
