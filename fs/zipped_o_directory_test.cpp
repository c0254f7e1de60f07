// Tests of the zip writer: the bytes of its headers, names, times, zip64 ends and its refusals.
#include "fs/zipped_o_directory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/time_zone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2020-02-29 13:45:06 UTC.
constexpr std::int64_t kLeapDay = 1582983906000;

struct Archive {
  memory_file output;
  std::unique_ptr<FileZ::ZippedORootDirectoryImpl> root;

  explicit Archive(std::int32_t option, const char* comment = nullptr, std::uint64_t capacity = UINT64_MAX)
      : output({}, capacity) {
    Common::Error error;
    root = FileZ::CreateZipArchive(&output, option, comment, &error);
    EXPECT_TRUE(root) << fs_testing::TextOf(error).size();
  }
  const Bytes& bytes() const { return output.data(); }
};

void WriteEntry(FileZ::ZippedODirectory* directory, const FileZ::EntryInfo& info, const std::string& content) {
  std::unique_ptr<o_file> file = directory->CreateFile(info);
  ASSERT_TRUE(file);
  if (!content.empty()) WriteExact(file.get(), content.data(), static_cast<std::uint32_t>(content.size()));
  file->flush();
  ASSERT_FALSE(file->error_pending());
}

// The central directory as a reader finds it from the end record.
struct CentralEntry {
  std::uint16_t version_made_by, version_needed, flags, method;
  std::uint32_t dos_date_time, crc, compressed, uncompressed;
  std::uint16_t disk;
  std::uint32_t external_attributes, local_offset;
  std::string name;
  Bytes extra;
};

// On an output of volumes of `volume_size` bytes the directory's offset
// counts from the start of its volume.
std::vector<CentralEntry> CentralDirectory(const Bytes& archive, std::size_t comment_length = 0,
                                           std::size_t volume_size = 0) {
  std::vector<CentralEntry> entries;
  std::size_t end = archive.size() - 22 - comment_length;
  EXPECT_EQ(platform::GetLe32(&archive[end]), 0x06054B50u);
  std::size_t count = platform::GetLe16(&archive[end + 10]);
  std::size_t at = platform::GetLe32(&archive[end + 16]) + platform::GetLe16(&archive[end + 6]) * volume_size;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &archive[at];
    EXPECT_EQ(platform::GetLe32(p), 0x02014B50u);
    CentralEntry e;
    e.version_made_by = platform::GetLe16(p + 4);
    e.version_needed = platform::GetLe16(p + 6);
    e.flags = platform::GetLe16(p + 8);
    e.method = platform::GetLe16(p + 10);
    e.dos_date_time = platform::GetLe32(p + 12);
    e.crc = platform::GetLe32(p + 16);
    e.compressed = platform::GetLe32(p + 20);
    e.uncompressed = platform::GetLe32(p + 24);
    std::size_t name_length = platform::GetLe16(p + 28);
    std::size_t extra_length = platform::GetLe16(p + 30);
    e.disk = platform::GetLe16(p + 34);
    e.external_attributes = platform::GetLe32(p + 38);
    e.local_offset = platform::GetLe32(p + 42);
    e.name.assign(reinterpret_cast<const char*>(p + 46), name_length);
    e.extra.assign(p + 46 + name_length, p + 46 + name_length + extra_length);
    entries.push_back(e);
    at += 46 + name_length + extra_length;
  }
  return entries;
}

using ZippedODirectoryTest = fs_testing::FsTest;

TEST_F(ZippedODirectoryTest, EmptyArchiveIsAnEndRecordWithItsComment) {
  for (const char* comment : {static_cast<const char*>(nullptr), "", "saved logs"}) {
    SCOPED_TRACE(comment == nullptr ? "none" : comment);
    Archive archive(10, comment);
    archive.root->Finish();
    EXPECT_FALSE(archive.root->error_pending());
    std::string text = comment == nullptr ? "" : comment;
    Bytes expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      static_cast<std::uint8_t>(text.size()), 0};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(archive.bytes(), expected);
  }
}

