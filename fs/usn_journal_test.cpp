// Tests of the change journal objects and the file-record reader over the layer's per-volume journal.
#include "fs/usn_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/winnt_dir.h"
#include "fs/winnt_dir_requests.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/probe_process.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::FunctionOf;

// Makes real file changes on drive C: and checks the journal records and errors that result. The
// main path is to note next_usn, change files, open a reader at that position and collect its
// records with ReadAll as Seen values, which outlive the reader's buffer. The fixture supplies the
// folder C:\j and clears injected faults afterwards. Two tests work below the classes, one writing
// a journal file byte by byte, the other parsing a raw DeviceIoControl reply. The last two reach
// the objects through winnt_dir requests, with changes from a second process or with injected
// faults.
struct Seen {
  std::uint64_t file, parent;
  std::int64_t usn;
  std::uint32_t reason;
  std::string name;
};

// Drains the reader until Next answers null, so the same reader can be drained again after new
// changes. Fields are copied at once because the record's bytes last only until the next call. An
// error thrown by Next passes through to the test.
std::vector<Seen> ReadAll(UsnJournalReader* reader) {
  std::vector<Seen> out;
  while (const std::uint8_t* r = reader->Next()) {
    out.push_back({UsnRecord::FileReference(r), UsnRecord::ParentReference(r), UsnRecord::Usn(r),
                   UsnRecord::Reason(r), platform::ToUtf8(UsnRecord::Name(r))});
  }
  return out;
}

class UsnJournalTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    // This also puts a record into the journal before a test opens it, which the reads from
    // position 0 rely on.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\j", nullptr));
  }
  void TearDown() override {
    platform::ClearFaultsForTesting();
    FsTest::TearDown();
  }
  // Creates or empties the file and writes the text twice through one handle. The second write
  // extends the file again but adds no record: with "abc" the file ends at 6 bytes and the journal
  // shows one extend record before the close. A failed open ends only this helper, not the calling
  // test.
  static void Write(const char16_t* path, const char* text) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &done, nullptr);
    WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &done, nullptr);
    CloseHandle(h);
  }
  // File references in this layer's records equal the inodes of the host files, so tests can
  // compare the two. lstat looks at the entry itself and does not follow a link.
  static std::uint64_t InodeOf(const char16_t* path) {
    struct stat st;
    EXPECT_EQ(::lstat(platform::MapPath(path).host.c_str(), &st), 0);
    return st.st_ino;
  }
};

constexpr std::uint32_t kCreate = 0x100, kDelete = 0x200, kOldName = 0x1000, kNewName = 0x2000, kClose = 0x80000000,
                        kExtend = 0x2, kOverwrite = 0x1;

TEST_F(UsnJournalTest, RecordsFollowTheChangesInOrderFromTheOldest) {
  UsnJournalImpl journal(u"C:\\");
  // The copy is taken before any change, so its next_usn is where the first record of this test
  // will start.
  const UsnJournalData first = journal.GetData();
  Write(u"C:\\j\\a.txt", "abc");
  ASSERT_TRUE(MoveFileExW(u"C:\\j\\a.txt", u"C:\\j\\b.txt", 0));
  ASSERT_TRUE(DeleteFileW(u"C:\\j\\b.txt"));

  UsnJournalReader* reader = nullptr;
  ASSERT_FALSE(journal.CreateReader(first.next_usn, &reader));
  std::unique_ptr<UsnJournalReader> owned(reader);
  std::vector<Seen> seen = ReadAll(reader);
  // create, the first write (extends), close, old name, new name, delete.
  ASSERT_EQ(seen.size(), 6u);
  const std::uint64_t dir = InodeOf(u"C:\\j");
  EXPECT_EQ(seen[0].usn, first.next_usn);
  EXPECT_EQ(seen[0].reason, kCreate);
  EXPECT_EQ(seen[0].name, "a.txt");
  EXPECT_EQ(seen[0].parent, dir);
  EXPECT_EQ(seen[1].reason, kExtend);
  EXPECT_EQ(seen[2].reason, kExtend | kClose);
  EXPECT_EQ(seen[3].reason, kOldName);
  EXPECT_EQ(seen[3].name, "a.txt");
  EXPECT_EQ(seen[4].reason, kNewName | kClose);
  EXPECT_EQ(seen[4].name, "b.txt");
  EXPECT_EQ(seen[5].reason, kDelete | kClose);
  for (const Seen& s : seen) EXPECT_EQ(s.file, seen[0].file);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].usn, seen[i - 1].usn);

  // At the end the reader answers null, and asks again from there later.
  EXPECT_EQ(reader->Next(), nullptr);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\j\\d", nullptr));
  std::vector<Seen> later = ReadAll(reader);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].name, "d");

  // Start 0 is the oldest record: the test's own folder.
  UsnJournalReader* oldest = nullptr;
  ASSERT_FALSE(journal.CreateReader(0, &oldest));
  std::unique_ptr<UsnJournalReader> owned_oldest(oldest);
  const std::uint8_t* r = oldest->Next();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(UsnRecord::Usn(r), std::max(first.first_usn, first.lowest_valid_usn));
}

