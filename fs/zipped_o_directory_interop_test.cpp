// The zip writer's archives against Info-ZIP's unzip and zipinfo, Python's zipfile and bsdtar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fs/zip_interop_test_util.h"
#include "platform/testing/test_bytes.h"

namespace {

using zip_interop::Quote;
using zip_interop::Shell;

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

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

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
  return {
      {true, u"logs/", "", t, t, t, 0},
      {false, u"logs/setup.log", LogText(150000), t + 7000, t + 9000, t - 86400000, 0x20},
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
    FileZ::EntryInfo info{e.name, e.attributes, e.creation_time, e.modification_time, e.access_time};
    if (e.directory) {
      ASSERT_TRUE(root->CreateDirectory(info)) << root->error().GetCode();
      continue;
    }
    std::unique_ptr<o_file> file = root->CreateFile(info);
    ASSERT_TRUE(file) << root->error().GetCode();
    // Pieces of varied sizes, as a log copier hands them over.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < e.content.size(); piece = piece * 3 + 1) {
      std::size_t n = std::min(piece, e.content.size() - at);
      WriteExact(file.get(), e.content.data() + at, static_cast<std::uint32_t>(n));
      at += n;
    }
    file->flush();
    ASSERT_FALSE(file->error_pending()) << file->error().GetCode();
  }
  root->Finish();
  ASSERT_FALSE(root->error_pending()) << root->error().GetCode();
}

std::string Expectation(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) {
    std::u16string name = !e.name.empty() && e.name[0] == u'/' ? e.name.substr(1) : e.name;
    text += std::string(e.directory ? "d" : "f") + "\t" + HexDump(platform::ToUtf8(name)) + "\t" + HexDump(e.content) + "\t" +
            std::to_string(e.modification_time) + "\t" + std::to_string(e.access_time) + "\t" +
            std::to_string(e.creation_time) + "\t" + std::to_string(e.attributes) + "\t0\n";
  }
  return text;
}

using platform::testing::ReadHostFile;

class ZipWriterInteropTest : public zip_interop::ZipInteropTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(ZipWriterInteropTest, MixedTreeIsAcceptedByEveryTool) {
  const std::int32_t option = GetParam();
  const std::string archive = Path("mixed.zip");
  const std::vector<Entry> entries = MixedEntries();
  {
    auto output = CreateOutput(archive);
    WriteArchive(output.get(), option, "saved installer logs", entries);
    ASSERT_FALSE(output->error_pending());
  }
  std::string out;
  EXPECT_EQ(Shell(std::string(UNZIP_PATH) + " -t " + Quote(archive), &out), 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  EXPECT_EQ(Shell(std::string(ZIPINFO_PATH) + " -v " + Quote(archive), &out), 0) << out;
  EXPECT_NE(out.find(option == 0 ? "required to extract:   1.0" : "required to extract:   2.0"), std::string::npos)
      << out;
  EXPECT_NE(out.find("saved installer logs"), std::string::npos) << out;

  {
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

INSTANTIATE_TEST_SUITE_P(Options, ZipWriterInteropTest, ::testing::Values(0, 10, 11));

}  // namespace
