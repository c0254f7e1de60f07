// Tests of the zip reader over archives written byte by byte in the test.
#include "fs/zip_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "fs/zip_test_archive.h"
#include "platform/base/utf.h"
#include "platform/testing/test_bytes.h"

namespace {

using zip_testing::BuildZip;
using zip_testing::Patch;
using zip_testing::TestArchive;
using zip_testing::TestEntry;

using platform::testing::Pattern;

std::string Utf8(const char16_t* text) { return text == nullptr ? "(null)" : platform::ToUtf8(text); }

// An archive over its bytes in memory, the stream living as long as the reader.
struct Opened {
  explicit Opened(std::vector<std::uint8_t> bytes) : stream(std::move(bytes)), archive(&stream) {}
  memory_file stream;
  zip_file archive;
};

struct ReadResult {
  std::string data;
  std::uint32_t code = 0;  // of the file's error after reading to the end and once more
};

ReadResult ReadToEnd(rio_file* file, std::uint32_t chunk = 4096) {
  ReadResult r;
  std::vector<char> buffer(chunk);
  for (;;) {
    std::uint32_t got = 0;
    file->read(buffer.data(), chunk, &got);
    if (got == 0) break;
    r.data.append(buffer.data(), got);
  }
  r.code = file->error().GetCode();
  return r;
}

class ZipFileTest : public fs_testing::FsTest {};

TEST_F(ZipFileTest, ReadsStoredDeflatedAndDescribedEntries) {
  const std::vector<TestEntry> entries = {
      {"stored.txt", "plain stored text", 0, 0},
      {"deflated.txt", std::string(5000, 'x') + "tail", 8, 0},
      {"described.bin", Pattern(100000, 7), 8, 8},  // more than one input buffer of deflate data
      {"empty-stored", "", 0, 0},
      {"empty-deflated", "", 8, 8},
      {"dir/", "", 0, 0},
  };
  Opened z(BuildZip(entries).bytes);
  ASSERT_FALSE(z.archive.error_pending()) << Utf8(fs_testing::TextOf(z.archive.error()).c_str());
  EXPECT_EQ(z.archive.archive_offset(), 0u);

  std::unique_ptr<i_dir::iterator> it(z.archive.iterate());
  ASSERT_TRUE(it);
  for (const TestEntry& e : entries) {
    SCOPED_TRACE(e.name);
    ASSERT_FALSE(it->error_pending());
    EXPECT_EQ(Utf8(it->name()), e.name);
    EXPECT_EQ(it->size(), e.data.size());
    EXPECT_EQ(it->compressed_size(), e.method == 8 ? zip_testing::RawDeflate(e.data).size() : e.data.size());
    EXPECT_EQ(it->kind(), entry_kind::kRegularFile);
    EXPECT_EQ(it->attributes(), 0xFFFFFFFFu);
    EXPECT_EQ(it->modification_time(), 0);
    for (std::uint32_t chunk : {1u, 777u, 65536u}) {
      SCOPED_TRACE(chunk);
      std::unique_ptr<rio_file> file(z.archive.open_file_at(it.get(), false));
      ASSERT_TRUE(file) << Utf8(fs_testing::TextOf(z.archive.error()).c_str());
      EXPECT_EQ(file->size(), e.data.size());
      ReadResult r = ReadToEnd(file.get(), chunk);
      EXPECT_EQ(r.code, 0u);
      EXPECT_TRUE(r.data == e.data);
    }
    it->next();
  }
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
  EXPECT_EQ(it->name(), nullptr);
}

TEST_F(ZipFileTest, EntriesOfOneArchiveReadInTurns) {
  const std::string a = Pattern(70000, 1), b = Pattern(70000, 2);
  Opened z(BuildZip({{"a", a, 8, 0}, {"b", b, 0, 0}}).bytes);
  std::unique_ptr<rio_file> fa(z.archive.open_file(u"a", false));
  std::unique_ptr<rio_file> fb(z.archive.open_file(u"b", false));
  ASSERT_TRUE(fa && fb);
  std::string ra, rb;
  char buffer[1000];
  for (;;) {
    std::uint32_t ga = 0, gb = 0;
    fa->read(buffer, sizeof buffer, &ga);
    ra.append(buffer, ga);
    fb->read(buffer, sizeof buffer, &gb);
    rb.append(buffer, gb);
    if (ga == 0 && gb == 0) break;
  }
  EXPECT_TRUE(ra == a);
  EXPECT_TRUE(rb == b);
  EXPECT_FALSE(fa->error_pending());
  EXPECT_FALSE(fb->error_pending());
}

TEST_F(ZipFileTest, ReadsWholeAcrossTheEdgesOfWhatItReadsAhead) {
  // The reader reads the stream ahead in windows of 64 KiB, the first from
  // the first local header: the second header starts ten bytes before that
  // window's end, and the data of both stored entries runs across window
  // edges. read_exact fails on any short count before an entry's end.
  const std::string a = Pattern(65536 - 10 - 30 - 1, 7), b = Pattern(150000, 8), c = Pattern(50000, 9);
  Opened z(BuildZip({{"a", a, 0, 0}, {"b", b, 0, 0}, {"c", c, 8, 0}}).bytes);
  for (const auto& [name, data] : {std::pair{u"a", &a}, std::pair{u"b", &b}, std::pair{u"c", &c}}) {
    SCOPED_TRACE(Utf8(name));
    std::unique_ptr<rio_file> file(z.archive.open_file(name, false));
    ASSERT_TRUE(file);
    std::string read(data->size(), '\0');
    for (std::size_t at = 0; at < read.size(); at += 3000) {
      file->read_exact(read.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(3000, read.size() - at)));
    }
    EXPECT_FALSE(file->error_pending()) << file->error().GetCode();
    EXPECT_TRUE(read == *data);
  }
}