// A handle that has only appended so far is not taken to append again when
// a call on it or another writer of the file came between its writes.
TEST_F(UsnJournalTest, AWriteAfterAppendsIsSeenToOverwrite) {
  enum class Between { kNothing, kSeekBack, kOtherHandleExtends, kRead };
  // Three writes of 5 bytes leave the file at 15 bytes and h at position 15. With kNothing the
  // last write starts there and only extends. After kSeekBack it covers bytes 2 to 6, after kRead
  // bytes 5 to 9. With kOtherHandleExtends the file has grown to 21 bytes, so bytes 15 to 19 fall
  // inside it. These three must therefore add kOverwrite.
  const struct {
    Between between;
    std::uint32_t reasons;
  } cases[] = {{Between::kNothing, kExtend},
               {Between::kSeekBack, kExtend | kOverwrite},
               {Between::kOtherHandleExtends, kExtend | kOverwrite},
               {Between::kRead, kExtend | kOverwrite}};
  UsnJournalImpl journal(u"C:\\");
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.between));
    const UsnJournalData before = journal.GetData();
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = CreateFileW(u"C:\\j\\log.txt", GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteFile(h, "line\n", 5, &done, nullptr));
    if (c.between == Between::kSeekBack) {
      ASSERT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    } else if (c.between == Between::kOtherHandleExtends) {
      HANDLE other = CreateFileW(u"C:\\j\\log.txt", GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(other, INVALID_HANDLE_VALUE);
      ASSERT_EQ(SetFilePointer(other, 0, nullptr, FILE_END), 15u);
      ASSERT_TRUE(WriteFile(other, "other\n", 6, &done, nullptr));
      CloseHandle(other);
    } else if (c.between == Between::kRead) {
      ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
      char head[5];
      ASSERT_TRUE(ReadFile(h, head, sizeof head, &done, nullptr));
    }
    ASSERT_TRUE(WriteFile(h, "last\n", 5, &done, nullptr));
    CloseHandle(h);

    UsnJournalReader* reader = nullptr;
    ASSERT_FALSE(journal.CreateReader(before.next_usn, &reader));
    std::unique_ptr<UsnJournalReader> owned(reader);
    std::uint32_t closed = 0;
    std::uint64_t file = 0;
    // The reference is learnt from the creation record, and matching by it skips other files. Each
    // later close record overwrites closed, so the last one stays.
    for (const Seen& s : ReadAll(reader)) {
      if (s.name == "log.txt" && (s.reason & kCreate) != 0) file = s.file;
      if (s.file == file && (s.reason & kClose) != 0 && (s.reason & kCreate) == 0) closed = s.reason;
    }
    // The other handle's own close record comes first; the last is this
    // handle's.
    EXPECT_EQ(closed, c.reasons | kClose);
  }
}

TEST_F(UsnJournalTest, PositionsTheJournalDoesNotHoldFail) {
  UsnJournalImpl journal(u"C:\\");
  const UsnJournalData data = journal.GetData();
  // Position 0 would ask for the oldest record, so the first position must be above 0 for a
  // failing one below it to exist.
  ASSERT_GT(data.first_usn, 0);
  UsnJournalReader* reader = nullptr;
  ASSERT_FALSE(journal.CreateReader(0, &reader));
  UsnJournalReader* kept = reader;
  // Below the oldest position: code 43, the earlier reader stays.
  Common::Error below = journal.CreateReader(data.first_usn - 8, &reader);
  EXPECT_EQ(below.GetCode(), file_error::kUsnRangeMissing);
  EXPECT_EQ(reader, kept);
  // Inside a record: the first refill fails with code 42.
  ASSERT_FALSE(journal.CreateReader(data.first_usn + 8, &reader));
  EXPECT_NE(reader, kept);
  // CreateReader deletes the reader it replaces, so the smart pointer takes over only after the
  // last call; owning it earlier would delete the first reader twice.
  std::unique_ptr<UsnJournalReader> owned(reader);
  try {
    // Only reading finds that no record starts here. Even a record with a one-character name takes
    // 64 bytes, so 8 bytes past its start is still inside it.
    reader->Next();
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), file_error::kUsnEntryNotFound);
  }
}