TEST_F(ZippedODirectoryTest, StoredEntryIsWrittenByteForByte) {
  Archive archive(0);
  FileZ::EntryInfo info{u"/a.txt", 0x20, 0, kLeapDay, 0};
  WriteEntry(archive.root.get(), info, "hello");
  archive.root->Finish();
  ASSERT_FALSE(archive.root->error_pending());
  const Bytes expected = {
      // Local header: signature, version 1.0, flags (descriptor), stored,
      // 13:45:06, 2020-02-29, CRC and sizes 0, name length 5, extra 36.
      0x50, 0x4B, 0x03, 0x04, 10, 0, 0x08, 0x00, 0, 0, 0xA3, 0x6D, 0x5D, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 5, 0, 36, 0, 'a', '.', 't', 'x', 't',
      // NTFS times, as in the central directory below.
      0x0A, 0, 32, 0, 0, 0, 0, 0, 1, 0, 24, 0, 0x00, 0x5D, 0x44, 0x73, 0x06, 0xEF, 0xD5, 0x01, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // Data.
      'h', 'e', 'l', 'l', 'o',
      // Data descriptor: signature, CRC-32 of "hello", sizes 5 and 5.
      0x50, 0x4B, 0x07, 0x08, 0x86, 0xA6, 0x10, 0x36, 5, 0, 0, 0, 5, 0, 0, 0,
      // Central header at 92: made by and needed 1.0, flags, stored, time,
      // CRC, sizes, name length 5, extra 50 (45 + 5), no comment, disk 0,
      // internal 0, external 0x20, local header at 0.
      0x50, 0x4B, 0x01, 0x02, 10, 0, 10, 0, 0x08, 0x00, 0, 0, 0xA3, 0x6D, 0x5D, 0x50, 0x86, 0xA6, 0x10, 0x36, 5, 0,
      0, 0, 5, 0, 0, 0, 5, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 'a', '.', 't', 'x', 't',
      // NTFS times: tag 10, size 32, reserved, attribute 1 of 24 bytes,
      // modification time, access and creation none.
      0x0A, 0, 32, 0, 0, 0, 0, 0, 1, 0, 24, 0, 0x00, 0x5D, 0x44, 0x73, 0x06, 0xEF, 0xD5, 0x01, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // Unicode path: tag 0x7075, size 10, version 1, CRC-32 of "a.txt".
      0x75, 0x70, 10, 0, 1, 0xBA, 0xF7, 0xEB, 0xC1, 'a', '.', 't', 'x', 't',
      // End record: one entry, directory of 101 bytes at 92.
      0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0, 101, 0, 0, 0, 92, 0, 0, 0, 0, 0};
  EXPECT_EQ(archive.bytes(), expected);
}

TEST_F(ZippedODirectoryTest, DirectoriesPrefixTheirEntriesAsNamed) {
  Archive archive(10);
  std::unique_ptr<FileZ::ZippedODirectory> logs = archive.root->CreateDirectory({u"/logs/"});
  ASSERT_TRUE(logs);
  std::unique_ptr<FileZ::ZippedODirectory> inner = logs->CreateDirectory({u"inner/"});
  ASSERT_TRUE(inner);
  WriteEntry(inner.get(), {u"a.txt"}, "x");
  std::unique_ptr<FileZ::ZippedODirectory> bare = archive.root->CreateDirectory({u"logs"});
  ASSERT_TRUE(bare);
  WriteEntry(bare.get(), {u"a.txt"}, "");
  // Only the root completes an archive.
  inner->Finish();
  EXPECT_EQ(inner->error().GetCode(), file_error::kNotSupported);
  archive.root->Finish();
  ASSERT_FALSE(archive.root->error_pending());

  std::vector<CentralEntry> entries = CentralDirectory(archive.bytes());
  ASSERT_EQ(entries.size(), 5u);
  const char* names[] = {"logs/", "logs/inner/", "logs/inner/a.txt", "logs", "logsa.txt"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].name, names[i]);
    // Folders are stored: zero bytes are no deflate stream.
    const bool folder = entries[i].external_attributes == 0x10;
    EXPECT_EQ(entries[i].method, folder ? 0 : 8);
    EXPECT_EQ(entries[i].version_needed, folder ? 10 : 20);
    EXPECT_EQ(entries[i].version_made_by, entries[i].version_needed);
  }
  EXPECT_EQ(entries[3].external_attributes, 0x10u);
  // A directory: external attributes 0x10, a local header (with its NTFS
  // times) followed at once by a descriptor of zeros.
  EXPECT_EQ(entries[0].external_attributes, 0x10u);
  EXPECT_EQ(entries[0].compressed, 0u);
  const Bytes& bytes = archive.bytes();
  std::size_t descriptor = 30 + 5 + 36;
  const Bytes zeros = {0x50, 0x4B, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(bytes.begin() + descriptor, bytes.begin() + descriptor + 16), zeros);
  // The empty file under deflate: an empty finished stream, CRC 0, size 0.
  const CentralEntry& empty = entries[4];
  EXPECT_EQ(empty.crc, 0u);
  EXPECT_EQ(empty.uncompressed, 0u);
  EXPECT_EQ(empty.compressed, 2u);
  std::size_t data = empty.local_offset + 30 + 9 + 36;
  EXPECT_EQ(bytes[data], 0x03);
  EXPECT_EQ(bytes[data + 1], 0x00);
  EXPECT_EQ(platform::GetLe32(&bytes[data + 2]), 0x08074B50u);
}

