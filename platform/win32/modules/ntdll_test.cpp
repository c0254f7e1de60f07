// Tests of the native file and volume information functions and status translation.
#include "platform/win32/files/ntdll.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_test.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"

namespace platform {
namespace {

// Runs the native file and volume calls against one open file, and checks the status translation
// against a table of pairs. The fixture creates C:\nt.bin anew before a test and holds its handle
// in file_ until TearDown, so the tests can query and set through it directly. Successful results
// are compared with the Win32 view of the same file, while failures must come back as NTSTATUS
// values and not through the last error.
class NtdllTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    file_ = CreateFileW(u"C:\\nt.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(file_);
    PlatformTest::TearDown();
  }
  HANDLE file_ = nullptr;
};

TEST_F(NtdllTest, BasicInformationAgreesWithTheWin32View) {
  ASSERT_TRUE(SetFileAttributesW(u"C:\\nt.bin", FILE_ATTRIBUTE_HIDDEN));
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION basic{};
  ASSERT_EQ(NtQueryInformationFile(file_, &io, &basic, sizeof basic, FileBasicInformation), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, sizeof basic);
  EXPECT_EQ(basic.FileAttributes, FILE_ATTRIBUTE_HIDDEN);
  FILETIME write;
  ASSERT_TRUE(GetFileTime(file_, nullptr, nullptr, &write));
  // FILETIME holds the time in two 32-bit halves. The high half is widened before the shift, since
  // shifting a 32-bit value by 32 is undefined; high 1 and low 2 give 0x100000002.
  EXPECT_EQ(static_cast<ULONGLONG>(basic.LastWriteTime.QuadPart),
            (static_cast<ULONGLONG>(write.dwHighDateTime) << 32) | write.dwLowDateTime);
}

TEST_F(NtdllTest, VolumeSizesComeInClustersOfEightSectors) {
  IO_STATUS_BLOCK io{};
  FILE_FS_SIZE_INFORMATION size{};
  ASSERT_EQ(NtQueryVolumeInformationFile(file_, &io, &size, sizeof size, FileFsSizeInformation), STATUS_SUCCESS);
  // 512 bytes times 8 sectors makes an allocation unit of 4096 bytes, the unit in which the two
  // counts below are given.
  EXPECT_EQ(size.BytesPerSector, 512u);
  EXPECT_EQ(size.SectorsPerAllocationUnit, 8u);
  EXPECT_GT(size.TotalAllocationUnits.QuadPart, 0);
  EXPECT_LE(size.AvailableAllocationUnits.QuadPart, size.TotalAllocationUnits.QuadPart);
}

TEST_F(NtdllTest, FailuresAreStatusesThatLeaveTheLastErrorAlone) {
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION basic{};
  ULONG hint = IoPriorityCritical + 1;
  SetLastError(1234);
  // Eight bytes cannot hold the record, so the length is refused.
  EXPECT_EQ(NtQueryInformationFile(file_, &io, &basic, 8, FileBasicInformation), STATUS_INFO_LENGTH_MISMATCH);
  // The priority hint can be set, as the last call here shows, but not queried.
  EXPECT_EQ(NtQueryInformationFile(file_, &io, &basic, sizeof basic, FileIoPriorityHintInformation),
            STATUS_INVALID_INFO_CLASS);
  EXPECT_EQ(NtQueryInformationFile(nullptr, &io, &basic, sizeof basic, FileBasicInformation), STATUS_INVALID_HANDLE);
  EXPECT_EQ(NtSetInformationFile(file_, &io, &hint, sizeof hint, FileIoPriorityHintInformation),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(io.Status, STATUS_INVALID_PARAMETER);
  hint = IoPriorityLow;
  EXPECT_EQ(NtSetInformationFile(file_, &io, &hint, sizeof hint, FileIoPriorityHintInformation), STATUS_SUCCESS);
  // The marker 1234 must survive the four failures and the one success alike.
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(NtdllTest, StatusesTranslateToWin32Codes) {
  // The last row is a status without a translation, which must yield ERROR_MR_MID_NOT_FOUND and
  // not the status itself.
  const std::pair<NTSTATUS, ULONG> rows[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_INFO_LENGTH_MISMATCH, ERROR_BAD_LENGTH},
      {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
      {static_cast<NTSTATUS>(0xC0DEC0DE), ERROR_MR_MID_NOT_FOUND},
  };
  for (const auto& [status, win32] : rows) {
    SCOPED_TRACE(status);
    EXPECT_EQ(RtlNtStatusToDosError(status), win32);
  }
}

TEST_F(NtdllTest, TheFunctionsAreFoundByNameInNtdll) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  for (const char* name :
       {"NtQueryInformationFile", "NtQueryVolumeInformationFile", "NtSetInformationFile", "RtlNtStatusToDosError"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(GetProcAddress(ntdll, name), nullptr);
  }
}

}  // namespace
}  // namespace platform
