// Tests of the file-system device controls: sparse ranges, extents, compression.
#include "platform/win32/files/device_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Exercises DeviceIoControl on files created under drive C: it marks them sparse, zeroes spans,
// and reads back allocated ranges and extents. Each test makes its own file, writes blocks at
// chosen offsets through the fixture's helpers, then issues control codes and checks the result
// together with the last error or the byte count. Order matters within a test, since the sparse
// mark decides whether a later query shows holes.
constexpr LONGLONG kKiB = 1024;

class DeviceIoTest : public testing::PlatformTest {
 protected:
  // OPEN_ALWAYS creates the file on first use and keeps its content on a later open, which lets
  // the rights test write through one handle and reopen the same file for reading. A failed open
  // is recorded without ending the test.
  HANDLE Create(const char16_t* path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
  }
  // Moving the pointer first leaves the skipped span unwritten, and in a sparse file the tests
  // expect that span to be a hole. A failing ASSERT leaves this helper, not the test that called
  // it.
  static void WriteAt(HANDLE h, LONGLONG offset, DWORD size) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    std::vector<char> bytes(size, 'd');
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), size, &written, nullptr));
  }
  // The room offered is the size of out, so a caller provokes a short reply by passing a short
  // vector. returned counts bytes, not ranges.
  static BOOL Ranges(HANDLE h, LONGLONG offset, LONGLONG length, std::vector<FILE_ALLOCATED_RANGE_BUFFER>* out,
                     DWORD* returned) {
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.FileOffset.QuadPart = offset;
    query.Length.QuadPart = length;
    return DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, out->data(),
                           static_cast<DWORD>(out->size() * sizeof(FILE_ALLOCATED_RANGE_BUFFER)), returned, nullptr);
  }
};

TEST_F(DeviceIoTest, ASparseFileReportsItsDataRangesAndAShortReplyAsksForMore) {
  HANDLE h = Create(u"C:\\sparse.bin");
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_NE(GetFileAttributesW(u"C:\\sparse.bin") & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  WriteAt(h, 0, 8 * kKiB);
  WriteAt(h, 256 * kKiB, 4 * kKiB);
  WriteAt(h, 512 * kKiB, 4 * kKiB);

  std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(4);
  // 1 << 20 is 1 MiB, beyond the last block's end at 516 KiB, so the query covers the data at 0,
  // 256 and 512 KiB.
  ASSERT_TRUE(Ranges(h, 0, 1 << 20, &ranges, &returned));
  ASSERT_EQ(returned, 3 * sizeof(FILE_ALLOCATED_RANGE_BUFFER));
  EXPECT_EQ(ranges[1].FileOffset.QuadPart, 256 * kKiB);
  EXPECT_EQ(ranges[1].Length.QuadPart, 4 * kKiB);

  std::vector<FILE_ALLOCATED_RANGE_BUFFER> one(1);
  // With room for one range of three the call fails, yet the first range, 0 to 8 KiB, is still
  // delivered and counted.
  EXPECT_FALSE(Ranges(h, 0, 1 << 20, &one, &returned));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(returned, sizeof(FILE_ALLOCATED_RANGE_BUFFER));
  EXPECT_EQ(one[0].Length.QuadPart, 8 * kKiB);

  // Other attributes set later keep the sparse mark.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\sparse.bin", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_NE(GetFileAttributesW(u"C:\\sparse.bin") & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  CloseHandle(h);
}

TEST_F(DeviceIoTest, ZeroDataPunchesHolesOnlyInSparseFilesAndNeverGrowsTheFile) {
  HANDLE h = Create(u"C:\\zero.bin");
  WriteAt(h, 0, 64 * kKiB);
  FILE_ZERO_DATA_INFORMATION zero{};
  zero.FileOffset.QuadPart = 16 * kKiB;
  zero.BeyondFinalZero.QuadPart = 1 << 20;  // past the end: clipped
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned, nullptr));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  // The request ran to 1 MiB in a 64 KiB file, so growth would show here.
  EXPECT_EQ(size.QuadPart, 64 * kKiB);
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(4);
  ASSERT_TRUE(Ranges(h, 0, size.QuadPart, &ranges, &returned));
  EXPECT_EQ(returned, sizeof(FILE_ALLOCATED_RANGE_BUFFER));  // not sparse: allocated throughout

  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
  // The same request on the now sparse file frees 16 to 64 KiB and leaves one range of 16 KiB.
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(Ranges(h, 0, size.QuadPart, &ranges, &returned));
  ASSERT_EQ(returned, sizeof(FILE_ALLOCATED_RANGE_BUFFER));
  EXPECT_EQ(ranges[0].Length.QuadPart, 16 * kKiB);

  zero.BeyondFinalZero.QuadPart = 0;  // before the offset
  EXPECT_FALSE(DeviceIoControl(h, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);
}

