// The zip reader against archives made by Info-ZIP zip and Python's zipfile, checked with unzip.
//
// Every archive is made by an independent tool from a tree of files; every
// entry our reader lists must be one zipinfo lists, and its contents must
// equal what `unzip -p` extracts. The tools' paths come from the build.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "fs/zip_file.h"
#include "fs/zip_test_archive.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/test_bytes.h"

namespace {

using platform::testing::Pattern;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its standard output, and its exit status in *status.
std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int raw = ::pclose(p);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

using platform::testing::ReadHostFile;

void WriteHost(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

class ZipFileInteropTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    dir_ = platform::testing::MakeTempDir("zip-interop");
    const std::map<std::string, std::string> files = {
        {"tree/readme.txt", "A few words of plain text.\n"},
        {"tree/empty.dat", ""},
        {"tree/random.bin", Pattern(300000, 11)},
        {"tree/sub/zeros.bin", std::string(1 << 20, '\0')},
        {"tree/sub/deeper/lines.txt", [] {
           std::string s;
           for (int i = 0; i < 5000; ++i) s += "line " + std::to_string(i) + "\n";
           return s;
         }()},
    };
    int status = 0;
    Shell("mkdir -p " + Quote(dir_ + "/tree/sub/deeper"), &status);
    for (const auto& [name, data] : files) WriteHost(dir_ + "/" + name, data);
  }
  void TearDown() override {
    platform::testing::RemoveTree(dir_);
    FsTest::TearDown();
  }

  std::string Zip(const std::string& options, const std::string& archive) {
    int status = 0;
    Shell("cd " + Quote(dir_) + " && " + ZIP_PATH + " -q -r " + options + " " + Quote(archive) + " tree", &status);
    EXPECT_EQ(status, 0) << "zip " << options;
    return dir_ + "/" + archive;
  }

  // Reads every entry through our reader and compares it with unzip -p; the
  // names listed must be zipinfo's.
  void ExpectSameAsUnzip(const std::string& archive_path, std::size_t expected_entries) {
    SCOPED_TRACE(archive_path);
    int status = 0;
    std::string listing = Shell(std::string(ZIPINFO_PATH) + " -1 " + Quote(archive_path) + " 2>/dev/null", &status);
    EXPECT_LE(status, 1) << "zipinfo";
    std::vector<std::string> tool_names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) tool_names.push_back(line);

    const std::string bytes = ReadHostFile(archive_path);
    memory_file stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    zip_file archive(&stream);
    ASSERT_FALSE(archive.error_pending()) << platform::ToUtf8(fs_testing::TextOf(archive.error()));
    std::vector<std::string> our_names;
    std::unique_ptr<i_dir::iterator> it(archive.iterate());
    ASSERT_TRUE(it);
    for (; !it->error_pending(); it->next()) {
      const std::string name = platform::ToUtf8(it->name());
      our_names.push_back(name);
      SCOPED_TRACE(name);
      std::unique_ptr<rio_file> file(archive.open_file_at(it.get(), false));
      ASSERT_TRUE(file) << platform::ToUtf8(fs_testing::TextOf(archive.error()));
      const std::string ours = fs_testing::ReadAll(file.get());
      EXPECT_FALSE(file->error_pending()) << platform::ToUtf8(fs_testing::TextOf(file->error()));
      EXPECT_EQ(ours.size(), it->size());
      std::string theirs = Shell(std::string(UNZIP_PATH) + " -p " + Quote(archive_path) + " " + Quote(name) + " 2>/dev/null", &status);
      EXPECT_LE(status, 1) << "unzip -p";
      EXPECT_EQ(ours.size(), theirs.size());
      EXPECT_TRUE(ours == theirs);
    }
    EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
    EXPECT_EQ(our_names, tool_names);
    EXPECT_EQ(our_names.size(), expected_entries);
  }

  std::string dir_;
};

// Five files and three folders.
constexpr std::size_t kTreeEntries = 8;

TEST_F(ZipFileInteropTest, ReadsInfoZipArchives) {
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"deflated", "-6"},
      {"stored", "-0"},
      {"data descriptors", "-fd"},
      {"zip64 forced", "-fz"},
      {"best, with a comment", "-9 -z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string options = c.options;
    std::string archive = std::string("info-") + std::to_string(&c - cases) + ".zip";
    if (options.find("-z") != std::string::npos) {
      int status = 0;
      Shell("cd " + Quote(dir_) + " && echo 'archive comment' | " + ZIP_PATH + " -q -r " + options + " " + archive + " tree",
          &status);
      EXPECT_EQ(status, 0);
      archive = dir_ + "/" + archive;
    } else {
      archive = Zip(options, archive);
    }
    ExpectSameAsUnzip(archive, kTreeEntries);
  }
}

TEST_F(ZipFileInteropTest, ReadsAStreamedInfoZipArchive) {
  // Written to a pipe zip cannot seek back: data descriptors and zip64 records.
  int status = 0;
  Shell("cd " + Quote(dir_) + " && " + ZIP_PATH + " -q -r - tree > streamed.zip", &status);
  ASSERT_EQ(status, 0);
  ExpectSameAsUnzip(dir_ + "/streamed.zip", kTreeEntries);
}