TEST_F(ZipFileTest, ArchiveBehindOtherDataReadsFromItsOwnStart) {
  struct Case {
    const char* name;
    std::string prefix;
    bool absolute_offsets;
    std::uint64_t archive_offset;
  };
  const Case cases[] = {
      {"appended, offsets from the archive", std::string(12345, 'P'), false, 12345},
      {"appended, offsets adjusted to the file", std::string(12345, 'P'), true, 0},
      {"prefix holding local header signatures", "PK\x03\x04PK\x01\x02PK\x05\x06", false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened z(BuildZip({{"one", "first", 8, 0}, {"two", "second", 0, 8}}, "", c.prefix, false, c.absolute_offsets).bytes);
    ASSERT_FALSE(z.archive.error_pending());
    EXPECT_EQ(z.archive.archive_offset(), c.archive_offset);
    for (auto [name, data] : {std::pair{u"one", "first"}, std::pair{u"two", "second"}}) {
      std::unique_ptr<rio_file> file(z.archive.open_file(name, false));
      ASSERT_TRUE(file);
      EXPECT_EQ(ReadToEnd(file.get()).data, data);
    }
  }
}

TEST_F(ZipFileTest, RefusesWhatIsNoArchive) {
  std::vector<std::uint8_t> empty_archive = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> empty_with_comment = empty_archive;
  empty_with_comment[20] = 10;
  empty_with_comment.resize(32, 'c');
  std::vector<std::uint8_t> no_signature(5000, 0x11);
  std::vector<std::uint8_t> one_byte_more = empty_archive;
  one_byte_more.push_back(0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"an empty archive of 22 bytes", empty_archive},
      {"23 bytes", one_byte_more},
      {"no entries, with a comment", empty_with_comment},
      {"no end record", no_signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened z(c.bytes);
    EXPECT_EQ(z.archive.error().GetCode(), file_error::kCorrupted);
    EXPECT_EQ(z.archive.iterate(), nullptr);
    EXPECT_EQ(z.archive.error().GetCode(), file_error::kCorrupted);
    EXPECT_EQ(z.archive.open_file(u"x", false), nullptr);
  }
}

TEST_F(ZipFileTest, EndRecordIsFoundBehindCommentsOfUpTo65513Bytes) {
  for (std::size_t length : {0u, 1u, 1000u, 1021u, 65513u, 65514u}) {
    SCOPED_TRACE(length);
    Opened z(BuildZip({{"a", "alpha", 8, 0}}, std::string(length, 'c')).bytes);
    if (length <= 65513) {
      EXPECT_FALSE(z.archive.error_pending());
      std::unique_ptr<rio_file> file(z.archive.open_file(u"a", false));
      ASSERT_TRUE(file);
      EXPECT_EQ(ReadToEnd(file.get()).data, "alpha");
    } else {
      EXPECT_EQ(z.archive.error().GetCode(), file_error::kCorrupted);
    }
  }
}

TEST_F(ZipFileTest, ReadsZip64Records) {
  struct Case {
    const char* name;
    std::string prefix;
  };
  for (const Case& c : {Case{"at the start", ""}, Case{"behind other data", std::string(3000, 'p')}}) {
    SCOPED_TRACE(c.name);
    const std::string big = Pattern(40000, 9);
    Opened z(BuildZip({{"big", big, 8, 8}, {"small", "s", 0, 0}}, "", c.prefix, true).bytes);
    ASSERT_FALSE(z.archive.error_pending()) << Utf8(fs_testing::TextOf(z.archive.error()).c_str());
    EXPECT_EQ(z.archive.archive_offset(), c.prefix.size());
    std::unique_ptr<i_dir::iterator> it(z.archive.find(u"big"));
    ASSERT_TRUE(it);
    EXPECT_EQ(it->size(), big.size());
    std::unique_ptr<rio_file> file(z.archive.open_file_at(it.get(), false));
    ASSERT_TRUE(file);
    EXPECT_TRUE(ReadToEnd(file.get()).data == big);
    file.reset(z.archive.open_file(u"small", false));
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadToEnd(file.get()).data, "s");
  }
}

