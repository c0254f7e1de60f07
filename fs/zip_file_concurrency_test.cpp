// Concurrency tests of the zip reader: files of one archive read on several threads at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/memory_file.h"
#include "fs/zip_file.h"
#include "fs/zip_test_archive.h"
#include "platform/testing/test_bytes.h"

namespace {

using platform::testing::Pattern;

// Each thread reads every entry, small and large, stored and deflated, in
// its own order and its own read sizes, while the others read theirs: the
// entries share one stream, whose position each read sets.
TEST(ZipFileConcurrencyTest, FilesOfOneArchiveReadOnSeveralThreadsAtOnce) {
  std::vector<zip_testing::TestEntry> entries;
  for (int i = 0; i < 24; ++i) {
    const std::size_t size = i % 6 == 0 ? 150000 : 300 + 700 * i;
    entries.push_back({"entry" + std::to_string(i), Pattern(size, i), static_cast<std::uint16_t>(i % 3 == 0 ? 0 : 8),
                       0});
  }
  memory_file stream(zip_testing::BuildZip(entries).bytes);
  zip_file archive(&stream);
  ASSERT_FALSE(archive.error_pending());
  ASSERT_EQ(archive.entries().size(), entries.size());

  constexpr int kThreads = 4;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::uint32_t chunk = 500u + 3000u * static_cast<std::uint32_t>(t);
      std::vector<char> buffer(chunk);
      for (int round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < entries.size(); ++k) {
          const std::size_t i = (k * (t + 1) + round) % entries.size();
          file_in_zip file(&archive, archive.entries()[i]);
          if (!file.open()) {
            ++wrong[t];
            continue;
          }
          std::string data;
          for (std::uint32_t got = 1; got != 0;) {
            file.read(buffer.data(), chunk, &got);
            data.append(buffer.data(), got);
          }
          if (file.error_pending() || data != entries[i].data) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