// Where a name's bytes and its UTF-8 copy go, by what the name holds.
TEST_F(ZippedODirectoryTest, NamesAreCodePage437WhereItHoldsThemAndUtf8Beyond) {
  struct Case {
    const char* what;
    std::u16string name;
    std::string stored;    // the name bytes of both headers
    std::uint16_t flags;   // of both headers
    bool local_unicode;    // the local header carries the Unicode path field (zip64 form)
  };
  const std::string utf8_beyond = "caf\xC3\xA9/\xE4\xB8\xAD\xF0\x9F\x98\x80.log";
  const Case cases[] = {
      {"ASCII", u"logs/setup.log", "logs/setup.log", 0x0008, false},
      // é is 0x82 and ß 0xE1 in code page 437.
      {"code page 437", u"caf\u00e9/\u00df.log", "caf\x82/\xE1.log", 0x0008, true},
      // 中 and 😀 are not in it: the whole name goes in UTF-8, flagged.
      {"beyond code page 437", u"caf\u00e9/\u4e2d\U0001F600.log", utf8_beyond, 0x0808, false},
      // ā would become a by best fit: not held exactly either.
      {"best fit is no fit", u"\u0101.txt", "\xC4\x81.txt", 0x0808, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive(10);
    WriteEntry(archive.root.get(), {c.name}, "data");
    archive.root->Finish();
    ASSERT_FALSE(archive.root->error_pending());
    std::vector<CentralEntry> entries = CentralDirectory(archive.bytes());
    ASSERT_EQ(entries.size(), 1u);
    const std::string utf8 = platform::ToUtf8(c.name);
    const auto stored_crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(c.stored.data()), c.stored.size()));
    EXPECT_EQ(entries[0].name, c.stored);
    EXPECT_EQ(entries[0].flags, c.flags);
    EXPECT_EQ(entries[0].version_needed, 20);
    // The central directory: NTFS times, then the Unicode path field with
    // the CRC-32 of the name bytes as written and the UTF-8 name.
    const Bytes& extra = entries[0].extra;
    ASSERT_EQ(extra.size(), 36u + 9u + utf8.size());
    EXPECT_EQ(platform::GetLe16(&extra[36]), 0x7075);
    EXPECT_EQ(platform::GetLe16(&extra[38]), 5 + utf8.size());
    EXPECT_EQ(extra[40], 1);
    EXPECT_EQ(platform::GetLe32(&extra[41]), stored_crc);
    EXPECT_EQ(std::string(extra.begin() + 45, extra.end()), utf8);

    const Bytes& bytes = archive.bytes();
    EXPECT_EQ(platform::GetLe16(&bytes[6]), c.flags);
    EXPECT_EQ(platform::GetLe16(&bytes[26]), c.stored.size());
    EXPECT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 30 + c.stored.size()), c.stored);
    const std::size_t local_extra = 30 + c.stored.size();
    std::size_t descriptor = 0;
    if (c.local_unicode) {
      // zip64 form (zip64, NTFS and Unicode path fields), so the
      // descriptor after the data is the 24-byte one.
      EXPECT_EQ(platform::GetLe16(&bytes[4]), 45);
      EXPECT_EQ(platform::GetLe16(&bytes[28]), 32 + 36 + 9 + utf8.size());
      EXPECT_EQ(platform::GetLe16(&bytes[local_extra]), 0x0001);
      EXPECT_EQ(platform::GetLe16(&bytes[local_extra + 32]), 0x000A);
      EXPECT_EQ(Bytes(bytes.begin() + local_extra + 68, bytes.begin() + local_extra + 77 + utf8.size()),
                Bytes(extra.begin() + 36, extra.end()));
      descriptor = local_extra + 77 + utf8.size() + entries[0].compressed;
      EXPECT_EQ(platform::GetLe64(&bytes[descriptor + 16]), 4u);
      descriptor += 24;
    } else {
      EXPECT_EQ(platform::GetLe16(&bytes[4]), 20);
      EXPECT_EQ(platform::GetLe16(&bytes[28]), 36);
      EXPECT_EQ(platform::GetLe16(&bytes[local_extra]), 0x000A);
      descriptor = local_extra + 36 + entries[0].compressed;
      EXPECT_EQ(platform::GetLe32(&bytes[descriptor + 12]), 4u);
      descriptor += 16;
    }
    EXPECT_EQ(platform::GetLe32(&bytes[descriptor]), 0x02014B50u);
  }
}

