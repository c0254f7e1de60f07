// The zip reader over archives of our own writer: every entry reads back as written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "fs/zip_file.h"
#include "fs/zipped_o_directory.h"
#include "platform/base/utf.h"
#include "platform/testing/test_bytes.h"

namespace {

using platform::testing::Pattern;

std::string ReadAll(rio_file* file) {
  std::string out;
  std::vector<char> buffer(40000);
  for (;;) {
    std::uint32_t got = 0;
    file->read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got);
    if (got == 0) break;
    out.append(buffer.data(), got);
  }
  return out;
}

class ZipFileWriterTest : public fs_testing::FsTest {};

TEST_F(ZipFileWriterTest, ReadsBackWhatTheWriterWrote) {
  struct File {
    std::u16string name;
    std::string data;
  };
  const std::vector<File> files = {
      {u"readme.txt", "some text\n"},
      {u"empty.log", ""},
      {u"random.bin", Pattern(200000, 4)},
      {u"caf\u00e9.txt", std::string(100000, 'c')},
  };
  for (std::int32_t option : {0, 10}) {
    SCOPED_TRACE(option);
    memory_file output;
    Common::Error error;
    auto root = FileZ::CreateZipArchive(&output, option, "comment", &error);
    ASSERT_TRUE(root);
    auto logs = root->CreateDirectory({u"logs/"});
    ASSERT_TRUE(logs);
    for (const File& f : files) {
      auto entry = logs->CreateFile({f.name});
      ASSERT_TRUE(entry);
      WriteExact(entry.get(), f.data.data(), static_cast<std::uint32_t>(f.data.size()));
      entry->flush();
      ASSERT_FALSE(entry->error_pending());
    }
    root->Finish();
    ASSERT_FALSE(root->error_pending());
    logs.reset();
    root.reset();

    memory_file stream(output.data());
    zip_file archive(&stream);
    ASSERT_FALSE(archive.error_pending()) << platform::ToUtf8(fs_testing::TextOf(archive.error()));
    std::unique_ptr<i_dir::iterator> it(archive.iterate());
    ASSERT_TRUE(it);
    EXPECT_EQ(std::u16string(it->name()), u"logs/");
    for (const File& f : files) {
      it->next();
      ASSERT_FALSE(it->error_pending());
      // Names travel in the OEM code page, where é is one byte.
      EXPECT_EQ(std::u16string(it->name()), u"logs/" + f.name);
      std::unique_ptr<rio_file> file(archive.open_file_at(it.get(), false));
      ASSERT_TRUE(file) << platform::ToUtf8(fs_testing::TextOf(archive.error()));
      EXPECT_TRUE(ReadAll(file.get()) == f.data);
      EXPECT_FALSE(file->error_pending());
    }
  }
}

TEST_F(ZipFileWriterTest, ReadsTheWritersZip64ArchiveOfManyEntries) {
  memory_file output;
  Common::Error error;
  auto root = FileZ::CreateZipArchive(&output, 10, nullptr, &error);
  ASSERT_TRUE(root);
  constexpr int kEntries = 70000;
  for (int i = 0; i < kEntries; ++i) {
    auto entry = root->CreateFile({platform::ToUtf16("e" + std::to_string(i))});
    ASSERT_TRUE(entry);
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
  for (int i : {0, 65534, 65535, 65536, kEntries - 1}) {
    SCOPED_TRACE(i);
    std::unique_ptr<rio_file> file(archive.open_file(platform::ToUtf16("E" + std::to_string(i)).c_str(), false));
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadAll(file.get()), std::to_string(i * 3));
    EXPECT_FALSE(file->error_pending());
  }
}

}  // namespace
