// Tests of the NT directories' extension requests and of security snapshots.
#include "fs/winnt_dir_requests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_time.h"
#include "fs/fs_test_support.h"
#include "fs/security_snapshot.h"
#include "fs/win32_file.h"
#include "fs/winnt_dir.h"
#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/security_descriptor.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::FunctionOf;
using fs_testing::Win32CauseOf;

// Sends request records through `control` to a `winnt_dir` on `C:\data` and to its iterators, then
// checks two things: the error slot and the effect read back through Win32 calls or security
// snapshots. The slot lives as long as the directory object, so steps of one test build on each
// other, and several preset an error to tell "unchanged" from "cleared". Faults are armed just
// before the request meant to meet them. Blobs are written by hand as well as by
// `SecuritySnapshot`, so the format is checked independently of the code that produces it.
class NtRequestTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\data", nullptr));
    Write(u"C:\\data\\a.txt", "alpha");
    Write(u"C:\\data\\b.txt", "beta");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\data\\sub", nullptr));
    dir_ = std::make_unique<winnt_dir>(u"C:\\data\\");
  }
  void TearDown() override {
    // Faults still armed go first, so that neither the directory's destruction nor the base
    // teardown can run into one.
    platform::ClearFaultsForTesting();
    dir_.reset();
    FsTest::TearDown();
  }
  static void Write(const char16_t* path, const std::string& text) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A failed ASSERT returns from this helper only; the caller carries on with its next line.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
  }
  static FILETIME WriteTimeOf(const char16_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // query the test is marked failed and the caller compares against the zeroed record.
    EXPECT_TRUE(GetFileAttributesExW(path, GetFileExInfoStandard, &data));
    return data.ftLastWriteTime;
  }
  // A descriptor with one DACL granting `mask` to Everyone (S-1-1-0).
  static std::vector<BYTE> DaclDescriptor(DWORD mask) {
    platform::SecurityParts parts;
    parts.dacl_present = true;
    // The first two fields are the ACE type and flags, the same positions that
    // SetSecurityWritesTheProvidersDacl fills with ACCESS_ALLOWED_ACE_TYPE and 0.
    parts.dacl = platform::MakeAcl({{0, 0, mask, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}}});
    return platform::MakeSelfRelative(parts);
  }
  std::unique_ptr<winnt_dir> dir_;
};

TEST_F(NtRequestTest, TimesAreSetAndFailuresNameTheCall) {
  // A whole number of milliseconds survives the trip through FILETIME's 100 ns units, so the time
  // read back can be compared for equality.
  const std::int64_t when = 1300000000000;  // 2011-03-13
  stme_request times;
  times.name = u"a.txt";
  times.last_write = when;
  dir_->control(&times);
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_EQ(FileTimeToMilliseconds(WriteTimeOf(u"C:\\data\\a.txt")), when);

  // A request that succeeds leaves an earlier error where it was.
  dir_->set_error(MakeFileError(0x51C3A7E2FFFF0001, file_error::kSeek));
  // Sends the same record a second time: the times already match, so the slot is all that could
  // change.
  dir_->control(&times);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kSeek);
  dir_->clear_error();

  times.name = u"missing.txt";
  dir_->control(&times);
  // The entry is opened before its times are written, so a missing one is reported under the open
  // step and not under SetFileTime.
  EXPECT_STREQ(FunctionOf(dir_->error()), "OpenFileW");
  EXPECT_EQ(dir_->error().GetCode(), file_error::kFileNotFound);

  times.name = u"a.txt";
  // Here the open succeeds and the second step fails, which shows that the recorded name follows
  // the failing step.
  platform::InjectFaultForTesting("SetFileTime", ERROR_ACCESS_DENIED);
  dir_->control(&times);
  EXPECT_STREQ(FunctionOf(dir_->error()), "SetFileTime");

  // An empty name is not the null name that stands for the directory. It is refused while being
  // resolved, so the error has a code but no function name.
  times.name = u"";
  dir_->control(&times);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kOpen);
  EXPECT_EQ(FunctionOf(dir_->error()), nullptr);
}