TEST_F(ZippedODirectoryTest, ModificationTimesBecomeMsDosLocalTimes) {
  struct Case {
    const char* what;
    std::int64_t ms;
    LONG bias;  // minutes; local = UTC - bias
    std::uint32_t expected;
  };
  // Dates and times in MS-DOS form: date (year-1980, month, day) high,
  // time (hour, minute, second/2) low.
  auto dos = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return ((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s / 2);
  };
  const std::int64_t midnight = kLeapDay - (13 * 3600 + 45 * 60 + 6) * 1000;  // 2020-02-29 00:00
  const Case cases[] = {
      {"even seconds", midnight + 8000, 0, dos(2020, 2, 29, 0, 0, 8)},
      {"odd seconds round up", midnight + 7000, 0, dos(2020, 2, 29, 0, 0, 8)},
      {"milliseconds are dropped", midnight + 7999, 0, dos(2020, 2, 29, 0, 0, 8)},
      {"zero seconds", midnight, 0, dos(2020, 2, 29, 0, 0, 0)},
      {"59 carries into the next day", midnight - 1000, 0, dos(2020, 2, 29, 0, 0, 0)},
      {"local time east of UTC", midnight + 8000, -90, dos(2020, 2, 29, 1, 30, 8)},
      {"local time west of UTC", midnight + 8000, 300, dos(2020, 2, 28, 19, 0, 8)},
      {"no time", 0, 0, dos(1980, 1, 1, 0, 0, 0)},
      {"before 1980", 315532799000 - 86400000, 0, dos(1980, 1, 1, 0, 0, 0)},
      {"before 1970", -86400000, 0, dos(1980, 1, 1, 0, 0, 0)},
      {"first DOS second", 315532800000, 0, dos(1980, 1, 1, 0, 0, 0)},
      {"last DOS day", 4354819199000 - 1000, 0, dos(2107, 12, 31, 23, 59, 58)},
      {"after 2107", 4354819199000 + 86400000, 0, dos(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = c.bias;
    platform::SetTimeZoneForTesting(zone, TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(FileZ::DosDateTime(c.ms), c.expected) << std::hex << FileZ::DosDateTime(c.ms);
  }
  platform::SetUtcTimeZoneForTesting();
}

TEST_F(ZippedODirectoryTest, CallsOutOfOrderAreRefusedAndWriteNothing) {
  // What the calls in order make, to compare the archive with.
  Archive expected(10);
  WriteEntry(expected.root.get(), {u"open.txt"}, "abc");
  expected.root->Finish();
  ASSERT_FALSE(expected.root->error_pending());

  Archive archive(10);
  std::unique_ptr<o_file> open = archive.root->CreateFile({u"open.txt"});
  ASSERT_TRUE(open);
  EXPECT_FALSE(archive.root->CreateFile({u"second.txt"}));
  EXPECT_EQ(archive.root->error().GetCode(), file_error::kNotSupported);
  EXPECT_FALSE(archive.root->CreateDirectory({u"dir/"}));
  EXPECT_EQ(archive.root->error().GetCode(), file_error::kNotSupported);
  archive.root->Finish();
  EXPECT_EQ(archive.root->error().GetCode(), file_error::kNotSupported);

  WriteExact(open.get(), "abc", 3);
  open->flush();
  EXPECT_FALSE(open->error_pending());
  // After its flush the entry takes no more data and no second descriptor.
  std::uint32_t count = 99;
  open->write("def", 3, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(open->error().GetCode(), file_error::kNotSupported);
  open->clear_error();
  open->flush();
  EXPECT_EQ(open->error().GetCode(), file_error::kNotSupported);

  archive.root->clear_error();
  archive.root->Finish();
  EXPECT_FALSE(archive.root->error_pending());
  EXPECT_EQ(archive.bytes(), expected.bytes());
  EXPECT_FALSE(archive.root->CreateFile({u"late.txt"}));
  EXPECT_EQ(archive.root->error().GetCode(), file_error::kNotSupported);
  archive.root->Finish();
  EXPECT_EQ(archive.root->error().GetCode(), file_error::kNotSupported);
  EXPECT_EQ(archive.bytes(), expected.bytes());
}

// Headers and data reach the output after the calls that queued them
// return, so a failure of the output reaches the next call of the archive's
// objects that comes after it, and Finish at the latest.
TEST_F(ZippedODirectoryTest, OutputFailuresReachTheNextCallAndFinish) {
  {
    // The local header does not fit.
    Archive archive(10, nullptr, 20);
    std::unique_ptr<o_file> file = archive.root->CreateFile({u"a.txt"});
    if (file) {
      WriteExact(file.get(), "hello", 5);
      file->flush();
    }
    archive.root->Finish();
    EXPECT_EQ(archive.root->error().GetCode(), file_error::kDiskFull);
    EXPECT_LE(archive.bytes().size(), 20u);
  }
  {
    // The data does not fit. More data than the compressor's budget holds
    // cannot be taken before the output has failed, so the file's writes
    // learn of it.
    Archive archive(0, nullptr, 1000);
    std::unique_ptr<o_file> file = archive.root->CreateFile({u"a.txt"});
    ASSERT_TRUE(file);
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 64 && !file->error_pending(); ++i) {
      WriteExact(file.get(), block.data(), static_cast<std::uint32_t>(block.size()));
    }
    EXPECT_EQ(file->error().GetCode(), file_error::kDiskFull);
    file->flush();
    EXPECT_FALSE(archive.root->CreateFile({u"b.txt"}));
    EXPECT_EQ(archive.root->error().GetCode(), file_error::kDiskFull);
    archive.root->clear_error();
    archive.root->Finish();
    EXPECT_EQ(archive.root->error().GetCode(), file_error::kDiskFull);
    EXPECT_EQ(archive.bytes().size(), 1000u);
  }
  {
    // The central directory does not fit.
    Archive archive(0, nullptr, 120);
    WriteEntry(archive.root.get(), {u"a.txt"}, "hello");
    archive.root->Finish();
    EXPECT_EQ(archive.root->error().GetCode(), file_error::kDiskFull);
  }
}

TEST_F(ZippedODirectoryTest, ArchiveThatCannotStartItsWorkersIsNotMade) {
  memory_file output;
  Common::Error error;
  {
    platform::ScopedFault fault("_beginthreadex", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(FileZ::CreateZipArchive(&output, 10, nullptr, &error));
  }
  EXPECT_EQ(error.GetCode(), Common::kErrorThreadStartFailed);
  std::string long_comment(70000, 'c');
  EXPECT_FALSE(FileZ::CreateZipArchive(&output, 10, long_comment.c_str(), &error));
  EXPECT_EQ(error.GetCode(), file_error::kCreate);
  EXPECT_TRUE(output.data().empty());
}

// An output cut into volumes of 1,000 bytes that answers the volume query
// ("GVIN": where the current volume starts and its number) and counts the
// keep-together requests ("RSOV"); or, refusing, counts the queries.
class VolumeOutput : public memory_file {
 public:
  explicit VolumeOutput(bool answers) : answers_(answers) {}
  void control(void* request) override {
    std::uint32_t code;
    std::memcpy(&code, request, 4);
    if (code == FourCc("GVIN")) {
      ++queries;
      if (!answers_) return memory_file::control(request);
      auto* bytes = static_cast<std::uint8_t*>(request);
      const std::uint64_t written = data().size();
      const std::uint64_t start = written / 1000 * 1000;
      const auto number = static_cast<std::uint32_t>(written / 1000);
      std::memcpy(bytes + 8, &start, 8);
      std::memcpy(bytes + 32, &number, 4);
      return;
    }
    if (code == FourCc("RSOV")) {
      ++keeps;
      return;
    }
    memory_file::control(request);
  }
  static std::uint32_t FourCc(const char* text) {
    return static_cast<std::uint32_t>(text[0]) | static_cast<std::uint32_t>(text[1]) << 8 |
           static_cast<std::uint32_t>(text[2]) << 16 | static_cast<std::uint32_t>(text[3]) << 24;
  }
  int queries = 0;
  int keeps = 0;

 private:
  bool answers_;
};

TEST_F(ZippedODirectoryTest, EntriesAndTheCentralDirectoryNameTheVolumesTheyBeginOn) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers);
    VolumeOutput output(answers);
    Common::Error error;
    auto root = FileZ::CreateZipArchive(&output, 0, nullptr, &error);
    ASSERT_TRUE(root);
    const std::string content(700, 'v');
    for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt"}) WriteEntry(root.get(), {name}, content);
    root->Finish();
    ASSERT_FALSE(root->error_pending());
    const Bytes& bytes = output.data();
    if (!answers) {
      // An output that refuses the query is asked once, and no more.
      EXPECT_EQ(output.queries, 1);
      EXPECT_EQ(output.keeps, 0);
      continue;
    }
    // Each entry's header, the central directory and the end ask where they
    // stand.
    EXPECT_EQ(output.queries, 5);
    // Each local header, each central directory entry and the end are kept
    // on one volume.
    EXPECT_EQ(output.keeps, 7);
    std::vector<CentralEntry> entries = CentralDirectory(bytes, 0, 1000);
    ASSERT_EQ(entries.size(), 3u);
    std::vector<std::uint16_t> disks;
    for (const CentralEntry& e : entries) {
      SCOPED_TRACE(e.name);
      const std::size_t at = e.disk * 1000ull + e.local_offset;
      ASSERT_LT(at + 30, bytes.size());
      EXPECT_LT(e.local_offset, 1000u);
      EXPECT_EQ(platform::GetLe32(&bytes[at]), 0x04034B50u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[at + 30]), 5), e.name);
      disks.push_back(e.disk);
    }
    EXPECT_EQ(disks, (std::vector<std::uint16_t>{0, 0, 1}));
    const std::uint8_t* end = &bytes[bytes.size() - 22];
    const std::uint64_t directory = platform::GetLe16(end + 6) * 1000ull + platform::GetLe32(end + 16);
    EXPECT_EQ(platform::GetLe32(&bytes[directory]), 0x02014B50u);
    EXPECT_EQ(platform::GetLe16(end + 4), (bytes.size() - 22) / 1000);
  }
}