TEST_F(UsnJournalTest, ARecreatedJournalHasANewIdAndOldReadersFail) {
  UsnJournalImpl journal(u"C:\\");
  UsnJournalReader* reader = nullptr;
  ASSERT_FALSE(journal.CreateReader(0, &reader));
  std::unique_ptr<UsnJournalReader> owned(reader);
  HANDLE volume = CreateFileW(u"\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  std::uint8_t remove[16] = {};
  std::uint64_t id = journal.GetData().journal_id;
  std::memcpy(remove, &id, 8);
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_DELETE_USN_JOURNAL, remove, sizeof remove, nullptr, 0, &got, nullptr));
  CloseHandle(volume);
  Write(u"C:\\j\\new.txt", "x");
  // Opening the journal again after the deletion yields a fresh id. The old reader was created
  // from data with the old id, so its next read is refused and the error names the failing control
  // call.
  UsnJournalImpl again(u"C:\\");
  EXPECT_NE(again.GetData().journal_id, id);
  try {
    reader->Next();
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_STREQ(FunctionOf(error), "DeviceIoControl(FSCTL_READ_USN_JOURNAL)");
  }
}

// A journal written by hand: the layer's 64-byte header (magic "LUSNJRNL",
// the journal id) and two USN_RECORD_V2 records laid out field by field:
// length, major 2, minor 0, file and parent references, USN (the record's
// offset), time stamp, reason, source info, security id, attributes, name
// length and offset (60), the name, padding to 8 bytes.
TEST_F(UsnJournalTest, RecordsWrittenByHandAreRead) {
  auto le = [](std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  std::vector<std::uint8_t> file = {'L', 'U', 'S', 'N', 'J', 'R', 'N', 'L'};
  le(file, 0x1122334455667788ull, 8);
  file.resize(64, 0);
  auto record = [&](std::uint64_t ref, std::uint64_t parent, std::uint32_t reason, const std::u16string& name) {
    // Rounds up to a multiple of 8: "hand.txt" needs 60 + 16 = 76 bytes and gets 80. The padding
    // loop below must reach exactly this length, or the next record would not start where this one
    // says it ends.
    std::size_t length = (60 + 2 * name.size() + 7) / 8 * 8;
    // Taken before anything is appended, so it is this record's own offset: 64 for the first, 144
    // for the second.
    std::uint64_t usn = file.size();
    le(file, length, 4);
    le(file, 2, 2);
    le(file, 0, 2);
    le(file, ref, 8);
    le(file, parent, 8);
    le(file, usn, 8);
    le(file, 130000000000000000ull, 8);
    le(file, reason, 4);
    le(file, 0, 4);
    le(file, 0, 4);
    le(file, 0x20, 4);
    le(file, 2 * name.size(), 2);
    le(file, 60, 2);
    for (char16_t c : name) le(file, c, 2);
    while (file.size() % 8 != 0) file.push_back(0);
  };
  record(0x0005000000000041ull, 0x0005000000000005ull, 0x100, u"hand.txt");
  record(0x0005000000000041ull, 0x0005000000000005ull, 0x80000200, u"hand.txt");
  {
    UsnJournalImpl made(u"C:\\");  // makes the volume's state folder
  }
  // The stream is a temporary that closes at the end of this statement, so the bytes are written
  // out before the next journal object reads them.
  std::ofstream(platform::SystemRoot() + "/objects/volumes/C/journal", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  UsnJournalImpl journal(u"C:\\");
  EXPECT_EQ(journal.GetData().journal_id, 0x1122334455667788ull);
  // 64 header bytes and two records of 80 make 224, the position the next record would get.
  EXPECT_EQ(journal.GetData().next_usn, static_cast<std::int64_t>(file.size()));
  UsnJournalReader* reader = nullptr;
  ASSERT_FALSE(journal.CreateReader(0, &reader));
  std::unique_ptr<UsnJournalReader> owned(reader);
  std::vector<Seen> seen = ReadAll(reader);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].file, 0x0005000000000041ull);
  EXPECT_EQ(seen[0].parent, 0x0005000000000005ull);
  EXPECT_EQ(seen[0].usn, 64);
  EXPECT_EQ(seen[0].name, "hand.txt");
  EXPECT_EQ(seen[1].reason, 0x80000200u);
}