TEST_F(NtRequestTest, ShortNamesAreKeptAndMissingCallGivesCode14) {
  ssfn_request set;
  set.name = u"a.txt";
  set.short_name = u"ALPHA~1.TXT";
  dir_->control(&set);
  ASSERT_FALSE(dir_->error_pending()) << fs_testing::TextOf(dir_->error()).size();
  std::unique_ptr<i_dir::iterator> entry(dir_->find(u"a.txt"));
  ASSERT_NE(entry, nullptr);
  // Read back through a new listing entry, so the name comes from the file system and not from the
  // request record.
  EXPECT_EQ(std::u16string(entry->short_name()), u"ALPHA~1.TXT");

  // Another entry of the folder cannot take it; an invalid name is refused.
  set.name = u"b.txt";
  // `short_name` still holds ALPHA~1.TXT, which a.txt took above.
  dir_->control(&set);
  EXPECT_STREQ(FunctionOf(dir_->error()), "SetFileShortNameW");
  EXPECT_EQ(Win32CauseOf(dir_->error()), ERROR_ALREADY_EXISTS);
  // Eleven characters before the dot, where an 8.3 name allows eight.
  set.short_name = u"TOOLONGNAME.TXT";
  dir_->control(&set);
  EXPECT_EQ(Win32CauseOf(dir_->error()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kRename);

  // Hidden until the end of the scope. The export was found by the calls above, so this also shows
  // that hiding it later still takes effect.
  platform::ScopedHiddenExport gone("kernel32", "SetFileShortNameW");
  // A valid, unused short name, so that the missing export is the only thing left to fail.
  set.short_name = u"BETA.TXT";
  dir_->control(&set);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kNotSupported);
}

// The pending-operations value as UTF-16 units, terminators included.
std::u16string PendingRenames() {
  // A value of more than 4096 bytes would make the query fail and come back as "(no value)".
  std::vector<BYTE> bytes(4096);
  DWORD size = static_cast<DWORD>(bytes.size());
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return u"(no key)";
  }
  LSTATUS status = RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, nullptr, bytes.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return u"(no value)";
  std::u16string units;
  // Joins two bytes to a unit, low byte first: 5C 00 gives 0x005C, a backslash. The `i + 1` bound
  // drops an odd last byte.
  for (DWORD i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  return units;
}

TEST_F(NtRequestTest, DelayedRenamesAreRecordedAndUncSourcesRefused) {
  using namespace std::string_literals;
  pdrn_request rename;
  rename.source = u"a.txt";
  rename.target = u"sub\\moved.txt";
  // Preset so that the check below proves the request clears the slot on success.
  dir_->set_error(MakeFileError(0x51C3A7E2FFFF0002, file_error::kSeek));
  dir_->control(&rename);
  EXPECT_FALSE(dir_->error_pending());
  pdrn_request remove;
  remove.source = u"sub\\";
  dir_->control(&remove);
  EXPECT_FALSE(dir_->error_pending());
  // Both land in the session manager's list: the names resolved against the
  // directory, the final separator gone, an empty target for the deletion.
  const std::u16string recorded = u"\\??\\C:\\data\\a.txt\0\\??\\C:\\data\\sub\\moved.txt\0"
                                  u"\\??\\C:\\data\\sub\0\0\0"s;
  // The `s` suffix keeps the embedded NULs in the string's length. The three at the end close the
  // deletion's source, its empty target and the whole list.
  EXPECT_EQ(PendingRenames(), recorded);

  // Plain UNC, prefixed UNC and an empty source are all refused with the operation's own code.
  for (const char16_t* source : {u"\\\\srv\\share\\x", u"\\\\?\\UNC\\srv\\share\\x", u""}) {
    SCOPED_TRACE(platform::ToUtf8(source));
    pdrn_request bad;
    bad.source = source;
    dir_->control(&bad);
    EXPECT_EQ(dir_->error().GetCode(), file_error::kRename);
  }
  platform::InjectFaultForTesting("MoveFileExW", ERROR_ACCESS_DENIED);
  dir_->control(&rename);
  EXPECT_STREQ(FunctionOf(dir_->error()), "MoveFileExW");
  // The failed request has added nothing to the two entries recorded above.
  EXPECT_EQ(PendingRenames(), recorded);
}

