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

// Writes a zip archive into memory through FileZ, then reads it back through zip_file and compares
// names and contents. The bytes of output.data() are what passes from the writing half to the
// reading half. Entries are expected in the order they were created, the directory first and then
// the files in list order, so one iterator can be walked beside the list.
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
    // Finish comes while logs still exists, and the error check needs root alive. Both are
    // released before output is read, logs first because it came from root.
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
      // The iterator starts on the directory entry, so it steps before each file is looked at.
      it->next();
      ASSERT_FALSE(it->error_pending());
      // Names travel in the OEM code page, where é is one byte.
      EXPECT_EQ(std::u16string(it->name()), u"logs/" + f.name);
      std::unique_ptr<rio_file> file(archive.open_file_at(it.get(), false));
      ASSERT_TRUE(file) << platform::ToUtf8(fs_testing::TextOf(archive.error()));
      // Compared inside EXPECT_TRUE so that a mismatch does not print up to 200000 bytes.
      EXPECT_TRUE(fs_testing::ReadAll(file.get()) == f.data);
      EXPECT_FALSE(file->error_pending());
    }
  }
}

}  // namespace