TEST_F(ZipFileTest, Zip64LocatorWithoutItsRecordIsDamaged) {
  TestArchive a = BuildZip({{"a", "alpha", 8, 0}}, "", "", true);
  const std::size_t record = a.end_offset - 20 - 56;
  Patch(&a.bytes, record, 0x12345678, 4);
  Opened z(a.bytes);
  EXPECT_EQ(z.archive.error().GetCode(), file_error::kCorrupted);
}

TEST_F(ZipFileTest, FindMatchesNamesAsTheArchiveDoes) {
  Opened z(BuildZip({{"FOLDER/file.txt", "1", 0, 0}, {"back\\slash", "2", 0, 0}, {"abc", "3", 0, 0}}).bytes);
  struct Case {
    const char16_t* searched;
    const char* found;  // null: nothing
  };
  const Case cases[] = {
      {u"Folder\\File.txt", "FOLDER/file.txt"},
      {u"folder/FILE.TXT", "FOLDER/file.txt"},
      {u"folder/file.tx", nullptr},
      {u"folder/file.txt2", nullptr},
      {u"back\\slash", nullptr},
      {u"back/slash", nullptr},
      {u"ABC", "abc"},
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.searched));
    std::unique_ptr<i_dir::iterator> it(z.archive.find(c.searched));
    if (c.found == nullptr) {
      EXPECT_FALSE(it);
      EXPECT_EQ(z.archive.error().GetCode(), file_error::kEnd);
      EXPECT_EQ(z.archive.open_file(c.searched, false), nullptr);
      EXPECT_EQ(z.archive.error().GetCode(), file_error::kEnd);
    } else {
      ASSERT_TRUE(it);
      EXPECT_FALSE(z.archive.error_pending());
      EXPECT_EQ(Utf8(it->name()), c.found);
    }
  }
}

// An Info-ZIP Unicode path field (0x7075) written out from the format's
// description: size, version, CRC-32 of the name bytes it stands for, UTF-8.
std::string UnicodePathField(const std::string& crc_of, const std::string& utf8, std::uint8_t version = 1) {
  std::vector<std::uint8_t> field;
  zip_testing::Put(&field, 0x7075, 2);
  zip_testing::Put(&field, 5 + utf8.size(), 2);
  field.push_back(version);
  zip_testing::Put(&field, zip_testing::Crc(crc_of), 4);
  field.insert(field.end(), utf8.begin(), utf8.end());
  return std::string(field.begin(), field.end());
}