// The reply of FSCTL_READ_USN_JOURNAL read by hand at the documented
// offsets, beside the reader's helpers.
TEST_F(UsnJournalTest, RepliesFollowTheDocumentedLayout) {
  WCHAR name[64];
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", name, 64));
  std::u16string volume(name);
  ASSERT_EQ(volume.substr(0, 11), u"\\\\?\\Volume{");
  ASSERT_EQ(volume.back(), u'\\');
  // With its trailing backslash the name means the root folder; without it, CreateFileW opens the
  // volume itself, which the control codes need.
  volume.pop_back();
  HANDLE h = CreateFileW(volume.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // USN_JOURNAL_DATA is seven 8-byte fields, 56 bytes in all, with the journal id at 0 and the
  // next USN at 16.
  std::uint8_t data[56];
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, data, sizeof data, &got, nullptr));
  EXPECT_EQ(got, 56u);
  std::uint64_t next;
  std::memcpy(&next, data + 16, 8);
  Write(u"C:\\j\\z.txt", "q");
  // The request holds the start USN at 0, the reason mask at 8 and the journal id at 32. The
  // fields left at zero ask for no waiting, so the call returns with what is there.
  std::uint8_t request[40] = {};
  std::memcpy(request, &next, 8);
  std::uint32_t mask = 0xFFFFFFFF;
  std::memcpy(request + 8, &mask, 4);
  std::memcpy(request + 32, data, 8);
  std::uint8_t reply[4096];
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_READ_USN_JOURNAL, request, sizeof request, reply, sizeof reply, &got, nullptr));
  // The reply opens with the 8-byte USN to continue from; then come the records, with 60 fixed
  // bytes before the name.
  ASSERT_GT(got, 8u + 60u);
  const std::uint8_t* r = reply + 8;
  std::uint32_t length;
  std::uint16_t major, name_length, name_offset;
  std::memcpy(&length, r, 4);
  std::memcpy(&major, r + 4, 2);
  std::memcpy(&name_length, r + 56, 2);
  std::memcpy(&name_offset, r + 58, 2);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(length % 8, 0u);
  EXPECT_EQ(name_offset, 60);
  // Counted in bytes, not characters: "z.txt" has five UTF-16 units, so 10.
  EXPECT_EQ(name_length, 10);
  EXPECT_EQ(r[name_offset], 'z');
  std::int64_t usn;
  std::memcpy(&usn, r + 24, 8);
  EXPECT_EQ(static_cast<std::uint64_t>(usn), next);
  // A journal id of another journal is refused.
  request[32] ^= 1;
  EXPECT_FALSE(DeviceIoControl(h, FSCTL_READ_USN_JOURNAL, request, sizeof request, reply, sizeof reply, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"C:\\j\\", name, 64));
  EXPECT_EQ(GetLastError(), ERROR_NOT_A_REPARSE_POINT);
}

// Builds the path of `reference` from file records, up to the volume root.
std::string PathFromFileRecords(FileRecordInfoReader* reader, std::uint64_t reference, std::uint64_t root) {
  std::string path;
  for (int depth = 0; reference != root && depth < 64; ++depth) {
    FileRecordInfo info;
    Common::Error error = reader->GetRecordInfo(reference, &info);
    if (error) return "<error>";
    path = "\\" + platform::ToUtf8(info.name) + path;
    reference = info.parent;
  }
  return "C:" + path;
}