// 65,535 entries reach the 16-bit count's sentinel: the end goes zip64.
TEST_F(ZippedODirectoryTest, EntryCountAtTheSentinelSwitchesTheEndToZip64) {
  for (std::uint32_t count : {65534u, 65535u}) {
    SCOPED_TRACE(count);
    Archive archive(0);
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_TRUE(archive.root->CreateDirectory({u"d" + std::u16string(1, u'a' + i % 26) + u"/"}));
    }
    archive.root->Finish();
    ASSERT_FALSE(archive.root->error_pending());
    const Bytes& bytes = archive.bytes();
    const std::uint8_t* end = &bytes[bytes.size() - 22];
    ASSERT_EQ(platform::GetLe32(end), 0x06054B50u);
    const std::uint64_t directory_start = count * (30 + 3 + 36 + 16ull);
    if (count == 65534) {
      EXPECT_EQ(platform::GetLe16(end + 8), 65534);
      EXPECT_EQ(platform::GetLe16(end + 10), 65534);
      EXPECT_EQ(platform::GetLe32(end + 16), directory_start);
      continue;
    }
    for (int field : {4, 6, 8, 10}) EXPECT_EQ(platform::GetLe16(end + field), 0xFFFF) << field;
    EXPECT_EQ(platform::GetLe32(end + 12), 0xFFFFFFFFu);
    EXPECT_EQ(platform::GetLe32(end + 16), 0xFFFFFFFFu);
    const std::uint8_t* locator = end - 20;
    ASSERT_EQ(platform::GetLe32(locator), 0x07064B50u);
    EXPECT_EQ(platform::GetLe32(locator + 4), 0u);
    const std::uint64_t record_offset = platform::GetLe64(locator + 8);
    EXPECT_EQ(record_offset, bytes.size() - 22 - 20 - 56);
    EXPECT_EQ(platform::GetLe32(locator + 16), 1u);
    const std::uint8_t* record = &bytes[record_offset];
    ASSERT_EQ(platform::GetLe32(record), 0x06064B50u);
    EXPECT_EQ(platform::GetLe64(record + 4), 44u);
    EXPECT_EQ(platform::GetLe16(record + 12), 45);
    EXPECT_EQ(platform::GetLe16(record + 14), 45);
    EXPECT_EQ(platform::GetLe64(record + 24), count);
    EXPECT_EQ(platform::GetLe64(record + 32), count);
    EXPECT_EQ(platform::GetLe64(record + 40), record_offset - directory_start);
    EXPECT_EQ(platform::GetLe64(record + 48), directory_start);
  }
}

}  // namespace
