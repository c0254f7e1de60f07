// Tests of file backup into chunk streams and restore from them, through the BKUP and RSTR requests.
#include "fs/file_backup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_identifier.h"
#include "fs/file_time.h"
#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "fs/security_snapshot.h"
#include "fs/winnt_dir.h"
#include "fs/winnt_dir_requests.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/security_descriptor.h"
#include "platform/win32/modules/win32.h"

namespace {

using Streams = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

// Keeps every chunk stream it is given, in order.
class MemorySink : public file_backup_sink {
 public:
  // Holds the sink and an index rather than a pointer to the entry, because a later open_stream
  // can grow the vector and move its entries. The sink has to outlive each stream it hands out.
  class stream : public file_backup_stream {
   public:
    stream(MemorySink& sink, std::size_t index) : sink_(sink), index_(index) {}
    void write(std::unique_ptr<raw_data> chunk) override {
      auto& bytes = sink_.streams[index_].second;
      // Only the bytes from `offset` on, `size` of them, are valid content. They are copied, since
      // the chunk is freed when this call returns.
      bytes.insert(bytes.end(), chunk->data + chunk->offset, chunk->data + chunk->offset + chunk->size);
    }

   private:
    MemorySink& sink_;
    std::size_t index_;
  };
  file_backup_stream* open_stream(std::uint32_t kind) override {
    // The entry is made when the stream is opened, not at the first write, so a stream that
    // receives no bytes still counts among the kinds. Its index is then size() - 1.
    streams.emplace_back(kind, std::vector<std::uint8_t>());
    return new stream(*this, streams.size() - 1);
  }
  Streams streams;
};

// Hands out stored chunk streams.
class MemorySource : public file_backup_source {
 public:
  explicit MemorySource(Streams streams) : streams_(std::move(streams)) {}
  i_file* next_stream(std::uint32_t* kind) override {
    // Past the last stored stream each call gives null again, with the end error set, so a reader
    // can tell the end from a stream.
    if (next_ >= streams_.size()) {
      set_error(MakeFileError(0x51C3A7E6FFFF0001, file_error::kEnd));
      return nullptr;
    }
    *kind = streams_[next_].first;
    // The kind has to be read before this line, because the increment already moves on to the
    // following stream.
    return new memory_file(streams_[next_++].second);
  }