TEST_F(DeviceIoTest, RightsParametersAndUnknownCodes) {
  HANDLE w = Create(u"C:\\rights.bin");
  WriteAt(w, 0, 4096);
  CloseHandle(w);
  HANDLE r = Create(u"C:\\rights.bin", GENERIC_READ);
  DWORD returned = 0;
  FILE_ZERO_DATA_INFORMATION zero{};
  zero.BeyondFinalZero.QuadPart = 10;
  USHORT format = COMPRESSION_FORMAT_DEFAULT;
  // The first three cases carry well-formed input, so the missing write right is what fails them.
  // The fourth passes 4 bytes of a 16-byte structure on the same handle and expects the parameter
  // error, so the size check has to come before the access check.
  struct Case {
    DWORD code;
    void* in;
    DWORD in_size;
    DWORD error;
  } cases[] = {
      {FSCTL_SET_ZERO_DATA, &zero, sizeof zero, ERROR_ACCESS_DENIED},
      {FSCTL_SET_SPARSE, nullptr, 0, ERROR_ACCESS_DENIED},
      {FSCTL_SET_COMPRESSION, &format, sizeof format, ERROR_ACCESS_DENIED},
      {FSCTL_SET_ZERO_DATA, &zero, 4, ERROR_INVALID_PARAMETER},
      {FSCTL_QUERY_ALLOCATED_RANGES, nullptr, 0, ERROR_INVALID_PARAMETER},
      {0x00123456, nullptr, 0, ERROR_INVALID_FUNCTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_FALSE(DeviceIoControl(r, c.code, c.in, c.in_size, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
  CloseHandle(r);
}

TEST_F(DeviceIoTest, RetrievalPointersCoverTheFileInClustersWithHolesUnallocated) {
  HANDLE h = Create(u"C:\\extents.bin");
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
  WriteAt(h, 0, 4096);
  WriteAt(h, 10 * 4096, 4096);  // clusters 1 to 9 are a hole
  STARTING_VCN_INPUT_BUFFER start{};
  // Room for a 16-byte header and eight 16-byte extents. Extent i starts at 16 + 16 * i, with its
  // next cluster first and its location 8 bytes on.
  unsigned char reply[16 + 8 * 16];
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start, reply, sizeof reply, &returned,
                              nullptr));
  RETRIEVAL_POINTERS_BUFFER head;
  std::memcpy(&head, reply, sizeof head);
  // Data in cluster 0, a hole in 1 to 9 and data in 10 make three extents, ending at 1, 10 and 11.
  ASSERT_EQ(head.ExtentCount, 3u);
  EXPECT_EQ(head.StartingVcn.QuadPart, 0);
  EXPECT_EQ(head.Extents[0].NextVcn.QuadPart, 1);
  EXPECT_GE(head.Extents[0].Lcn.QuadPart, 0);
  LONGLONG next, lcn;
  std::memcpy(&next, reply + 32, 8);
  std::memcpy(&lcn, reply + 40, 8);
  EXPECT_EQ(next, 10);
  EXPECT_EQ(lcn, -1);
  std::memcpy(&next, reply + 48, 8);
  EXPECT_EQ(next, 11);

  // One extent's room for three: the first, and more to come.
  EXPECT_FALSE(DeviceIoControl(h, FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start, reply, 32, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(returned, 32u);

  // The file has clusters 0 to 10, so 11 is the first one past its end.
  start.StartingVcn.QuadPart = 11;
  EXPECT_FALSE(DeviceIoControl(h, FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start, reply, sizeof reply,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  CloseHandle(h);
}

}  // namespace
}  // namespace platform