TEST_F(ZipFileTest, NamesComeFromTheFlagTheUnicodePathFieldOrTheOemCodePage) {
  // 0x81 0x9B is "üó" in code page 437 ("ü¢" exactly); "日本" in UTF-8.
  const std::string oem = "\x81\x9B.txt";
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
  const std::string ntfs(36, '\0');  // another field before it, tag 0
  struct Case {
    const char* what;
    std::string name;
    std::uint16_t flags;
    std::string extra;
    std::u16string listed;
  };
  const Case cases[] = {
      {"code page 437", oem, 0, "", u"\u00FC\u00A2.txt"},
      {"UTF-8 flag", cjk, 0x0800, "", u"\u65E5\u672C.txt"},
      {"Unicode path field for these bytes", "??.txt", 0, UnicodePathField("??.txt", cjk), u"\u65E5\u672C.txt"},
      {"field behind another field", oem, 0, ntfs + UnicodePathField(oem, cjk), u"\u65E5\u672C.txt"},
      {"field for other bytes", oem, 0, UnicodePathField("renamed", cjk), u"\u00FC\u00A2.txt"},
      {"field of another version", oem, 0, UnicodePathField(oem, cjk, 2), u"\u00FC\u00A2.txt"},
      {"field that is no UTF-8", oem, 0, UnicodePathField(oem, "\xC3("), u"\u00FC\u00A2.txt"},
      {"field too short for its CRC", oem, 0, std::string("\x75\x70\x03\x00\x01\x00\x00", 7), u"\u00FC\u00A2.txt"},
      {"flag before field", cjk, 0x0800, UnicodePathField(cjk, "other.txt"), u"\u65E5\u672C.txt"},
  };
  std::vector<TestEntry> entries;
  for (const Case& c : cases) {
    entries.emplace_back(c.name, c.what, 0, c.flags, c.extra);
  }
  Opened z(BuildZip(entries).bytes);
  ASSERT_TRUE(z.archive.loaded());
  std::unique_ptr<i_dir::iterator> it(z.archive.iterate());
  ASSERT_TRUE(it);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8(it->name()), platform::ToUtf8(c.listed));
    it->next();
  }
  // The field's name is the one an entry is found by.
  std::unique_ptr<rio_file> file(z.archive.open_file(u"\u65E5\u672C.TXT", false));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadToEnd(file.get()).data, "UTF-8 flag");
  EXPECT_FALSE(z.archive.find(u"??.txt"));
}

TEST_F(ZipFileTest, LocalHeaderMustAgreeWithTheCentralDirectory) {
  struct Case {
    const char* name;
    std::uint16_t flags;
    std::size_t field;  // offset in the local header, 0: none
    std::uint32_t value;
    int width;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"sizes in a data descriptor", 8, 0, 0, 0, 0},
      {"sizes in the header", 0, 0, 0, 0, 0},
      {"bad signature", 0, 1, 0x4C, 1, file_error::kCorrupted},
      {"other method", 0, 8, 0, 2, file_error::kCorrupted},
      {"other CRC", 0, 14, 1, 4, file_error::kCorrupted},
      {"other compressed size", 0, 18, 3, 4, file_error::kCorrupted},
      {"other uncompressed size", 0, 22, 3, 4, file_error::kCorrupted},
      {"described, header sizes ignored", 8, 22, 3, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestArchive a = BuildZip({{"entry", "entry data", 8, c.flags}});
    if (c.width != 0) Patch(&a.bytes, a.local_offsets[0] + c.field, c.value, c.width);
    Opened z(a.bytes);
    ASSERT_FALSE(z.archive.error_pending());
    std::unique_ptr<rio_file> file(z.archive.open_file(u"entry", false));
    EXPECT_EQ(file != nullptr, c.code == 0);
    EXPECT_EQ(z.archive.error().GetCode(), c.code);
    if (file) {
      EXPECT_EQ(ReadToEnd(file.get()).data, "entry data");
    }
  }
}

