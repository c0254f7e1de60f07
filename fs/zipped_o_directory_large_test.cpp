// The zip writer at the zip64 limits (past 4 GiB of output, an entry over 4 GiB,
// more than 65,535 entries), checked by unzip, zipinfo, Python and bsdtar, and
// by our own reader.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fs/memory_file.h"
#include "fs/zip_file.h"
#include "fs/zip_interop_test_util.h"
#include "platform/base/le.h"

namespace {

using zip_interop::Quote;
using zip_interop::Shell;

// Takes the zip writer past each limit that calls for zip64: offsets beyond 4 GiB, more than
// 65,535 entries, and a single entry whose size does not fit 32 bits. Three tests write real files
// and pass them to the outside tools once the output is closed; the last keeps its archive in
// memory and opens it with our reader. The first also reads some headers by hand, at offsets
// worked out from the sizes of the fields before them.
constexpr std::uint64_t kBigSize = (4ull << 30) + (1 << 20);  // 4 GiB + 1 MiB, stored
// Leaves 256 MiB to spare beyond the big entry, 4353 MiB in all.
constexpr std::uint64_t kSpaceNeeded = kBigSize + (256ull << 20);

using ZipWriterPast4GiBTest = zip_interop::ZipInteropTest;

TEST_F(ZipWriterPast4GiBTest, EntriesBeyond4GiBGetZip64LocalHeadersAndDescriptors) {
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir_.c_str(), &disk), 0);
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes first
  // so that the product is computed in 64 bits.
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (free < kSpaceNeeded) {
    // Too little disk space skips the test and does not fail it.
    GTEST_SKIP() << "needs " << (kSpaceNeeded >> 20) << " MiB free in " << dir_ << ", has " << (free >> 20)
                 << " MiB";
  }
  const std::string archive = Path("past4gib.zip");
  {
    auto output = CreateOutput(archive);
    Common::Error error;
    // Option 0 stores the data, so the file really grows past 4 GiB and the entries after big.bin
    // start beyond the 32-bit range.
    auto root = FileZ::CreateZipArchive(output.get(), 0, nullptr, &error);
    ASSERT_TRUE(root);
    auto big = root->CreateFile({u"big.bin", 0x20, 0, 1765857906000, 0});
    ASSERT_TRUE(big);
    std::vector<char> block(1 << 20);
    // i * 31 alone would repeat every 256 bytes. The second term adds one more per 4 KiB, so the
    // pages of a block differ: byte 0 is 0 and byte 4096 is 1.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 4096);
    // kBigSize is exactly 4097 blocks, so full blocks end on it without a remainder.
    for (std::uint64_t at = 0; at < kBigSize; at += block.size()) {
      WriteExact(big.get(), block.data(), static_cast<std::uint32_t>(block.size()));
    }
    big->flush();
    ASSERT_FALSE(big->error_pending());
    auto folder = root->CreateDirectory({u"after/"});
    ASSERT_TRUE(folder);
    // The folder puts its own name in front, so this becomes "after/small.txt".
    auto small = folder->CreateFile({u"small.txt", 0x20, 0, 1765857906000, 0});
    ASSERT_TRUE(small);
    WriteExact(small.get(), "beyond four gigabytes\n", 22);
    small->flush();
    ASSERT_FALSE(small->error_pending());
    root->Finish();
    ASSERT_FALSE(root->error_pending());
  }

  // The tail of the archive, from the folder's local header on, read by hand.
  // big.bin: header, name, NTFS times, data, 24-byte descriptor.
  const std::uint64_t folder_offset = 30 + 7 + 36 + kBigSize + 24;
  std::ifstream in(archive, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(folder_offset));
  std::vector<std::uint8_t> tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The checks below reach up to byte 132 of the tail, so this must stop the test before any of
  // them reads past the end.
  ASSERT_GT(tail.size(), 200u);
  // The big entry's descriptor is the 24-byte form, right before the folder.
  // The folder: local header with version 4.5, sizes 0xFFFFFFFF, a zip64
  // extra of 28 zero bytes and the NTFS times, then a 24-byte descriptor of
  // zeros.
  ASSERT_EQ(platform::GetLe32(&tail[0]), 0x04034B50u);
  EXPECT_EQ(platform::GetLe16(&tail[4]), 45);
  EXPECT_EQ(platform::GetLe32(&tail[18]), 0xFFFFFFFFu);
  EXPECT_EQ(platform::GetLe32(&tail[22]), 0xFFFFFFFFu);
  // The zip64 field takes 4 bytes of tag and length plus 28 of data, and the NTFS field takes 36,
  // which makes 68.
  EXPECT_EQ(platform::GetLe16(&tail[28]), 32 + 36);
  // The extra fields start after the 30-byte header and the 6 bytes of "after/".
  EXPECT_EQ(platform::GetLe16(&tail[30 + 6]), 0x0001);
  EXPECT_EQ(platform::GetLe16(&tail[30 + 6 + 2]), 28);
  EXPECT_EQ(platform::GetLe16(&tail[30 + 6 + 32]), 0x000A);
  // This comes to 104, as a folder has no data between its header and its descriptor.
  const std::size_t descriptor = 30 + 6 + 32 + 36;
  EXPECT_EQ(platform::GetLe32(&tail[descriptor]), 0x08074B50u);
  // The signature and checksum take 8 bytes, then come two sizes of 8 bytes each.
  EXPECT_EQ(platform::GetLe64(&tail[descriptor + 8]), 0u);
  // Finding the next local header exactly 24 bytes on shows that the descriptor has the long form.
  EXPECT_EQ(platform::GetLe32(&tail[descriptor + 24]), 0x04034B50u);

  std::string out;
  EXPECT_EQ(Shell(std::string(UNZIP_PATH) + " -t " + Quote(archive), &out), 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  EXPECT_EQ(Shell(std::string(ZIPINFO_PATH) + " -v " + Quote(archive), &out), 0) << out;
  // With -p only the content is printed, so the output can be compared whole. Reaching this entry
  // takes an offset beyond 32 bits.
  EXPECT_EQ(Shell(std::string(UNZIP_PATH) + " -p " + Quote(archive) + " after/small.txt", &out), 0) << out;
  EXPECT_EQ(out, "beyond four gigabytes\n");
  EXPECT_EQ(Shell(std::string(PYTHON3_PATH) + " " + TESTDATA_DIR + "/zip_check.py summary " + Quote(archive), &out), 0)
      << out;
  // The folder counts as an entry but adds no bytes; the 22 are those of small.txt.
  EXPECT_EQ(out, "entries 3 bytes " + std::to_string(kBigSize + 22) + "\nok\n");
}


