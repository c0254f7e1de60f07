// The installer's file hash: the digest words of known bytes and the refusals.
#include "platform/msi/file_hash.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

// Writes small files under the test root, where drive_c stands for C:, and calls MsiGetFileHashW
// on them, once for a known digest and then through a table of refused calls, a null record and an
// injected fault.
class FileHashTest : public platform::testing::PlatformTest {};

TEST_F(FileHashTest, DigestWordsAreLittleEndian) {
  // RFC 1321: MD5("abc") = 90015098 3cd24fb0 d6963f7d 28e17f72.
  WriteHostFile(root() + "/drive_c/abc.txt", "abc");
  MSIFILEHASHINFO hash{sizeof(MSIFILEHASHINFO), {}};
  ASSERT_EQ(MsiGetFileHashW(u"C:\\abc.txt", 0, &hash), ERROR_SUCCESS);
  // The digest starts with the bytes 90 01 50 98; taken lowest byte first they read 0x98500190.
  EXPECT_EQ(hash.dwData[0], 0x98500190u);
  EXPECT_EQ(hash.dwData[1], 0xb04fd23cu);
  EXPECT_EQ(hash.dwData[2], 0x7d3f96d6u);
  EXPECT_EQ(hash.dwData[3], 0x727fe128u);
}

TEST_F(FileHashTest, Refusals) {
  WriteHostFile(root() + "/drive_c/abc.txt", "abc");
  std::filesystem::create_directories(root() + "/drive_c/folder");
  struct Case {
    const char* name;
    const char16_t* path;
    DWORD options;
    // Goes into dwFileHashInfoSize; 16 is too small for a struct of five ULONGs.
    ULONG size;
    UINT result;
  };
  const Case cases[] = {
      {"options", u"C:\\abc.txt", 1, sizeof(MSIFILEHASHINFO), ERROR_INVALID_PARAMETER},
      {"record size", u"C:\\abc.txt", 0, 16, ERROR_INVALID_PARAMETER},
      {"missing file", u"C:\\missing.txt", 0, sizeof(MSIFILEHASHINFO), ERROR_FILE_NOT_FOUND},
      {"missing folder", u"C:\\nowhere\\missing.txt", 0, sizeof(MSIFILEHASHINFO), ERROR_PATH_NOT_FOUND},
      {"a folder", u"C:\\folder", 0, sizeof(MSIFILEHASHINFO), ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The words start as 1 to 4, so finding 1 in the first afterwards shows that the refused call
    // did not write it.
    MSIFILEHASHINFO hash{c.size, {1, 2, 3, 4}};
    EXPECT_EQ(MsiGetFileHashW(c.path, c.options, &hash), c.result);
    EXPECT_EQ(hash.dwData[0], 1u);
  }
  EXPECT_EQ(MsiGetFileHashW(u"C:\\abc.txt", 0, nullptr), ERROR_INVALID_PARAMETER);
  // The arguments of the last call are valid, so its error can come only from the fault.
  platform::ScopedFault fault("MsiGetFileHashW", ERROR_NOT_ENOUGH_MEMORY);
  MSIFILEHASHINFO hash{sizeof(MSIFILEHASHINFO), {}};
  EXPECT_EQ(MsiGetFileHashW(u"C:\\abc.txt", 0, &hash), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