TEST_F(NtRequestTest, CompressionEncryptionAndFileSystemName) {
  // The compression record carries no name, so it acts on the directory itself and needs an object
  // opened on `sub`.
  std::unique_ptr<winnt_dir> sub = std::make_unique<winnt_dir>(u"C:\\data\\sub\\");
  cmpr_request on{request::kCMPR, 1};
  sub->control(&on);
  EXPECT_FALSE(sub->error_pending());
  EXPECT_NE(GetFileAttributesW(u"C:\\data\\sub") & FILE_ATTRIBUTE_COMPRESSED, 0u);
  cmpr_request off{request::kCMPR, 0};
  sub->control(&off);
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\sub") & FILE_ATTRIBUTE_COMPRESSED, 0u);
  platform::InjectFaultForTesting("DeviceIoControl", ERROR_ACCESS_DENIED);
  sub->control(&on);
  // The error names the control code, which tells the maintainer more than DeviceIoControl would.
  EXPECT_STREQ(FunctionOf(sub->error()), "FSCTL_SET_COMPRESSION");
  // Constructing a directory on a missing path is not an error; the first request that opens it
  // is.
  std::unique_ptr<winnt_dir> gone = std::make_unique<winnt_dir>(u"C:\\nowhere\\");
  gone->control(&on);
  EXPECT_STREQ(FunctionOf(gone->error()), "OpenFileW");

  crpt_request encrypt;
  encrypt.name = u"a.txt";
  encrypt.encrypt = 1;
  dir_->control(&encrypt);
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_NE(GetFileAttributesW(u"C:\\data\\a.txt") & FILE_ATTRIBUTE_ENCRYPTED, 0u);
  // Setting other attributes keeps it, decrypting clears it.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\data\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_NE(GetFileAttributesW(u"C:\\data\\a.txt") & FILE_ATTRIBUTE_ENCRYPTED, 0u);
  // `encrypt` keeps its default of 0, which asks for decryption.
  crpt_request decrypt;
  decrypt.name = u"a.txt";
  dir_->control(&decrypt);
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\a.txt") & FILE_ATTRIBUTE_ENCRYPTED, 0u);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\data\\b.txt", FILE_ATTRIBUTE_READONLY));
  encrypt.name = u"b.txt";
  dir_->control(&encrypt);
  EXPECT_STREQ(FunctionOf(dir_->error()), "EncryptFileW");
  EXPECT_EQ(Win32CauseOf(dir_->error()), ERROR_FILE_READ_ONLY);

  gfst_request name;
  // Junk in the field shows that the answer overwrites it.
  name.file_system[0] = u'x';
  sub->control(&name);
  EXPECT_FALSE(sub->error_pending());
  EXPECT_EQ(std::u16string(name.file_system), u"NTFS");
  // The record still holds "NTFS" from the call above, so the last check shows that a failure
  // empties the field.
  platform::InjectFaultForTesting("GetVolumeInformationW", ERROR_NOT_READY);
  sub->control(&name);
  EXPECT_STREQ(FunctionOf(sub->error()), "GetVolumeInformationW");
  EXPECT_EQ(name.file_system[0], 0);
}

TEST_F(NtRequestTest, UnknownCodesFallThroughToNotSupported) {
  struct {
    std::uint32_t code;
  } unknown{RequestCode("ZZZZ")};
  // A bare code is enough of a record here, since an unknown code is turned down without any
  // further field being needed.
  dir_->control(&unknown);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kNotSupported);
  // A code of the Win32 directory still answers there.
  gsyp_request path{request::kGSYP};
  dir_->control(&path);
  // The kNotSupported from the step above was still pending, so this request has cleared it.
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_EQ(std::u16string(path.path), u"C:\\data\\");
  std::unique_ptr<i_dir::iterator> it(dir_->find(u"a.txt"));
  it->control(&unknown);
  EXPECT_EQ(it->error().GetCode(), file_error::kNotSupported);
}

// The blob format written out by hand: four little-endian lengths, each
// followed by its bytes, in the order DACL, group, owner, SACL.
std::vector<std::uint8_t> HandBlob(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> blob;
  for (const auto& p : parts) {
    std::uint32_t n = static_cast<std::uint32_t>(p.size());
    // Lowest byte first: a length of 276 (0x114) is written as 14 01 00 00. An empty part leaves
    // just four zero bytes.
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    blob.insert(blob.end(), p.begin(), p.end());
  }
  return blob;
}

TEST_F(NtRequestTest, SecurityBlobsRoundTripBetweenEntries) {
  std::vector<BYTE> dacl = DaclDescriptor(0x120089);
  ASSERT_TRUE(SetFileSecurityW(u"C:\\data\\a.txt", DACL_SECURITY_INFORMATION, dacl.data()));

  std::unique_ptr<i_dir::iterator> it(dir_->find(u"a.txt"));
  ASSERT_NE(it, nullptr);
  grsq_request read;
  it->control(&read);
  ASSERT_NE(read.blob, nullptr);
  SecuritySnapshot snapshot;
  ASSERT_TRUE(snapshot.load(read.blob, read.size));
  // 16 is the four length fields of 4 bytes, present even for parts that are empty.
  EXPECT_EQ(read.size, 16 + snapshot.at(0).descriptor.size() + snapshot.at(1).descriptor.size() +
                           snapshot.at(2).descriptor.size() + snapshot.at(3).descriptor.size());
  EXPECT_FALSE(snapshot.at(0).descriptor.empty());
  EXPECT_FALSE(snapshot.at(2).descriptor.empty());

  srsq_request apply;
  apply.name = u"b.txt";
  apply.blob = read.blob;
  apply.size = read.size;
  dir_->control(&apply);
  EXPECT_FALSE(dir_->error_pending());
  SecuritySnapshot a, b;
  a.read(u"C:\\data\\a.txt");
  b.read(u"C:\\data\\b.txt");
  // Comparing the serialized forms covers all four parts at once, empty ones included.
  EXPECT_EQ(a.serialize(), b.serialize());
  // Freed only now, because `apply.blob` points to the same memory.
  std::free(read.blob);

  // An iterator with a pending error leaves the request alone.
  std::unique_ptr<i_dir::iterator> list(dir_->iterate());
  while (!list->error_pending()) list->next();
  grsq_request untouched;
  list->control(&untouched);
  EXPECT_EQ(untouched.blob, nullptr);
}

