// The zip writer's archives against Info-ZIP's unzip and zipinfo, Python's zipfile and bsdtar.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fs/memory_file.h"
#include "fs/zip_file.h"
#include "fs/zip_interop_test_util.h"
#include "platform/testing/test_bytes.h"

namespace {

using zip_interop::Quote;
using zip_interop::Shell;

// Writes whole archives to disk and has independent tools read them back, so that the writer is
// not judged by our own reader alone. One test lays a table of entries out once per storage option
// and hands the same table, as text, to a checking script; the other writes names from many
// scripts and compares each tool's listing with them. Both finish the archive and let go of the
// output file before the first tool opens it, and both rely on entries keeping the order in which
// they were written.
struct Entry {
  bool directory;
  std::u16string name;
  std::string content;
  std::int64_t modification_time;
  std::int64_t access_time;
  std::int64_t creation_time;
  std::uint32_t attributes;
};

using platform::testing::HexDump;

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Noise hardly
// shrinks under deflate, which makes it the counterpart to the repetitive log text.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Whole lines are added until there are enough bytes, then the text is cut to the exact size, so
// the last line may be incomplete: LogText(10) gives just "2026-12-16".
std::string LogText(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "2026-12-16 04:" + std::to_string(line % 60) + " step " + std::to_string(line) + " finished\r\n";
  }
  text.resize(size);
  return text;
}

// A tree of the kinds of entries the writer makes: folders, nested folders,
// empty files, text, noise, names beyond code page 437, times of all sorts.
std::vector<Entry> MixedEntries() {
  const std::int64_t t = 1765857906000;  // 2025-12-16 04:05:06 UTC
  // The times are milliseconds since 1970 and are picked for their edges. t + 7000 is 04:05:13, an
  // odd second that a DOS time with its two-second steps cannot hold; 315532800000 is the start of
  // 1980, where DOS dates begin; -86400000 is a day before 1970; t + 1 has a fraction of a second.
  return {
      {true, u"logs/", "", t, t, t, 0},
      // Larger than one piece of the compressor's helpers, twice over.
      {false, u"logs/setup.log", LogText(700000), t + 7000, t + 9000, t - 86400000, 0x20},
      {false, u"logs/empty.txt", "", t + 59000, 0, 0, 0x20},
      {true, u"logs/sub/", "", 0, 0, 0, 0},
      {false, u"logs/sub/noise.bin", RandomBytes(300000, 7), 315532800000, t, t, 0x21},
      {false, u"caf\u00e9 \u4e2d\u6587 \U0001F600.txt", "named beyond code page 437\n", t, t, t, 0x80},
      {false, u"/rooted.txt", "a leading slash goes\n", -86400000, 0, 0, 0},
      {false, u"tiny", "x", t + 1, t, t, 0x20},
  };
}

// Lays the entries out as the writer's callers do: folders through their
// directory objects, files below the folder they name.
void WriteArchive(o_file* output, std::int32_t option, const char* comment, const std::vector<Entry>& entries) {
  Common::Error error;
  std::unique_ptr<FileZ::ZippedORootDirectoryImpl> root = FileZ::CreateZipArchive(output, option, comment, &error);
  ASSERT_TRUE(root);
  for (const Entry& e : entries) {
    // The order here differs from Entry's: creation time comes first, then modification, then
    // access. All three have the same type, so a swap would still compile.
    FileZ::EntryInfo info{e.name, e.attributes, e.creation_time, e.modification_time, e.access_time};
    if (e.directory) {
      // A directory entry is complete as soon as it is created, so the returned object can be
      // dropped. The names in the table are full paths and all go through the root, which adds no
      // prefix.
      ASSERT_TRUE(root->CreateDirectory(info)) << root->error().GetCode();
      continue;
    }
    std::unique_ptr<o_file> file = root->CreateFile(info);
    ASSERT_TRUE(file) << root->error().GetCode();
    // Pieces of varied sizes, as a log copier hands them over.
    std::size_t at = 0;
    // Pieces grow as 1, 4, 13, 40 and so on, with the last one cut to what is left. The 700,000
    // bytes of setup.log take 13 writes, the last of 301,426 bytes. Empty content skips the loop,
    // and the flush below still ends its entry.
    for (std::size_t piece = 1; at < e.content.size(); piece = piece * 3 + 1) {
      std::size_t n = std::min(piece, e.content.size() - at);
      WriteExact(file.get(), e.content.data() + at, static_cast<std::uint32_t>(n));
      at += n;
    }
    // Without this the entry stays open, and the root refuses the next entry as well as Finish.
    file->flush();
    ASSERT_FALSE(file->error_pending()) << file->error().GetCode();
  }
  // Finish waits for the worker threads, so a write that failed after the last flush shows up in
  // the check below.
  root->Finish();
  ASSERT_FALSE(root->error_pending()) << root->error().GetCode();
}