TEST_F(UsnJournalTest, APathIsRebuiltAfterChangesOfASecondProcess) {
  std::unique_ptr<winnt_dir> dir = std::make_unique<winnt_dir>(u"C:\\j\\");
  usnj_request open_journal;
  dir->control(&open_journal);
  ASSERT_NE(open_journal.journal, nullptr) << fs_testing::TextOf(dir->error()).size();
  std::unique_ptr<UsnJournal> journal(open_journal.journal);
  const std::int64_t start = journal->GetData().next_usn;

  platform::testing::ProbeProcess other(OBJECT_PROBE_PATH);
  EXPECT_EQ(other.Ask("mkdir C:\\j\\p"), "ok 0");
  EXPECT_EQ(other.Ask("mkdir C:\\j\\p\\q"), "ok 0");
  EXPECT_EQ(other.Ask("open-file f C:\\j\\p\\q\\f.txt 40000000 0 1"), "ok 0");
  EXPECT_EQ(other.Ask("write f 0 hello"), "ok 5");
  EXPECT_EQ(other.Ask("close f"), "ok 0");
  EXPECT_EQ(other.Ask("open-file g C:\\j\\p\\gone.txt 40000000 0 1"), "ok 0");
  EXPECT_EQ(other.Ask("close g"), "ok 0");
  // The file inside keeps naming its folder by reference, and a rename does not change that, so
  // its path follows the new name r.
  EXPECT_EQ(other.Ask("move C:\\j\\p\\q C:\\j\\p\\r"), "ok 0");
  EXPECT_EQ(other.Ask("move C:\\j\\p\\r\\f.txt C:\\j\\p\\r\\final.txt"), "ok 0");
  EXPECT_EQ(other.Ask("delete C:\\j\\p\\gone.txt"), "ok 0");
  EXPECT_EQ(other.Finish(), 0);

  UsnJournalReader* reader = nullptr;
  ASSERT_FALSE(journal->CreateReader(start, &reader));
  std::unique_ptr<UsnJournalReader> owned(reader);
  // The journal's view: the newest name and parent of every reference, and
  // which references were deleted.
  std::map<std::uint64_t, Seen> latest;
  std::uint64_t file = 0, gone = 0;
  // Records come in journal order, so the newest one stays: for a rename, the new name wins over
  // the old. The two references are picked up at creation, while the files still have their first
  // names.
  for (const Seen& s : ReadAll(reader)) {
    latest[s.file] = s;
    if (s.name == "f.txt" && (s.reason & kCreate)) file = s.file;
    if (s.name == "gone.txt" && (s.reason & kCreate)) gone = s.file;
  }
  ASSERT_NE(file, 0u);
  ASSERT_NE(gone, 0u);
  EXPECT_NE(latest[gone].reason & kDelete, 0u);
  const std::uint64_t top = InodeOf(u"C:\\j");
  std::string from_journal;
  // Follows parents from the file through r and p and stops at C:\j, which was made before start.
  // Testing count first keeps operator[] from adding an empty entry for an unknown parent.
  for (std::uint64_t at = file; at != top && latest.count(at) != 0; at = latest[at].parent) {
    from_journal = "\\" + latest[at].name + from_journal;
  }
  EXPECT_EQ(from_journal, "\\p\\r\\final.txt");

  frei_request open_records;
  dir->control(&open_records);
  ASSERT_NE(open_records.reader, nullptr);
  std::unique_ptr<FileRecordInfoReader> records(open_records.reader);
  // The file records hold the present state of the volume and lead up to its root, so this path
  // includes \j, where the walk above stopped.
  EXPECT_EQ(PathFromFileRecords(records.get(), file, InodeOf(u"C:\\")), "C:\\j\\p\\r\\final.txt");
  FileRecordInfo info;
  EXPECT_EQ(records->GetRecordInfo(gone, &info).GetCode(), file_error::kUsnEntryNotFound);
}

TEST_F(UsnJournalTest, RequestFailuresAreStoredAndReplaceNothing) {
  std::unique_ptr<winnt_dir> dir = std::make_unique<winnt_dir>(u"C:\\j\\");
  usnj_request open_journal;
  // The three faults hit the steps of opening in their order: volume name, volume handle, journal
  // query. Each serves for one call, so the later requests get past the earlier steps.
  platform::InjectFaultForTesting("GetVolumeNameForVolumeMountPointW", ERROR_NOT_READY);
  dir->control(&open_journal);
  EXPECT_EQ(open_journal.journal, nullptr);
  EXPECT_STREQ(FunctionOf(dir->error()), "GetVolumeNameForVolumeMountPointW");
  EXPECT_EQ(dir->error().GetCode(), file_error::kDriveNotReady);
  dir->clear_error();
  frei_request open_records;
  platform::InjectFaultForTesting("CreateFileW", ERROR_ACCESS_DENIED);
  dir->control(&open_records);
  EXPECT_EQ(open_records.reader, nullptr);
  EXPECT_STREQ(FunctionOf(dir->error()), "CreateFileW");
  platform::InjectFaultForTesting("DeviceIoControl", ERROR_JOURNAL_NOT_ACTIVE);
  // There is no clear_error in between: the stored CreateFileW error gives way to the new one.
  dir->control(&open_journal);
  EXPECT_STREQ(FunctionOf(dir->error()), "DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)");
  EXPECT_EQ(dir->error().GetCode(), file_error::kRead);
  // Success leaves an earlier error alone.
  dir->control(&open_journal);
  ASSERT_NE(open_journal.journal, nullptr);
  delete open_journal.journal;
  EXPECT_TRUE(dir->error_pending());
}

}  // namespace