TEST_F(ZipFileTest, OtherMethodsAndEncryptionAreListedButNotOpened) {
  Opened z(BuildZip({{"m12", "x", 12, 0}, {"m14", "y", 14, 0}, {"locked", "z", 0, 1}}).bytes);
  ASSERT_FALSE(z.archive.error_pending());
  std::unique_ptr<i_dir::iterator> it(z.archive.iterate());
  for (const char* name : {"m12", "m14", "locked"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(it->error_pending());
    EXPECT_EQ(Utf8(it->name()), name);
    EXPECT_EQ(z.archive.open_file_at(it.get(), false), nullptr);
    EXPECT_EQ(z.archive.error().GetCode(), file_error::kNotSupported);
    it->next();
  }
}

TEST_F(ZipFileTest, DamagedDataFailsAtTheEnd) {
  struct Case {
    const char* name;
    std::uint16_t method;
    int patch;  // 0: data byte, 1: recorded CRC, 2: uncompressed size larger, 3: compressed size smaller
  };
  const Case cases[] = {
      {"stored byte changed", 0, 0},   {"CRC changed, stored", 0, 1},      {"CRC changed, deflated", 8, 1},
      {"deflated byte changed", 8, 0}, {"size too large, deflated", 8, 2}, {"size too large, stored", 0, 2},
      {"compressed size too small", 8, 3},
  };
  const std::string data = Pattern(3000, 5) + std::string(3000, 'z');
  const std::string after = Pattern(5000, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestArchive a = BuildZip({{"e", data, c.method, 8}, {"f", after, 8, 0}});
    const std::size_t central = a.central_offset;
    switch (c.patch) {
      case 0: a.bytes[a.local_offsets[0] + 30 + 1 + 100] ^= 0x55; break;
      case 1: Patch(&a.bytes, central + 16, zip_testing::Crc(data) ^ 1, 4); break;
      case 2: Patch(&a.bytes, central + 24, data.size() + 10, 4); break;
      case 3: Patch(&a.bytes, central + 20, 100, 4); break;
    }
    Opened z(a.bytes);
    ASSERT_FALSE(z.archive.error_pending());
    std::unique_ptr<rio_file> file(z.archive.open_file(u"e", false));
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadToEnd(file.get()).code, file_error::kCorrupted);
    // The entry after it reads whole, though it may inflate where the
    // damaged one did.
    file.reset();
    std::unique_ptr<rio_file> next(z.archive.open_file(u"f", false));
    ASSERT_TRUE(next);
    ReadResult r = ReadToEnd(next.get());
    EXPECT_EQ(r.code, 0u);
    EXPECT_TRUE(r.data == after);
  }
}