using ZipWriterLargeInteropTest = zip_interop::ZipInteropTest;

// 70,000 entries: zip64 only by their count.
TEST_F(ZipWriterLargeInteropTest, SeventyThousandEntriesGoZip64ByCount) {
  const std::string archive = Path("many.zip");
  const int count = 70000;
  std::uint64_t bytes = 0;
  {
    auto output = CreateOutput(archive);
    Common::Error error;
    auto root = FileZ::CreateZipArchive(output.get(), 10, nullptr, &error);
    ASSERT_TRUE(root);
    auto folder = root->CreateDirectory({u"entries/"});
    ASSERT_TRUE(folder);
    // Starts at 1 because the folder is the first of the 70,000 entries, leaving 69,999 files.
    for (int i = 1; i < count; ++i) {
      std::string name = std::to_string(i);
      auto file = folder->CreateFile({platform::ToUtf16(name + ".txt"), 0x20, 0, 1765857906000, 0});
      ASSERT_TRUE(file) << i;
      WriteExact(file.get(), name.data(), static_cast<std::uint32_t>(name.size()));
      bytes += name.size();
      file->flush();
      ASSERT_FALSE(file->error_pending()) << i;
    }
    root->Finish();
    ASSERT_FALSE(root->error_pending());
  }
  std::string out;
  // The failure text is cut to 2000 characters, as a message for each entry would flood the log.
  EXPECT_EQ(Shell(std::string(UNZIP_PATH) + " -tq " + Quote(archive), &out), 0) << out.substr(0, 2000);
  EXPECT_EQ(Shell(std::string(ZIPINFO_PATH) + " -v " + Quote(archive) + " > /dev/null", &out), 0) << out.substr(0, 2000);
  EXPECT_EQ(Shell(std::string(ZIPINFO_PATH) + " -h " + Quote(archive), &out), 0) << out;
  EXPECT_NE(out.find("number of entries: 70000"), std::string::npos) << out;
  EXPECT_EQ(Shell(std::string(PYTHON3_PATH) + " " + TESTDATA_DIR + "/zip_check.py summary " + Quote(archive), &out), 0)
      << out;
  EXPECT_EQ(out, "entries 70000 bytes " + std::to_string(bytes) + "\nok\n");
  // A pipeline returns the status of its last command, here wc, so trouble in bsdtar shows only in
  // the count below.
  EXPECT_EQ(Shell(std::string(BSDTAR_PATH) + " -tf - < " + Quote(archive) + " | wc -l", &out), 0) << out;
  EXPECT_EQ(out, "70000\n");
}