// One line per entry, with fields separated by tabs. Names and contents are in hex, so a tab or
// line break inside them cannot split a field or a line.
std::string Expectation(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) {
    // The writer stores no leading slash, so "/rooted.txt" is expected as "rooted.txt".
    std::u16string name = !e.name.empty() && e.name[0] == u'/' ? e.name.substr(1) : e.name;
    text += std::string(e.directory ? "d" : "f") + "\t" + HexDump(platform::ToUtf8(name)) + "\t" + HexDump(e.content) + "\t" +
            std::to_string(e.modification_time) + "\t" + std::to_string(e.access_time) + "\t" +
            std::to_string(e.creation_time) + "\t" + std::to_string(e.attributes) + "\t0\n";
  }
  return text;
}

using platform::testing::ReadHostFile;

// The parameter is the option passed to CreateZipArchive.
class ZipWriterInteropTest : public zip_interop::ZipInteropTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(ZipWriterInteropTest, MixedTreeIsAcceptedByEveryTool) {
  const std::int32_t option = GetParam();
  const std::string archive = Path("mixed.zip");
  const std::vector<Entry> entries = MixedEntries();
  {
    // The inner block destroys the output before the tools open the archive by its path.
    auto output = CreateOutput(archive);
    WriteArchive(output.get(), option, "saved installer logs", entries);
    ASSERT_FALSE(output->error_pending());
  }
  std::string out;
  EXPECT_EQ(Shell(std::string(UNZIP_PATH) + " -t " + Quote(archive), &out), 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  EXPECT_EQ(Shell(std::string(ZIPINFO_PATH) + " -v " + Quote(archive), &out), 0) << out;
  // A stored entry needs version 1.0 to extract and a deflated one 2.0. The search covers the
  // whole listing, so one matching entry is enough.
  EXPECT_NE(out.find(option == 0 ? "required to extract:   1.0" : "required to extract:   2.0"), std::string::npos)
      << out;
  EXPECT_NE(out.find("saved installer logs"), std::string::npos) << out;

  {
    // The block closes the stream, which puts the text on disk before the script reads it.
    std::ofstream f(Path("expected.txt"), std::ios::binary);
    f << Expectation(entries);
  }
  EXPECT_EQ(Shell(std::string(PYTHON3_PATH) + " " + TESTDATA_DIR + "/zip_check.py check " + Quote(archive) + " " +
                      std::to_string(option) + " " + Quote(Path("expected.txt")),
                  &out),
            0)
      << out;

  // bsdtar reads the archive front to back, as from a pipe, and takes the
  // names from their UTF-8 copies.
  const std::string tree = Path("tree");
  std::filesystem::create_directory(tree);
  // The shell opens the archive only after the cd, so its path must also hold from inside the
  // tree. The UTF-8 locale lets bsdtar create the names outside ASCII.
  EXPECT_EQ(Shell("cd " + Quote(tree) + " && LC_ALL=C.UTF-8 " + BSDTAR_PATH + " -xf - < " + Quote(archive), &out), 0)
      << out;
  for (const Entry& e : entries) {
    std::u16string name = e.name[0] == u'/' ? e.name.substr(1) : e.name;
    std::string path = tree + "/" + platform::ToUtf8(name);
    SCOPED_TRACE(path);
    if (e.directory) {
      EXPECT_TRUE(std::filesystem::is_directory(path));
    } else {
      EXPECT_EQ(ReadHostFile(path), e.content);
    }
  }
}

// 0 stores the entries, 10 and 11 deflate them.
INSTANTIATE_TEST_SUITE_P(Options, ZipWriterInteropTest, ::testing::Values(0, 10, 11));

// Splits a tool's listing into lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // The line break is dropped and one at the very end adds no empty line: "a\nb\n" gives two
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names `unzip -t` says it tested ("    testing: NAME   OK").
std::vector<std::string> TestedNames(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(text)) {
    const std::string lead = "    testing: ";
    // Searching from the end keeps a name that itself contains " OK" in one piece.
    const std::size_t ok = line.rfind(" OK");
    // An entry that unzip does not report as OK is left out, so the comparison with the expected
    // names fails.
    if (line.compare(0, lead.size(), lead) != 0 || ok == std::string::npos) continue;
    std::string name = line.substr(lead.size(), ok - lead.size());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.push_back(name);
  }
  return names;
}

using ZipNamesInteropTest = zip_interop::ZipInteropTest;

