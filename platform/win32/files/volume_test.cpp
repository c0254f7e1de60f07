// Tests of the drive list, drive kinds, free space and volume information.
#include "platform/win32/files/volume.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// Checks the drive list, drive kinds, free space, volume information and volume paths through the
// Win32 functions themselves. The tests create the host folders they need below the fixture's
// root, and one of them adds a drive D: to the drive table. Where a call is meant to fail, the
// last error is read straight after it, before another call can replace it.
class VolumeTest : public testing::PlatformTest {};

TEST_F(VolumeTest, DrivesAndTheirKinds) {
  std::string d = root() + "/drive_d";
  std::filesystem::create_directories(d);
  AddDriveForTesting(u'D', DriveKind::CdRom, d);
  // Bit 0 is A:, so C:, the added D: and Z: are bits 2, 3 and 25.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 25));
  struct Case {
    const char16_t* root;
    UINT kind;
  } cases[] = {
      {u"C:\\", DRIVE_FIXED}, {u"c:", DRIVE_FIXED},      {u"D:\\", DRIVE_CDROM},
      {u"Q:\\", DRIVE_NO_ROOT_DIR}, {u"C:\\Windows\\", DRIVE_NO_ROOT_DIR}, {u"\\\\?\\C:\\", DRIVE_FIXED},
      {u"\\\\?\\C:\\Windows\\", DRIVE_NO_ROOT_DIR}, {u"\\\\?\\Volume{1}\\", DRIVE_NO_ROOT_DIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.root));
    EXPECT_EQ(GetDriveTypeW(c.root), c.kind);
  }
  EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_CDROM);
  // The same drives as roots, in letter order, the list ended by one more zero.
  const std::u16string roots(u"C:\\\0D:\\\0Z:\\\0", 12);
  WCHAR list[32];
  // Three roots of four units each, zeros included, make 12, and the closing zero makes 13. A
  // buffer of 12 is therefore one short, while the larger one below yields 12, the length without
  // that last zero.
  EXPECT_EQ(GetLogicalDriveStringsW(12, list), 13u) << "the size needed, with the last zero";
  ASSERT_EQ(GetLogicalDriveStringsW(32, list), 12u);
  // Compares 13 units, so the closing zero is checked as well as the roots.
  EXPECT_EQ(std::u16string(list, 13), roots + u'\0');
  // Comes last because the injected fault makes the next GetLogicalDrives fail, which it shows as
  // 0 with the given error.
  ScopedFault f("GetLogicalDrives", ERROR_NOT_READY);
  EXPECT_EQ(GetLogicalDrives(), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

TEST_F(VolumeTest, FreeSpaceAndVolumeInformation) {
  ULARGE_INTEGER mine, total, free;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\Windows", &mine, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_LE(mine.QuadPart, free.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\No\\Such", &mine, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // The label starts as junk so that the empty result proves the function wrote to the buffer.
  WCHAR label[32] = u"junk";
  WCHAR fs[16];
  DWORD serial = 0, max_len = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", label, 32, &serial, &max_len, &flags, fs, 16));
  EXPECT_EQ(std::u16string(label), u"");
  EXPECT_EQ(std::u16string(fs), u"NTFS");
  EXPECT_EQ(max_len, 255u);
  EXPECT_TRUE(flags & FILE_SUPPORTS_SPARSE_FILES);
  DWORD serial_z = 0;
  // Only the serial number is asked for here; the other outputs may be null with size 0.
  ASSERT_TRUE(GetVolumeInformationW(u"Z:\\", nullptr, 0, &serial_z, nullptr, nullptr, nullptr, 0));
  EXPECT_NE(serial, serial_z) << "each volume has its own serial number";
  EXPECT_FALSE(GetVolumeInformationW(u"C:", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << "a root ends with a separator";
  EXPECT_FALSE(GetVolumeInformationW(u"Q:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A folder below a root is told apart, so callers can retry with its volume.
  EXPECT_FALSE(GetVolumeInformationW(u"C:\\Windows\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_ROOT);
  // "NTFS" and its zero need five units, so a size of 3 is too small.
  EXPECT_FALSE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 3));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

TEST_F(VolumeTest, VolumePathsKeepTheFormOfTheirName) {
  std::filesystem::create_directories(root() + "/drive_c/dir");
  struct Case {
    const char16_t* name;
    const char16_t* volume;  // null: fails with ERROR_PATH_NOT_FOUND
  } cases[] = {
      {u"C:\\dir\\file.txt", u"C:\\"},
      {u"\\\\?\\c:\\dir", u"\\\\?\\C:\\"},
      {u"Q:\\dir", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    char16_t out[64] = {};
    BOOL ok = GetVolumePathNameW(c.name, out, 64);
    if (c.volume == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    } else {
      EXPECT_TRUE(ok);
      // The prefix of a long-form name stays, while the drive letter comes back in upper case:
      // \\?\c:\dir gives \\?\C:\.
      EXPECT_EQ(std::u16string(out), c.volume);
    }
  }
  char16_t small[3];
  EXPECT_FALSE(GetVolumePathNameW(u"\\\\?\\C:\\dir", small, 3));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectors, &bytes, &free_clusters, &clusters));
  EXPECT_EQ(bytes, 512u);
  EXPECT_EQ(sectors, 8u);
  EXPECT_GT(clusters, 0u);
  EXPECT_LE(free_clusters, clusters);
}

}  // namespace
}  // namespace platform