// 4.5 GiB of zeros deflate to a few MiB: zip64 only by the entry's size. At
// level 1 (option 2) the long runs cost little time.
TEST_F(ZipWriterLargeInteropTest, DeflatedEntryOver4GiBGoesZip64BySize) {
  const std::string archive = Path("zeros.zip");
  // 4608 MiB are 4,831,838,208 bytes, the number expected in the listings below.
  const std::uint64_t size = 4608ull << 20;
  {
    auto output = CreateOutput(archive);
    Common::Error error;
    auto root = FileZ::CreateZipArchive(output.get(), 2, nullptr, &error);
    ASSERT_TRUE(root);
    auto file = root->CreateFile({u"zeros.bin", 0x20, 0, 1765857906000, 0});
    ASSERT_TRUE(file);
    std::vector<char> block(1 << 20, 0);
    for (std::uint64_t at = 0; at < size; at += block.size()) {
      WriteExact(file.get(), block.data(), static_cast<std::uint32_t>(block.size()));
    }
    file->flush();
    ASSERT_FALSE(file->error_pending());
    root->Finish();
    ASSERT_FALSE(root->error_pending());
  }
  // The small archive proves that no offset comes near 4 GiB, which leaves the entry's size as the
  // only cause for zip64.
  EXPECT_LT(std::filesystem::file_size(archive), 64u << 20);
  std::string out;
  EXPECT_EQ(Shell(std::string(UNZIP_PATH) + " -t " + Quote(archive), &out), 0) << out;
  EXPECT_EQ(Shell(std::string(ZIPINFO_PATH) + " -v " + Quote(archive), &out), 0) << out;
  EXPECT_NE(out.find("4831838208 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("required to extract:   4.5"), std::string::npos) << out;
  EXPECT_EQ(Shell(std::string(PYTHON3_PATH) + " " + TESTDATA_DIR + "/zip_check.py summary " + Quote(archive), &out), 0)
      << out;
  EXPECT_EQ(out, "entries 1 bytes 4831838208\nok\n");
  // Reading from standard input, bsdtar has to find the end of the entry while streaming, and wc
  // counts what it unpacked.
  EXPECT_EQ(Shell(std::string(BSDTAR_PATH) + " -xOf - < " + Quote(archive) + " | wc -c", &out), 0) << out;
  EXPECT_EQ(out, "4831838208\n");
}

// Our reader over 70,000 entries of the writer's, kept in memory.
using ZipFileWriterTest = fs_testing::FsTest;

TEST_F(ZipFileWriterTest, ReadsTheWritersZip64ArchiveOfManyEntries) {
  memory_file output;
  Common::Error error;
  auto root = FileZ::CreateZipArchive(&output, 10, nullptr, &error);
  ASSERT_TRUE(root);
  constexpr int kEntries = 70000;
  for (int i = 0; i < kEntries; ++i) {
    auto entry = root->CreateFile({platform::ToUtf16("e" + std::to_string(i))});
    ASSERT_TRUE(entry);
    // The content is three times the index, so it differs from the number in the name for all but
    // entry 0, and a lookup that lands on a neighbour is noticed.
    const std::string data = std::to_string(i * 3);
    WriteExact(entry.get(), data.data(), static_cast<std::uint32_t>(data.size()));
    entry->flush();
  }
  root->Finish();
  ASSERT_FALSE(root->error_pending());
  root.reset();

  memory_file stream(output.data());
  zip_file archive(&stream);
  ASSERT_FALSE(archive.error_pending()) << platform::ToUtf8(fs_testing::TextOf(archive.error()));
  EXPECT_EQ(archive.entries().size(), static_cast<std::size_t>(kEntries));
  // These are the first and last entries and those around 65,535, where a 16-bit index would wrap.
  for (int i : {0, 65534, 65535, 65536, kEntries - 1}) {
    SCOPED_TRACE(i);
    // The entries were written with a small "e", so the lookup must ignore case to find them.
    std::unique_ptr<rio_file> file(archive.open_file(platform::ToUtf16("E" + std::to_string(i)).c_str(), false));
    ASSERT_TRUE(file);
    EXPECT_EQ(fs_testing::ReadAll(file.get()), std::to_string(i * 3));
    EXPECT_FALSE(file->error_pending());
  }
}

}  // namespace
