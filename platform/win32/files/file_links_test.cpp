// Tests of hard links, reparse points, file security and compressed sizes.
#include "platform/win32/files/file_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/device_io.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/security_descriptor.h"

namespace platform {
namespace {

// Checks hard links, compressed sizes, file security and reparse points through the public Win32
// calls, on a small tree made afresh for each test. SetUp creates C:\d with an empty directory sub
// and a 5-byte file f.txt, and the expected sizes and errors rest on exactly that. MountPoint
// builds junction buffers by hand, so the code under test is not measured against its own writer,
// and Text decodes names from the buffers read back. Entries are opened with no sharing, so a
// handle has to be closed before the same entry is opened again.
class FileLinksTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\d\\sub", nullptr));
    HANDLE h = CreateFileW(u"C:\\d\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(h, "12345", 5, &written, nullptr);
    CloseHandle(h);
  }
  // Backup semantics allow a directory to be opened, and the reparse flag opens a link or junction
  // itself, not what it points to.
  static HANDLE OpenEntry(const char16_t* path, DWORD access) {
    return CreateFileW(path, access, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  // Header, two names and the NULs behind them, as a junction writer lays them out.
  static std::vector<BYTE> MountPoint(const std::u16string& substitute, const std::u16string& print) {
    std::vector<BYTE> b(16 + 2 * (substitute.size() + print.size()) + 4, 0);
    auto put16 = [&](std::size_t at, std::size_t v) {
      b[at] = static_cast<BYTE>(v);
      b[at + 1] = static_cast<BYTE>(v >> 8);
    };
    // IO_REPARSE_TAG_MOUNT_POINT, 0xA0000003, in little-endian order.
    b[0] = 0x03, b[1] = 0x00, b[2] = 0x00, b[3] = 0xA0;
    put16(4, b.size() - 8);
    put16(8, 0);
    put16(10, 2 * substitute.size());
    // Skips the substitute name and its NUL: offset 18 for a substitute name of 8 units.
    put16(12, 2 * substitute.size() + 2);
    put16(14, 2 * print.size());
    for (std::size_t i = 0; i < substitute.size(); ++i) put16(16 + 2 * i, substitute[i]);
    for (std::size_t i = 0; i < print.size(); ++i) put16(16 + 2 * substitute.size() + 2 + 2 * i, print[i]);
    return b;
  }
  static std::u16string Text(const std::vector<BYTE>& b, std::size_t offset, std::size_t bytes) {
    std::u16string s;
    // `bytes` must be even, as each step joins two bytes, low one first.
    for (std::size_t i = 0; i < bytes; i += 2) s += static_cast<char16_t>(b[offset + i] | (b[offset + i + 1] << 8));
    return s;
  }
};

TEST_F(FileLinksTest, HardLinksShareTheFileAndRefuseWhatWindowsRefuses) {
  ASSERT_TRUE(CreateHardLinkW(u"C:\\d\\g.txt", u"C:\\d\\f.txt", nullptr));
  struct stat a, b;
  ASSERT_EQ(::stat(MapPath(u"C:\\d\\f.txt").host.c_str(), &a), 0);
  ASSERT_EQ(::stat(MapPath(u"C:\\d\\g.txt").host.c_str(), &b), 0);
  // One inode with two links shows a second name, where a copy would have an inode of its own.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);

  // The share has to exist on the host; otherwise the cross-volume case would stop at
  // ERROR_PATH_NOT_FOUND.
  std::filesystem::create_directories(root() + "/unc/SRV/share");
  struct Case {
    const char16_t* link;
    const char16_t* existing;
    DWORD error;
  } cases[] = {
      {u"C:\\d\\g.txt", u"C:\\d\\f.txt", ERROR_ALREADY_EXISTS},
      {u"C:\\d\\h.txt", u"C:\\d\\missing.txt", ERROR_FILE_NOT_FOUND},
      {u"C:\\d\\h.txt", u"C:\\d\\sub", ERROR_ACCESS_DENIED},
      {u"C:\\none\\h.txt", u"C:\\d\\f.txt", ERROR_PATH_NOT_FOUND},
      {u"\\\\SRV\\share\\h.txt", u"C:\\d\\f.txt", ERROR_NOT_SAME_DEVICE},
      {u"C:\\d\\h*.txt", u"C:\\d\\f.txt", ERROR_INVALID_NAME},
  };
  // No case creates a link, so h.txt stays free for the cases that reuse it.
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.link));
    EXPECT_FALSE(CreateHardLinkW(c.link, c.existing, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(FileLinksTest, CompressedSizeIsTheFileSizeAndTellsFailuresByTheLastError) {
  // Starts nonzero so that the test notices if the high half is not written.
  DWORD high = 7;
  EXPECT_EQ(GetCompressedFileSizeW(u"C:\\d\\f.txt", &high), 5u);
  EXPECT_EQ(high, 0u);
  // The last error must be cleared on success, since INVALID_FILE_SIZE can also be the low half of
  // a real size.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GetCompressedFileSizeW(u"C:\\d\\missing.txt", nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileLinksTest, SecurityReadsTheDefaultOwnerAndKeepsWhatIsSet) {
  DWORD needed = 0;
  // A null buffer of length 0 fails but delivers the size that the next call uses exactly.
  EXPECT_FALSE(GetFileSecurityW(u"C:\\d\\f.txt", OWNER_SECURITY_INFORMATION, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> block(needed);
  ASSERT_TRUE(GetFileSecurityW(u"C:\\d\\f.txt", OWNER_SECURITY_INFORMATION, block.data(), needed, &needed));
  PSID owner = nullptr;
  // Starts as TRUE so that the call has to overwrite it.
  BOOL defaulted = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(block.data(), &owner, &defaulted));
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(owner), static_cast<BYTE*>(owner) + GetLengthSid(owner)),
            CurrentTokenIdentity().user);

  // A DACL that grants nothing, set and read back; the owner stays.
  SecurityParts parts;
  parts.dacl_present = true;
  // An ACL without entries grants nothing, unlike the null DACL an entry has by default.
  parts.dacl = MakeAcl({});
  std::vector<BYTE> set = MakeSelfRelative(parts);
  // The block has no owner, which is accepted because only the DACL is asked to be replaced.
  ASSERT_TRUE(SetFileSecurityW(u"C:\\d\\f.txt", DACL_SECURITY_INFORMATION, set.data()));
  std::vector<BYTE> back(256);
  ASSERT_TRUE(GetFileSecurityW(u"C:\\d\\f.txt", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, back.data(),
                               256, &needed));
  // Cut to the descriptor's real size before parsing, as the buffer was larger than needed.
  back.resize(needed);
  SecurityParts read;
  ASSERT_TRUE(ReadSelfRelative(back, &read));
  EXPECT_TRUE(read.dacl_present);
  EXPECT_EQ(read.dacl, parts.dacl);
  // The owner was never set, so this shows that storing a DACL keeps the default owner.
  EXPECT_EQ(read.owner, CurrentTokenIdentity().user);

  // An owner the token may not give.
  parts.owner = MakeSid(5, {21, 1, 2, 3, 999});
  // The same block serves both refusals: the first fails on the owner, the second on the missing
  // path.
  set = MakeSelfRelative(parts);
  EXPECT_FALSE(SetFileSecurityW(u"C:\\d\\f.txt", OWNER_SECURITY_INFORMATION, set.data()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_OWNER);
  EXPECT_FALSE(SetFileSecurityW(u"C:\\d\\missing", DACL_SECURITY_INFORMATION, set.data()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileLinksTest, AJunctionIsAnEmptyDirectoryWithItsBufferAndReadsBack) {
  const std::vector<BYTE> buffer = MountPoint(u"\\??\\C:\\d\\sub", u"C:\\d\\sub");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\d\\j", nullptr));
  HANDLE j = OpenEntry(u"C:\\d\\j", GENERIC_WRITE);
  ASSERT_NE(j, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(j, FSCTL_SET_REPARSE_POINT, const_cast<BYTE*>(buffer.data()),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr));
  // The handle shares nothing, so it must be closed before the entry is opened again below.
  CloseHandle(j);

  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(u"C:\\d\\j", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  // A junction has to show both attributes, as callers tell it from a plain directory by the
  // reparse bit.
  EXPECT_EQ(data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  // For a reparse point, dwReserved0 of the find data holds the tag.
  EXPECT_EQ(data.dwReserved0, IO_REPARSE_TAG_MOUNT_POINT);

  // Access 0 is enough to read the buffer, and the same handle then serves for the refused write.
  HANDLE r = OpenEntry(u"C:\\d\\j", 0);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  std::vector<BYTE> out(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  ASSERT_TRUE(DeviceIoControl(r, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), static_cast<DWORD>(out.size()),
                              &returned, nullptr));
  out.resize(returned);
  // The whole buffer must match byte for byte, header and trailing NULs included.
  EXPECT_EQ(out, buffer);
  // Setting needs write access.
  EXPECT_FALSE(DeviceIoControl(r, FSCTL_SET_REPARSE_POINT, const_cast<BYTE*>(buffer.data()),
                               static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(r);
  // Removes the junction itself; its stored buffer does not make the directory count as filled.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\d\\j"));
}

TEST_F(FileLinksTest, ReparseRequestsRefuseWhatIsNotAMountPointOnAnEmptyDirectory) {
  // The bad buffers are copies of this one with one field changed, so each fails on the check it
  // is meant for.
  const std::vector<BYTE> good = MountPoint(u"\\??\\C:\\x", u"C:\\x");
  std::vector<BYTE> short_length = good;
  // The length field drops from 36 to 34, and 34 + 8 no longer equals the 44 bytes passed.
  short_length[4] -= 2;
  // A tag the layer keeps no data for (deduplication, 0x80000013).
  std::vector<BYTE> other_tag = good;
  other_tag[0] = 0x13;
  other_tag[3] = 0x80;
  std::vector<BYTE> name_outside = good;
  // The substitute name now claims 126 bytes, while the path buffer has 28.
  name_outside[10] = 0x7E;
  struct Case {
    const char* what;
    const char16_t* entry;
    const std::vector<BYTE>* buffer;
    DWORD error;
  } cases[] = {
      {"length", u"C:\\d\\sub", &short_length, ERROR_INVALID_REPARSE_DATA},
      {"tag", u"C:\\d\\sub", &other_tag, ERROR_NOT_SUPPORTED},
      {"names", u"C:\\d\\sub", &name_outside, ERROR_INVALID_REPARSE_DATA},
      {"file", u"C:\\d\\f.txt", &good, ERROR_DIRECTORY},
      {"not empty", u"C:\\d", &good, ERROR_DIR_NOT_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = OpenEntry(c.entry, GENERIC_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned;
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, const_cast<BYTE*>(c.buffer->data()),
                                 static_cast<DWORD>(c.buffer->size()), nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    // After each refusal the entry must still have no reparse data, so a check that ran after the
    // write would be caught here.
    BYTE out[64];
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_A_REPARSE_POINT);
    CloseHandle(h);
  }
}

TEST_F(FileLinksTest, HostSymbolicLinksReadBackAsSymlinkBuffers) {
  // The links are made on the host directly, as the test is about reading what the host already
  // has.
  const std::string d = MapPath(u"C:\\d").host;
  ASSERT_EQ(::symlink("sub", (d + "/rel").c_str()), 0);
  // The absolute target is a host path inside drive C, so it has to come back as a Windows path in
  // its NT form.
  ASSERT_EQ(::symlink((d + "/sub").c_str(), (d + "/abs").c_str()), 0);
  struct Case {
    const char16_t* link;
    std::u16string substitute;
    DWORD flags;
  } cases[] = {
      {u"C:\\d\\rel", u"sub", SYMLINK_FLAG_RELATIVE},
      {u"C:\\d\\abs", u"\\??\\C:\\d\\sub", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.link));
    HANDLE h = OpenEntry(c.link, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<BYTE> out(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), static_cast<DWORD>(out.size()),
                                &returned, nullptr));
    CloseHandle(h);
    // The 20 header bytes must be there before the fixed offsets below are read.
    ASSERT_GE(returned, 20u);
    // The top byte is widened before the shift, since 0xA0 << 24 does not fit a signed int.
    EXPECT_EQ(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<DWORD>(out[3]) << 24), IO_REPARSE_TAG_SYMLINK);
    const std::size_t sub_offset = out[8] | (out[9] << 8), sub_length = out[10] | (out[11] << 8);
    // Name offsets count from byte 20. For "sub" the offset is 0 and the length 6; for the
    // absolute link the name has 12 units, so 24 bytes.
    EXPECT_EQ(Text(out, 20 + sub_offset, sub_length), c.substitute);
    // The low byte is enough, as the flags are 0 or 1.
    EXPECT_EQ(static_cast<DWORD>(out[16]), c.flags);
  }
}

}  // namespace
}  // namespace platform