TEST_F(ZipFileTest, LyingCentralDirectoryIsRefused) {
  struct Case {
    const char* name;
    std::size_t field;  // 0..45 in the first central entry, 100 + n in the end record
    std::uint32_t value;
    int width;
  };
  const Case cases[] = {
      {"name length past the directory", 28, 0xFFFF, 2},
      {"extra length past the directory", 30, 0x00FF, 2},
      {"comment length into the next entry", 32, 3, 2},
      {"entry signature", 0, 0x02014B51, 4},
      {"more entries than written", 100 + 8, 3, 2},
      {"entry counts disagree", 100 + 10, 3, 2},
      {"directory larger than the space before the end", 100 + 12, 0x00FFFFFF, 4},
      {"offset and size sum past the end record", 100 + 16, 0xFFFFFFF0, 4},
      {"other disk", 100 + 4, 1, 2},
      {"directory on another disk", 100 + 6, 1, 2},
      {"zip64 sentinel without zip64 record", 100 + 6, 0xFFFF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestArchive a = BuildZip({{"first", "1", 0, 0}, {"second", "2", 0, 0}});
    const std::size_t at = c.field >= 100 ? a.end_offset + c.field - 100 : a.central_offset + c.field;
    Patch(&a.bytes, at, c.value, c.width);
    Opened z(a.bytes);
    EXPECT_EQ(z.archive.error().GetCode(), file_error::kCorrupted);
    EXPECT_EQ(z.archive.iterate(), nullptr);
  }
}

TEST_F(ZipFileTest, StreamFailuresAreReadErrorsWithTheirCause) {
  // Larger than the archive's window, which the opening fills.
  TestArchive a = BuildZip({{"e", Pattern(200000, 3), 0, 0}});
  {
    SCOPED_TRACE("while loading");
    memory_file stream(a.bytes);
    stream.fail_reads_at(a.end_offset + 1);
    zip_file archive(&stream);
    EXPECT_EQ(archive.error().GetCode(), file_error::kRead);
    EXPECT_EQ(archive.error().GetCause().GetCode(), file_error::kRead);
  }
  {
    SCOPED_TRACE("while reading an entry");
    memory_file stream(a.bytes);
    zip_file archive(&stream);
    std::unique_ptr<rio_file> file(archive.open_file(u"e", false));
    ASSERT_TRUE(file);
    stream.fail_reads_at(150000);
    ReadResult r = ReadToEnd(file.get());
    EXPECT_EQ(r.code, file_error::kRead);
    EXPECT_EQ(file->error().GetCause().GetCode(), file_error::kRead);
    EXPECT_LT(r.data.size(), 150000u);
    // The bytes before the failure are all read: reading ahead of them
    // into the failure does not fail them.
    EXPECT_GE(r.data.size(), 150000u - 4096 - 64);
  }
}

TEST_F(ZipFileTest, DirectoryOperationsOfAFlatReadOnlyArchive) {
  Opened z(BuildZip({{"a", "1", 0, 0}, {"b", "22", 0, 0}, {"c", "333", 0, 0}}).bytes);
  i_dir& dir = z.archive;

  std::unique_ptr<i_dir::iterator> it(dir.iterate());
  it->next();
  std::unique_ptr<file_identifier> id(it->identifier());
  ASSERT_TRUE(id);
  std::unique_ptr<file_identifier> copy(id->clone());
  std::unique_ptr<file_identifier> first(std::unique_ptr<i_dir::iterator>(dir.iterate())->identifier());
  EXPECT_EQ(dir.compare_names(id.get(), copy.get()), 0);
  EXPECT_EQ(dir.compare_names(id.get(), first.get()), 1);

  std::unique_ptr<i_dir::iterator> from(dir.iterate_from(copy.get()));
  ASSERT_TRUE(from);
  EXPECT_EQ(Utf8(from->name()), "b");
  from->next();
  EXPECT_EQ(Utf8(from->name()), "c");
  from->next();
  EXPECT_EQ(from->error().GetCode(), file_error::kEnd);
  EXPECT_EQ(dir.open_file_at(from.get(), false), nullptr);
  EXPECT_EQ(dir.error().GetCode(), file_error::kOpen);

  std::unique_ptr<rio_file> file(dir.open_file_by_id(id.get(), false));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadToEnd(file.get()).data, "22");
  file->rewind();
  EXPECT_EQ(file->error().GetCode(), file_error::kNotSupported);

  the_identifier foreign(u"a");
  struct Refusal {
    const char* name;
    std::function<bool()> refused;
    std::uint32_t code;
  };
  auto none = [](auto* p) {
    std::unique_ptr<file_object> owned(p);
    return !owned;
  };
  const Refusal refusals[] = {
      {"open_file_by_id(null)", [&] { return none(dir.open_file_by_id(nullptr, false)); }, file_error::kOpen},
      {"open_file_by_id(foreign)", [&] { return none(dir.open_file_by_id(&foreign, false)); }, file_error::kOpen},
      {"open_file_at(null)", [&] { return none(dir.open_file_at(nullptr, false)); }, file_error::kOpen},
      {"iterate_from(null)", [&] { return none(dir.iterate_from(nullptr)); }, file_error::kFileNotFound},
      {"open_dir(sub)", [&] { return none(dir.open_dir(u"sub")); }, file_error::kNotSupported},
      {"open_dir_by_id", [&] { return none(dir.open_dir_by_id(id.get())); }, file_error::kNotSupported},
      {"open_dir_at", [&] { return none(dir.open_dir_at(it.get())); }, file_error::kNotSupported},
      {"self_entry", [&] { return none(dir.self_entry()); }, file_error::kNotSupported},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.refused());
    EXPECT_EQ(dir.error().GetCode(), r.code);
  }
  EXPECT_EQ(dir.clone(), nullptr);
  EXPECT_EQ(dir.path(), nullptr);

  std::unique_ptr<i_dir> self(dir.open_dir(u"."));
  ASSERT_TRUE(self);
  EXPECT_FALSE(dir.error_pending());
  EXPECT_EQ(dir.compare_dir(&dir), 0);
  EXPECT_EQ(dir.compare_dir(self.get()), 2);
  const char16_t* path = u"x/y";
  std::unique_ptr<i_dir> parent(dir.open_parent(&path));
  ASSERT_TRUE(parent);
  EXPECT_EQ(std::u16string(path), u"x/y");
  file.reset(self->open_file(u"c", false));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadToEnd(file.get()).data, "333");
}

}  // namespace