TEST_F(ZipFileInteropTest, ReadsArchivesAppendedToAnotherFile) {
  const std::string plain = Zip("-6", "plain.zip");
  WriteHost(dir_ + "/program.bin", Pattern(123457, 3) + "PK\x05\x06 not an end record");
  int status = 0;
  Shell("cd " + Quote(dir_) + " && cat program.bin plain.zip > appended.zip && cp appended.zip adjusted.zip && " +
          ZIP_PATH + " -q -A adjusted.zip",
      &status);
  ASSERT_EQ(status, 0);
  for (const char* name : {"appended.zip", "adjusted.zip"}) {
    SCOPED_TRACE(name);
    ExpectSameAsUnzip(dir_ + "/" + name, kTreeEntries);
    const std::string bytes = ReadHostFile(dir_ + "/" + name);
    memory_file stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    zip_file archive(&stream);
    // Offsets adjusted by zip -A count from the file's start.
    EXPECT_EQ(archive.archive_offset(), std::string(name) == "adjusted.zip" ? 0u : ReadHostFile(dir_ + "/program.bin").size());
  }
}

TEST_F(ZipFileInteropTest, ReadsPythonZipfileArchives) {
  const std::string script = dir_ + "/make.py";
  WriteHost(script, R"(import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out + "/py-deflated.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("d\u00e9j\u00e0 vu.txt", "caf\u00e9 " * 1000)
    z.writestr("folder/", "")
    z.writestr("folder/binary.bin", bytes(range(256)) * 700)
    z.writestr(zipfile.ZipInfo("stored.txt"), "stored without compression")
    z.writestr("empty", b"")
    z.comment = b"made by zipfile"
with zipfile.ZipFile(out + "/py-zip64.zip", "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    with z.open("forced.bin", "w", force_zip64=True) as f:
        f.write(bytes(i * 7 % 251 for i in range(200000)))
    z.writestr("after", "after the zip64 entry")
with zipfile.ZipFile(out + "/py-many.zip", "w", zipfile.ZIP_STORED) as z:
    for i in range(70000):
        z.writestr("n/%05d" % i, str(i))
)");
  int status = 0;
  Shell(std::string(PYTHON3_PATH) + " " + Quote(script) + " " + Quote(dir_), &status);
  ASSERT_EQ(status, 0);
  ExpectSameAsUnzip(dir_ + "/py-deflated.zip", 5);
  ExpectSameAsUnzip(dir_ + "/py-zip64.zip", 2);

  // 70,000 entries need the zip64 end records; reading them all through
  // unzip one by one would take minutes, so a sample is compared.
  const std::string bytes = ReadHostFile(dir_ + "/py-many.zip");
  memory_file stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  zip_file archive(&stream);
  ASSERT_FALSE(archive.error_pending()) << platform::ToUtf8(fs_testing::TextOf(archive.error()));
  EXPECT_EQ(archive.entries().size(), 70000u);
  for (int i : {0, 65534, 65535, 65536, 69999}) {
    char name[16];
    std::snprintf(name, sizeof name, "n/%05d", i);
    SCOPED_TRACE(name);
    std::unique_ptr<rio_file> file(archive.open_file(platform::ToUtf16(name).c_str(), false));
    ASSERT_TRUE(file);
    char buffer[16];
    std::uint32_t got = 0;
    file->read(buffer, sizeof buffer, &got);
    std::string theirs = Shell(std::string(UNZIP_PATH) + " -p " + Quote(dir_ + "/py-many.zip") + " " + name, &status);
    EXPECT_EQ(std::string(buffer, got), theirs);
    EXPECT_EQ(theirs, std::to_string(i));
  }
}

// Names of hand-written archives with Unicode path fields (0x7075) that
// stand for their entries' name bytes or no longer do: our reader takes the
// field where zipinfo does.
TEST_F(ZipFileInteropTest, TakesUnicodePathFieldsWhereZipinfoDoes) {
  auto field = [](const std::string& crc_of, const std::string& utf8, std::uint8_t version) {
    std::vector<std::uint8_t> bytes;
    zip_testing::Put(&bytes, 0x7075, 2);
    zip_testing::Put(&bytes, 5 + utf8.size(), 2);
    bytes.push_back(version);
    zip_testing::Put(&bytes, zip_testing::Crc(crc_of), 4);
    bytes.insert(bytes.end(), utf8.begin(), utf8.end());
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
  // zipinfo heeds the UTF-8 flag only on an entry with an extra block, so
  // the flagged one carries an empty field of an unknown kind.
  const std::vector<zip_testing::TestEntry> entries = {
      {"\xD0\xB4\xD0\xB0.txt", "UTF-8 flag", 8, 0x0800, std::string("\x5A\x5A\x00\x00", 4)},
      {"??.txt", "field for these bytes", 8, 0, field("??.txt", cjk, 1)},
      {"renamed.txt", "field for other bytes", 8, 0, field("old.txt", cjk, 1)},
      {"v2.txt", "field of another version", 8, 0, field("v2.txt", cjk, 2)},
      {"plain.txt", "no field", 0, 0, ""},
  };
  const zip_testing::TestArchive built = zip_testing::BuildZip(entries);
  const std::string path = dir_ + "/fields.zip";
  WriteHost(path, std::string(built.bytes.begin(), built.bytes.end()));
  int status = 0;
  const std::string listing = Shell("LC_ALL=C.UTF-8 " + std::string(ZIPINFO_PATH) + " -1 " + Quote(path), &status);
  ASSERT_EQ(status, 0) << listing;
  std::vector<std::string> theirs;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) theirs.push_back(line);
  EXPECT_EQ(theirs, (std::vector<std::string>{"\xD0\xB4\xD0\xB0.txt", cjk, "renamed.txt", "v2.txt", "plain.txt"}));

  memory_file stream(built.bytes);
  zip_file archive(&stream);
  ASSERT_TRUE(archive.loaded());
  std::vector<std::string> ours;
  for (const zip_entry& entry : archive.entries()) ours.push_back(platform::ToUtf8(entry.name));
  EXPECT_EQ(ours, theirs);
}

}  // namespace