// One archive of names of every kind: each tool must read it without a
// warning and list exactly the names written, as must our own reader.
TEST_F(ZipNamesInteropTest, EveryToolListsTheNamesAsWritten) {
  struct Name {
    const char* kind;
    std::u16string name;
    bool directory;
  };
  // No name starts with a slash, so each is expected back just as it stands here. Folder names
  // need their closing slash.
  const Name names[] = {
      {"ASCII", u"plain.txt", false},
      {"ASCII folder and blank", u"logs/setup 2026.log", false},
      {"code page 437", u"caf\u00e9.txt", false},
      {"code page 437", u"Stra\u00dfe/na\u00efve r\u00e9sum\u00e9 \u00a3\u00bd.log", false},
      {"code page 437 folder", u"\u00c5r/", true},
      {"CJK", u"\u65e5\u672c\u8a9e.txt", false},
      {"Cyrillic", u"\u043f\u0440\u0438\u0432\u0435\u0442.txt", false},
      {"Cyrillic folder", u"\u0434\u0430\u043d\u043d\u044b\u0435/", true},
      {"Greek partly in code page 437", u"\u03b1\u03b2\u03b3.txt", false},
      {"emoji", u"\U0001F600 smile.txt", false},
      {"code page 437 and beyond", u"caf\u00e9 \u65e5\u672c.txt", false},
  };
  const std::string archive = Path("names.zip");
  std::vector<std::string> expected;
  {
    auto output = CreateOutput(archive);
    Common::Error error;
    std::unique_ptr<FileZ::ZippedORootDirectoryImpl> root = FileZ::CreateZipArchive(output.get(), 10, nullptr, &error);
    ASSERT_TRUE(root);
    for (const Name& n : names) {
      expected.push_back(platform::ToUtf8(n.name));
      if (n.directory) {
        ASSERT_TRUE(root->CreateDirectory({n.name}));
        continue;
      }
      std::unique_ptr<o_file> file = root->CreateFile({n.name, 0x20});
      ASSERT_TRUE(file);
      // Each file holds its own kind as text, which lets the read at the end of the test show that
      // a name leads to the right data.
      WriteExact(file.get(), n.kind, static_cast<std::uint32_t>(std::strlen(n.kind)));
      file->flush();
      ASSERT_FALSE(file->error_pending());
    }
    root->Finish();
    ASSERT_FALSE(root->error_pending());
  }
  // The tools print names in the encoding of the locale; UTF-8 makes their output comparable with
  // the expected strings.
  const std::string utf8 = "LC_ALL=C.UTF-8 ";
  std::string out;

  // These traces last until the test ends, so a late failure lists the earlier tools too. The
  // label set last names the step that failed.
  SCOPED_TRACE("unzip -t");
  ASSERT_EQ(Shell(utf8 + UNZIP_PATH + " -t " + Quote(archive), &out), 0) << out;
  // The wording is checked as well as the exit code, since unzip reports a local name that differs
  // from the central one as a mismatch.
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
  EXPECT_EQ(TestedNames(out), expected) << out;

  SCOPED_TRACE("zipinfo");
  ASSERT_EQ(Shell(utf8 + ZIPINFO_PATH + " -1 " + Quote(archive), &out), 0) << out;
  EXPECT_EQ(Lines(out), expected) << out;

  SCOPED_TRACE("Python zipfile");
  // The script is passed to the shell inside double quotes, so it must contain no double quote,
  // dollar sign or backtick. testzip gives None when every checksum agrees.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist(): z.read(i); print(i.filename)\n";
  ASSERT_EQ(Shell(utf8 + PYTHON3_PATH + " -c \"" + script + "\" " + Quote(archive), &out), 0) << out;
  EXPECT_EQ(Lines(out), expected) << out;

  // bsdtar reads the central directory of a file, and only the local
  // headers of a stream.
  SCOPED_TRACE("bsdtar");
  ASSERT_EQ(Shell(utf8 + BSDTAR_PATH + " -tf " + Quote(archive), &out), 0) << out;
  EXPECT_EQ(Lines(out), expected) << out;
  ASSERT_EQ(Shell(utf8 + BSDTAR_PATH + " -tf - < " + Quote(archive), &out), 0) << out;
  EXPECT_EQ(Lines(out), expected) << out;

  SCOPED_TRACE("our reader");
  const std::string bytes = ReadHostFile(archive);
  // The reader is given a pointer to this stream, so the stream is declared first and destroyed
  // last.
  memory_file stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  zip_file reader(&stream);
  ASSERT_TRUE(reader.loaded());
  std::vector<std::string> ours;
  for (const zip_entry& entry : reader.entries()) ours.push_back(platform::ToUtf8(entry.name));
  EXPECT_EQ(ours, expected);
  for (const Name& n : names) {
    if (n.directory) continue;
    SCOPED_TRACE(platform::ToUtf8(n.name));
    std::unique_ptr<rio_file> file(reader.open_file(n.name.c_str(), false));
    ASSERT_TRUE(file);
    // The longest kind has 29 characters, so a single read into 64 bytes takes the whole content.
    char text[64] = {};
    std::uint32_t got = 0;
    file->read(text, sizeof text, &got);
    // The string is built from the count that was read, so missing or extra bytes fail the
    // comparison.
    EXPECT_EQ(std::string(text, got), n.kind);
  }
}

}  // namespace