TEST_F(NtRequestTest, UnreadablePartsStayEmptyAndTheOthersAreApplied) {
  std::vector<BYTE> dacl = DaclDescriptor(0x120089);
  ASSERT_TRUE(SetFileSecurityW(u"C:\\data\\a.txt", DACL_SECURITY_INFORMATION, dacl.data()));
  // The first part's read fails: the DACL is empty, the rest is read.
  platform::InjectFaultForTesting("GetFileSecurityW", ERROR_ACCESS_DENIED);
  SecuritySnapshot partial;
  partial.read(u"C:\\data\\a.txt");
  // Parts are indexed in blob order: 0 DACL, 1 group, 2 owner, 3 SACL. They are read by separate
  // calls, so one fault empties one part.
  EXPECT_TRUE(partial.at(0).descriptor.empty());
  EXPECT_FALSE(partial.at(2).descriptor.empty());

  // An entry whose security cannot be read at all gives four zero lengths,
  // and applying those changes nothing and clears the error.
  platform::InjectFaultForTesting("GetFileSecurityW", ERROR_ACCESS_DENIED, {1, true});
  SecuritySnapshot none;
  none.read(u"C:\\data\\a.txt");
  // This fault stays armed for further calls, so it must go before b.txt is read, or `before`
  // would be empty too.
  platform::ClearFaultsForTesting();
  EXPECT_EQ(none.serialize(), std::vector<std::uint8_t>(16, 0));
  SecuritySnapshot before;
  before.read(u"C:\\data\\b.txt");
  // `apply` only points into this vector, which therefore has to outlive the request.
  std::vector<std::uint8_t> empty = none.serialize();
  srsq_request apply;
  apply.name = u"b.txt";
  apply.blob = empty.data();
  apply.size = static_cast<std::uint32_t>(empty.size());
  dir_->set_error(MakeFileError(0x51C3A7E2FFFF0003, file_error::kSeek));
  dir_->control(&apply);
  EXPECT_FALSE(dir_->error_pending());
  SecuritySnapshot after;
  after.read(u"C:\\data\\b.txt");
  EXPECT_EQ(after.serialize(), before.serialize());

  // A part that cannot be written is skipped and the others still land: an
  // owner the caller may not set, beside a DACL it may.
  SecuritySnapshot source;
  source.read(u"C:\\data\\a.txt");
  // Only the owner is filled in, so this descriptor can change nothing else.
  std::vector<std::uint8_t> foreign_owner = platform::MakeSelfRelative([] {
    platform::SecurityParts p;
    p.owner = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18
    return p;
  }());
  std::vector<std::uint8_t> blob =
      HandBlob({source.at(0).descriptor, {}, foreign_owner, {}});
  apply.blob = blob.data();
  apply.size = static_cast<std::uint32_t>(blob.size());
  dir_->control(&apply);
  EXPECT_FALSE(dir_->error_pending());
  SecuritySnapshot landed;
  landed.read(u"C:\\data\\b.txt");
  EXPECT_EQ(landed.at(0).descriptor, source.at(0).descriptor);
  EXPECT_EQ(landed.at(2).descriptor, before.at(2).descriptor);

  // A blob that ends inside a length or inside a part's bytes leaves that
  // part and the later ones empty.
  blob.resize(4 + source.at(0).descriptor.size() + 2);
  // The blob now ends two bytes into the group's length: with a DACL part of 48 bytes, at 4 + 48 +
  // 2 = 54.
  SecuritySnapshot cut;
  EXPECT_FALSE(cut.load(blob.data(), blob.size()));
  EXPECT_EQ(cut.at(0).descriptor, source.at(0).descriptor);
  EXPECT_TRUE(cut.at(1).descriptor.empty());
  // Three bytes short of the DACL's end: 49 bytes in the same example, though the length field
  // still says 48.
  std::vector<std::uint8_t> short_part(blob.begin(), blob.begin() + 4 + source.at(0).descriptor.size() - 3);
  SecuritySnapshot inside;
  EXPECT_FALSE(inside.load(short_part.data(), short_part.size()));
  EXPECT_TRUE(inside.at(0).descriptor.empty());

  // The empty name fails before the blob matters, with kCreate here where the time request gives
  // kOpen.
  apply.name = u"";
  dir_->control(&apply);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kCreate);
}

}  // namespace