 private:
  Streams streams_;
  std::size_t next_ = 0;
};

// Answers questions from a prepared queue and records the code and path of each one. `on_ask` runs
// after recording and before the answer is given, which lets a test change the world between a
// failure and its retry. Once the queue is empty the answer is 0, cancel, so one question more
// than planned ends the work instead of looping.
class ScriptedCallback : public file_backup_callback {
 public:
  void progress(std::uint64_t total) override { last_total = total; }
  // Never cancels by itself, so a cancelled result in these tests can only come from an answer of
  // `ask`.
  bool is_cancelled() override { return false; }
  int ask(const Common::Error& error, const char16_t* path) override {
    asked.push_back(error.GetCode());
    paths.emplace_back(path);
    if (on_ask) on_ask();
    if (answers.empty()) return 0;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<int> answers;
  std::vector<std::uint32_t> asked;
  std::vector<std::u16string> paths;
  std::function<void()> on_ask;
  std::uint64_t last_total = 0;
};

// Order and duplicates are kept, so comparing the result checks which streams were opened, how
// often and in what sequence.
std::vector<std::uint32_t> KindsOf(const Streams& s) {
  std::vector<std::uint32_t> kinds;
  for (const auto& [kind, bytes] : s) kinds.push_back(kind);
  return kinds;
}

// Gives each test the folders C:\src and C:\dst with a winnt_dir on each, and turns one backup or
// restore request into a single call that returns its error. The tests make entries through the
// Win32 calls, back them up into a MemorySink and feed the recorded streams, whole or altered, to
// a restore.
class BackupTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\src", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dst", nullptr));
    // The directory objects are made only once both folders exist; a failed ASSERT above leaves
    // SetUp early, and the test body is then not run.
    src_ = std::make_unique<winnt_dir>(u"C:\\src\\");
    dst_ = std::make_unique<winnt_dir>(u"C:\\dst\\");
  }
  void TearDown() override {
    // A test that stops early can leave a fault armed, so it is cleared before the base class
    // cleans up and before the next test starts.
    platform::ClearFaultsForTesting();
    FsTest::TearDown();
  }
  // Replaces an existing file, and with a path such as "data.txt:meta" writes a named stream
  // instead. A failed ASSERT returns from this helper only; the calling test is marked as failed
  // but runs on.
  static void Write(const std::u16string& path, const std::string& text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << platform::ToUtf8(path);
    DWORD done = 0;
    if (!text.empty()) {
      ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr));
    }
    CloseHandle(h);
  }
  // A failed open for whatever reason gives "<missing>", which none of the expected texts equals.
  // The loop ends on a read error as well as at the end of the file.
  static std::string Read(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string text;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(h, block, sizeof block, &got, nullptr) && got != 0) text.append(block, got);
    CloseHandle(h);
    return text;
  }
  Common::Error Backup(winnt_dir& dir, const char16_t* name, MemorySink& sink, std::uint32_t flags = 0,
                       file_backup_callback* callback = nullptr) {
    the_identifier id(name);
    bkup_request r;
    r.sink = &sink;
    r.callback = callback;
    r.flags = flags;
    r.entry = name != nullptr ? &id : nullptr;
    // An error left by an earlier request is dropped first, so that the one returned belongs to
    // this request alone.
    dir.clear_error();
    dir.control(&r);
    return dir.TakeError();
  }
  // Takes the streams by value, so each call consumes its own copy and a test can restore the same
  // backup several times.
  Common::Error Restore(winnt_dir& dir, const char16_t* name, Streams streams, std::uint32_t flags = 0,
                        file_backup_callback* callback = nullptr) {
    MemorySource source(std::move(streams));
    rstr_request r;
    r.source = &source;
    r.callback = callback;
    r.flags = flags;
    r.name = name;
    dir.clear_error();
    dir.control(&r);
    return dir.TakeError();
  }
  std::unique_ptr<winnt_dir> src_, dst_;
};

// Returns the raw reparse data of the entry itself, since the open flag keeps links from being
// followed; the backup-semantics flag is what lets folders be opened. An entry without a reparse
// point makes the query fail and gives an empty vector, so empty() tells plain entries from links.
std::vector<BYTE> ReparseOf(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<BYTE> buffer(16384);
  DWORD got = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), 16384, &got, nullptr)) got = 0;
  CloseHandle(h);
  buffer.resize(got);
  return buffer;
}

// A mount point to `target` (a Windows path), written by hand.
std::vector<BYTE> JunctionBytes(const std::u16string& target) {
  std::u16string substitute = u"\\??\\" + target;
  std::vector<BYTE> b = {0x03, 0x00, 0x00, 0xA0};
  // Appends the low byte first, the order in which the Windows structure stores its 16-bit fields.
  auto put16 = [&b](std::size_t v) {
    b.push_back(static_cast<BYTE>(v & 0xFF));
    b.push_back(static_cast<BYTE>(v >> 8));
  };
  // The length counts what follows the 8-byte header: four 2-byte fields, both names and a 2-byte
  // terminator after each, hence the 12. For C:\src\sub the target has 10 characters and the
  // substitute name 14, so 28 + 20 + 12 = 60, and the whole buffer is 68 bytes.
  put16(2 * substitute.size() + 2 * target.size() + 12);
  put16(0);
  put16(0);
  put16(2 * substitute.size());
  // The second name starts behind the first and its terminator: for 14 characters at offset 2 * 14
  // + 2 = 30. The name lengths themselves leave the terminators out.
  put16(2 * substitute.size() + 2);
  put16(2 * target.size());
  for (char16_t c : substitute) put16(c);
  put16(0);
  for (char16_t c : target) put16(c);
  put16(0);
  return b;
}

TEST_F(BackupTest, ATreeIsBackedUpAndRestoredEntryByEntry) {
  // The tree: data with a stream, security, an empty file, a sparse file of
  // 100 MiB, an encrypted file, a symbolic link, a junction and a folder.
  Write(u"C:\\src\\data.txt", "hello world");
  Write(u"C:\\src\\data.txt:meta", "side stream");
  Write(u"C:\\src\\secure.txt", "guarded");
  {
    // The file gets a DACL of its own, so that the comparison of security at the end covers more
    // than what a new file receives by default.
    platform::SecurityParts parts;
    parts.dacl_present = true;
    parts.dacl = platform::MakeAcl({{0, 0, 0x120089, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}}});
    std::vector<BYTE> descriptor = platform::MakeSelfRelative(parts);
    ASSERT_TRUE(SetFileSecurityW(u"C:\\src\\secure.txt", DACL_SECURITY_INFORMATION, descriptor.data()));
  }
  Write(u"C:\\src\\empty.txt", "");
  {
    HANDLE h = CreateFileW(u"C:\\src\\sparse.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    // The file has to be marked sparse before the pointer jumps ahead. Only the 6 bytes at 50 MiB
    // are written, and moving the end to 100 MiB adds size without data, which leaves large holes
    // on both sides.
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr));
    LARGE_INTEGER at;
    at.QuadPart = 50ll << 20;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(h, "middle", 6, &got, nullptr));
    at.QuadPart = 100ll << 20;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
  }
  Write(u"C:\\src\\secret.txt", "classified");
  ASSERT_TRUE(EncryptFileW(u"C:\\src\\secret.txt"));
  // The link is made on the host file system with a relative target. Restored into C:\dst it
  // therefore resolves to the data.txt beside it there, which the read of link.txt below relies
  // on.
  ASSERT_EQ(::symlink("data.txt", (platform::MapPath(u"C:\\src").host + "/link.txt").c_str()), 0);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\src\\sub", nullptr));
  Write(u"C:\\src\\sub\\inner.txt", "inside");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\src\\jn", nullptr));
  {
    // Opened with the reparse flag so that the data goes onto the folder itself. The junction
    // names an absolute path, so its restored copy still leads to C:\src\sub.
    HANDLE h = CreateFileW(u"C:\\src\\jn", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::vector<BYTE> j = JunctionBytes(u"C:\\src\\sub");
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, j.data(), static_cast<DWORD>(j.size()), nullptr, 0, &got,
                                nullptr));
    CloseHandle(h);
  }
  ASSERT_TRUE(SetFileAttributesW(u"C:\\src\\empty.txt", FILE_ATTRIBUTE_HIDDEN));

  // The order matters for the restore loop: "sub" comes before "sub\inner.txt", so the folder is
  // there when its file is written.
  const char16_t* entries[] = {u"data.txt", u"secure.txt", u"empty.txt", u"sparse.bin", u"secret.txt",
                               u"link.txt", u"sub", u"sub\\inner.txt", u"jn"};
  std::map<std::u16string, Streams> backups;
  for (const char16_t* name : entries) {
    SCOPED_TRACE(platform::ToUtf8(name));
    MemorySink sink;
    ASSERT_FALSE(Backup(*src_, name, sink)) << fs_testing::TextOf(src_->error()).size();
    backups[name] = sink.streams;
  }
  EXPECT_EQ(KindsOf(backups[u"secret.txt"]), (std::vector<std::uint32_t>{1, 3, 5}));
  EXPECT_EQ(KindsOf(backups[u"data.txt"]), (std::vector<std::uint32_t>{1, 2, 5}));
  // The sparse file travels as its allocated ranges, not 100 MiB of zeros.
  EXPECT_LT(backups[u"sparse.bin"][1].second.size(), 1u << 20);

  for (const char16_t* name : entries) {
    SCOPED_TRACE(platform::ToUtf8(name));
    Common::Error error = Restore(*dst_, name, backups[name]);
    ASSERT_FALSE(error) << platform::ToUtf8(fs_testing::TextOf(error));
  }
  // A folder's times are set again once its entries are in place.
  ASSERT_FALSE(Restore(*dst_, u"sub", backups[u"sub"]));

  for (const char16_t* name : entries) {
    SCOPED_TRACE(platform::ToUtf8(name));
    std::u16string a = std::u16string(u"C:\\src\\") + name, b = std::u16string(u"C:\\dst\\") + name;
    WIN32_FILE_ATTRIBUTE_DATA da{}, db{};
    ASSERT_TRUE(GetFileAttributesExW(a.c_str(), GetFileExInfoStandard, &da));
    ASSERT_TRUE(GetFileAttributesExW(b.c_str(), GetFileExInfoStandard, &db));
    EXPECT_EQ(da.dwFileAttributes, db.dwFileAttributes);
    // The chunk streams carry milliseconds.
    EXPECT_EQ(FileTimeToMilliseconds(da.ftLastWriteTime), FileTimeToMilliseconds(db.ftLastWriteTime));
    EXPECT_EQ(FileTimeToMilliseconds(da.ftCreationTime), FileTimeToMilliseconds(db.ftCreationTime));
    EXPECT_EQ(da.nFileSizeLow, db.nFileSizeLow);
    EXPECT_EQ(da.nFileSizeHigh, db.nFileSizeHigh);
    EXPECT_EQ(ReparseOf(a).empty(), ReparseOf(b).empty());
    // Read opens without backup semantics and follows links, so folders and reparse points are
    // left out here; the latter are compared by their raw reparse data instead.
    if (!(da.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      EXPECT_EQ(Read(a), Read(b));
    }
    if (da.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      EXPECT_EQ(ReparseOf(a), ReparseOf(b));
    }
    SecuritySnapshot sa, sb;
    sa.read(a.c_str());
    sb.read(b.c_str());
    EXPECT_EQ(sa.serialize(), sb.serialize());
  }
  EXPECT_EQ(Read(u"C:\\dst\\data.txt:meta"), "side stream");
  EXPECT_EQ(Read(u"C:\\dst\\link.txt"), "hello world");
  EXPECT_NE(GetFileAttributesW(u"C:\\dst\\sparse.bin") & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  EXPECT_NE(GetFileAttributesW(u"C:\\dst\\secret.txt") & FILE_ATTRIBUTE_ENCRYPTED, 0u);
  DWORD high = 0;
  // The allocated size shows that the holes were restored as holes: a filled file would take 100
  // MiB, far above the limit of 1 MiB. The high half must be 0 too, or the low half would not be
  // the whole size.
  EXPECT_LT(GetCompressedFileSizeW(u"C:\\dst\\sparse.bin", &high), 1u << 20);
  EXPECT_EQ(high, 0u);
}

TEST_F(BackupTest, DecryptionAndDataOnlyChooseTheKinds) {
  Write(u"C:\\src\\secret.txt", "classified");
  ASSERT_TRUE(EncryptFileW(u"C:\\src\\secret.txt"));
  MemorySink decrypted;
  ASSERT_FALSE(Backup(*src_, u"secret.txt", decrypted, backup_flags::kDecrypt));
  EXPECT_EQ(KindsOf(decrypted.streams), (std::vector<std::uint32_t>{1, 2, 5}));
  // Refused the backup-semantics open, the decrypted content is read plainly
  // and comes back as plain content.
  platform::InjectFaultForTesting("CreateFileW", ERROR_ACCESS_DENIED);
  MemorySink plain;
  ASSERT_FALSE(Backup(*src_, u"secret.txt", plain, backup_flags::kDecrypt));
  // An ASSERT, because the next line indexes the second stream.
  ASSERT_EQ(KindsOf(plain.streams), (std::vector<std::uint32_t>{1, 4, 5}));
  EXPECT_EQ(std::string(plain.streams[1].second.begin(), plain.streams[1].second.end()), "classified");
  ASSERT_FALSE(Restore(*dst_, u"secret.txt", plain.streams));
  EXPECT_EQ(Read(u"C:\\dst\\secret.txt"), "classified");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\src\\sub", nullptr));
  MemorySink nothing;
  // A folder in data-only mode succeeds without opening any stream, not even the one for
  // attributes.
  ASSERT_FALSE(Backup(*src_, u"sub", nothing, backup_flags::kDataOnly));
  EXPECT_TRUE(nothing.streams.empty());
  Write(u"C:\\src\\plain.txt", "abc");
  MemorySink data_only;
  // Data-only drops the times but keeps the attributes. Security is left out as well, so that the
  // second stream is just one header of 20 bytes and the 3 bytes of data.
  ASSERT_FALSE(Backup(*src_, u"plain.txt", data_only, backup_flags::kDataOnly | backup_flags::kNoSecurity));
  ASSERT_EQ(KindsOf(data_only.streams), (std::vector<std::uint32_t>{1, 2}));
  // By hand: BACKUP_DATA (1), attributes 0, size 3, no name, then the data.
  const std::vector<std::uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
  EXPECT_EQ(data_only.streams[1].second, expected);
}

// A backup stream written by hand from the WIN32_STREAM_ID layout: the data
// stream, then an alternate stream named ":note:$DATA".
TEST_F(BackupTest, AHandWrittenBackupStreamIsRestored) {
  std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  const std::u16string name = u":note:$DATA";
  // The size field counts the data alone, here 2, while the name has its own length in bytes: 11
  // characters give 22. The name follows the 20-byte header directly and the data comes after it.
  std::vector<std::uint8_t> stream = {4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                      static_cast<std::uint8_t>(2 * name.size()), 0, 0, 0};
  for (char16_t c : name) {
    stream.push_back(static_cast<std::uint8_t>(c));
    stream.push_back(0);
  }
  stream.push_back('o');
  stream.push_back('k');
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  // No times stream is given, so the restore also has to succeed without one.
  Streams given = {{1, {0x20, 0, 0, 0}}, {2, bytes}};
  ASSERT_FALSE(Restore(*dst_, u"hand.txt", given, restore_flags::kNoSecurity));
  EXPECT_EQ(Read(u"C:\\dst\\hand.txt"), "hello");
  EXPECT_EQ(Read(u"C:\\dst\\hand.txt:note"), "ok");
}

TEST_F(BackupTest, AFailureInTheMiddleResumesTheSameStreamWithoutRepeats) {
  std::string big(300000, 'x');
  // The pattern repeats every 23 bytes, which divides no power of two. A block of 65536 bytes that
  // is lost or repeated shifts the pattern by 9 places and so shows up as a difference where it
  // happens.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  Write(u"C:\\src\\big.bin", big);
  // The second stream lies behind the data, so a resumed backup must carry on past the interrupted
  // stream and into the next one.
  Write(u"C:\\src\\big.bin:meta", "side");
  MemorySink clean;
  ASSERT_FALSE(Backup(*src_, u"big.bin", clean));

  ScriptedCallback callback;
  // One retry is all that is planned; a second question would be answered with cancel and fail the
  // backup.
  callback.answers = {1};
  // The fault is removed while the question is open, so the retry that follows can read beyond the
  // failing position.
  callback.on_ask = [] { platform::ClearFaultsForTesting(); };
  // Strikes about halfway through the 300000 bytes, when the sink already holds content that a
  // naive restart would send again.
  platform::InjectByteFaultForTesting("BackupRead", 1117, 150000);
  MemorySink resumed;
  ASSERT_FALSE(Backup(*src_, u"big.bin", resumed, 0, &callback));
  EXPECT_EQ(callback.asked, (std::vector<std::uint32_t>{file_error::kRead}));
  ASSERT_EQ(KindsOf(resumed.streams), KindsOf(clean.streams));
  {
    const auto& x = resumed.streams[1].second;
    const auto& y = clean.streams[1].second;
    // Finds the first differing byte for the message. When one stream is merely a prefix of the
    // other, this is the length of the shorter one.
    std::size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
    EXPECT_TRUE(x == y) << "sizes " << x.size() << " " << y.size() << " first difference at " << i;
  }

  // A cancel answer turns the failure into "Canceled." with it as cause; no
  // callback makes the first failure final.
  ScriptedCallback cancel;
  cancel.answers = {0};
  platform::InjectByteFaultForTesting("BackupRead", 1117, 1000);
  MemorySink cancelled;
  Common::Error error = Backup(*src_, u"big.bin", cancelled, 0, &cancel);
  EXPECT_EQ(error.GetCode(), file_error::kCanceled);
  EXPECT_EQ(error.GetCause().GetCode(), file_error::kRead);
  platform::InjectByteFaultForTesting("BackupRead", 1117, 1000);
  MemorySink alone;
  EXPECT_EQ(Backup(*src_, u"big.bin", alone).GetCode(), file_error::kRead);

  // A file that changes between attempts ends without a further question.
  ScriptedCallback changing;
  // Two retries are on offer but one question is expected, so the count below proves that the
  // changed file ended the work and not a lack of answers.
  changing.answers = {1, 1};
  changing.on_ask = [] {
    platform::ClearFaultsForTesting();
    // The attribute change falls between the failure and the retry. With the fault cleared as
    // well, the changed file is the only thing left to fail on.
    SetFileAttributesW(u"C:\\src\\big.bin", FILE_ATTRIBUTE_HIDDEN);
  };
  platform::InjectByteFaultForTesting("BackupRead", 1117, 1000);
  MemorySink changed;
  EXPECT_EQ(Backup(*src_, u"big.bin", changed, 0, &changing).GetCode(), file_error::kFileChanged);
  EXPECT_EQ(changing.asked.size(), 1u);
}

TEST_F(BackupTest, CutOrCorruptedStreamsFailAndLeaveNoFile) {
  std::string text(10000, 'q');
  Write(u"C:\\src\\f.txt", text);
  MemorySink sink;
  ASSERT_FALSE(Backup(*src_, u"f.txt", sink));
  ASSERT_EQ(KindsOf(sink.streams), (std::vector<std::uint32_t>{1, 2, 5}));

  Streams cut = sink.streams;
  // The header still promises the full size, so the data ends too early. The restore must report
  // this and not leave the partly written file behind.
  cut[1].second.resize(cut[1].second.size() / 2);
  Common::Error error = Restore(*dst_, u"f.txt", cut);
  EXPECT_TRUE(error);
  EXPECT_EQ(GetFileAttributesW(u"C:\\dst\\f.txt"), INVALID_FILE_ATTRIBUTES);

  Streams corrupted = sink.streams;
  // The first stream header's name size made odd and huge.
  corrupted[1].second[16] = 0xFF;
  corrupted[1].second[17] = 0xFF;
  corrupted[1].second[18] = 0x0F;
  error = Restore(*dst_, u"f.txt", corrupted);
  EXPECT_TRUE(error);
  EXPECT_EQ(GetFileAttributesW(u"C:\\dst\\f.txt"), INVALID_FILE_ATTRIBUTES);

  // A source that ends before any attributes restores nothing, successfully.
  EXPECT_FALSE(Restore(*dst_, u"f.txt", Streams{{5, std::vector<std::uint8_t>(16)}}));
  EXPECT_EQ(GetFileAttributesW(u"C:\\dst\\f.txt"), INVALID_FILE_ATTRIBUTES);

  // The whole set restores; a read-only target is made writable first.
  ASSERT_FALSE(Restore(*dst_, u"f.txt", sink.streams));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\dst\\f.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_FALSE(Restore(*dst_, u"f.txt", sink.streams, restore_flags::kNoAttributes));
  EXPECT_EQ(Read(u"C:\\dst\\f.txt"), text);
}

TEST_F(BackupTest, ALockedTargetThatMatchesCountsAsRestored) {
  Write(u"C:\\src\\f.txt", "same bytes");
  MemorySink sink;
  ASSERT_FALSE(Backup(*src_, u"f.txt", sink));
  ASSERT_FALSE(Restore(*dst_, u"f.txt", sink.streams));
  // Sharing for reading only refuses anyone who opens the file to write its data but still lets it
  // be read, so the restore cannot replace the content yet can compare it.
  HANDLE holder = CreateFileW(u"C:\\dst\\f.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // Times are left out, so that the result depends on the comparison and not on whether they can
  // be set on the held file.
  EXPECT_FALSE(Restore(*dst_, u"f.txt", sink.streams, restore_flags::kNoTimes));
  Write(u"C:\\src\\g.txt", "other bytes");
  MemorySink other;
  ASSERT_FALSE(Backup(*src_, u"g.txt", other));
  Common::Error error = Restore(*dst_, u"f.txt", other.streams);
  EXPECT_EQ(error.GetCode(), file_error::kRestore);
  // A backup made without security differs from the target's stream only by
  // the security in front: compared again without it, the data matches.
  MemorySink plain;
  ASSERT_FALSE(Backup(*src_, u"f.txt", plain, backup_flags::kNoSecurity));
  EXPECT_FALSE(Restore(*dst_, u"f.txt", plain.streams, restore_flags::kNoTimes));
  CloseHandle(holder);
  // Neither the two matching restores nor the refused one with other bytes may have altered the
  // file.
  EXPECT_EQ(Read(u"C:\\dst\\f.txt"), "same bytes");
}

// A volume root is opened with one separator added and shown with two.
TEST_F(BackupTest, VolumeRootsAreOpenedWithASeparator) {
  // `path` goes to BackupFile and `shown` is what the callback must see. The last case is a folder
  // below a root and stays as it is.
  struct Case {
    const char16_t* path;
    const char16_t* shown;
  } cases[] = {
      {u"C:", u"C:\\\\"},
      {u"\\\\?\\C:", u"\\\\?\\C:\\\\"},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\\\"},
      {u"\\\\?\\C:\\src", u"\\\\?\\C:\\src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.path));
    ScriptedCallback callback;
    callback.answers = {0};
    // Failing the attribute query forces a question, and the path passed along with it is how the
    // test observes the shown form. The answer 0 then ends the backup as cancelled.
    platform::InjectFaultForTesting("GetFileAttributesExW", ERROR_NOT_READY);
    MemorySink sink;
    bkup_request request;
    request.sink = &sink;
    request.callback = &callback;
    request.flags = backup_flags::kDataOnly;
    EXPECT_EQ(BackupFile(c.path, request).GetCode(), file_error::kCanceled);
    ASSERT_EQ(callback.paths.size(), 1u);
    EXPECT_EQ(callback.paths[0], c.shown);
  }
  // The drive's root opens as such: a folder in data-only mode gives nothing.
  MemorySink sink;
  bkup_request request;
  request.sink = &sink;
  request.flags = backup_flags::kDataOnly;
  EXPECT_FALSE(BackupFile(u"\\\\?\\C:", request));
  EXPECT_TRUE(sink.streams.empty());
}

// Security that cannot be written is a question on a network target only.
TEST_F(BackupTest, DeniedSecurityAsksOnlyForNetworkTargets) {
  Write(u"C:\\src\\f.txt", "shared");
  MemorySink sink;
  ASSERT_FALSE(Backup(*src_, u"f.txt", sink));
  // The share \\SRV\data is a host folder below the system root, which has to exist before a
  // restore can write into it.
  std::filesystem::create_directories(platform::SystemRoot() + "/unc/SRV/data");
  winnt_dir share(u"\\\\SRV\\data\\");
  struct Case {
    winnt_dir* dir;
    bool asks;
  } cases[] = {{dst_.get(), false}, {&share, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asks ? "network" : "local");
    ScriptedCallback callback;
    // Both cases have the same answer ready, but the local target must leave it unused: there the
    // refusal ends the restore at once, with BackupWrite as the cause. On the share the answer
    // lets the content through without its security.
    callback.answers = {2};  // go on without security
    platform::InjectFaultForTesting("BackupWrite", ERROR_ACCESS_DENIED);
    Common::Error error = Restore(*c.dir, u"f.txt", sink.streams, 0, &callback);
    if (c.asks) {
      EXPECT_FALSE(error) << platform::ToUtf8(fs_testing::TextOf(error));
      EXPECT_EQ(callback.asked, (std::vector<std::uint32_t>{file_error::kSecurityOpenForWrite}));
      EXPECT_EQ(Read(u"\\\\SRV\\data\\f.txt"), "shared");
    } else {
      EXPECT_EQ(error.GetCode(), file_error::kRestore);
      EXPECT_STREQ(fs_testing::FunctionOf(error.GetCause()), "BackupWrite");
      EXPECT_TRUE(callback.asked.empty());
    }
  }
}

}  // namespace
