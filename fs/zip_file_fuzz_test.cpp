// A short, bounded fuzz run of the zip reader over mutated archives.
//
// Seed archives are mutated by a fixed pseudo-random sequence (so a failure
// repeats): bytes flipped, fields overwritten with extreme values, the
// archive truncated or cut in the middle. Every mutant is opened, listed and
// read to the end; the reader must answer with data or with one of its own
// error codes, never crash (the sanitizers watch), and never spin: each read
// either delivers bytes or ends the entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"
#include "fs/zip_file.h"
#include "fs/zip_test_archive.h"
#include "platform/testing/fuzz_random.h"

namespace {

using zip_testing::BuildZip;
using zip_testing::TestEntry;

using Random = platform_testing::FuzzRandom;

std::string Text(std::size_t size, std::uint32_t seed) {
  static const char words[][8] = {"zip ", "data ", "entry ", "the ", "of ", "file "};
  std::string s;
  while (s.size() < size) {
    seed = seed * 1103515245u + 12345u;
    s += words[(seed >> 16) % 6];
  }
  s.resize(size);
  return s;
}

std::vector<std::vector<std::uint8_t>> Seeds() {
  const std::vector<TestEntry> entries = {
      {"a.txt", Text(3000, 1), 8, 0},
      {"dir/", "", 0, 0},
      {"dir/b.bin", Text(20000, 2), 8, 8},
      {"c", "stored", 0, 0},
      {"empty", "", 8, 0},
  };
  return {
      BuildZip(entries).bytes,
      BuildZip(entries, "a comment", "", true).bytes,
      BuildZip(entries, "", std::string(500, 'p')).bytes,
      BuildZip({{"only", Text(200, 3), 8, 0}}).bytes,
  };
}

void Mutate(Random* r, std::vector<std::uint8_t>* bytes) {
  const int rounds = 1 + static_cast<int>(r->Below(3));
  for (int round = 0; round < rounds && !bytes->empty(); ++round) {
    // Half of the mutations land in the last 300 bytes, where the central
    // directory and the end records of the seeds lie.
    const std::size_t size = bytes->size();
    const std::size_t at = r->Below(2) == 0 && size > 300 ? size - 1 - r->Below(300) : r->Below(size);
    switch (r->Below(6)) {
      case 0:
        (*bytes)[at] ^= static_cast<std::uint8_t>(1u << r->Below(8));
        break;
      case 1:
        (*bytes)[at] = static_cast<std::uint8_t>(r->Next());
        break;
      case 2: {
        static const std::uint32_t extremes[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE};
        const std::uint32_t v = extremes[r->Below(8)];
        const std::size_t width = r->Below(2) == 0 ? 2 : 4;
        for (std::size_t i = 0; i < width && at + i < size; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        break;
      }
      case 3:
        bytes->resize(at);
        break;
      case 4: {
        const std::size_t length = std::min(size - at, 1 + r->Below(64));
        bytes->erase(bytes->begin() + static_cast<std::ptrdiff_t>(at), bytes->begin() + static_cast<std::ptrdiff_t>(at + length));
        break;
      }
      case 5: {
        const std::size_t length = 1 + r->Below(64);
        bytes->insert(bytes->begin() + static_cast<std::ptrdiff_t>(at), length, static_cast<std::uint8_t>(r->Next()));
        break;
      }
    }
  }
}

bool IsReaderCode(std::uint32_t code) {
  return code == 0 || code == file_error::kCorrupted || code == file_error::kNotSupported ||
         code == file_error::kNoMemory;
}

class ZipFileFuzzTest : public fs_testing::FsTest {};

TEST_F(ZipFileFuzzTest, MutatedArchivesFailCleanly) {
  const auto seeds = Seeds();
  Random random(0x5EED2026);
  constexpr int kMutantsPerSeed = 1000;
  std::size_t opened = 0, read_whole = 0;
  std::vector<char> buffer(8192);
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    for (int m = 0; m < kMutantsPerSeed; ++m) {
      std::vector<std::uint8_t> bytes = seeds[s];
      Mutate(&random, &bytes);
      SCOPED_TRACE(testing::Message() << "seed " << s << " mutant " << m);
      memory_file stream(bytes);
      zip_file archive(&stream);
      ASSERT_TRUE(IsReaderCode(archive.error().GetCode())) << std::hex << archive.error().GetCode();
      std::unique_ptr<i_dir::iterator> it(archive.iterate());
      if (!it) {
        ASSERT_TRUE(archive.error_pending());
        continue;
      }
      ++opened;
      for (; !it->error_pending(); it->next()) {
        ASSERT_NE(it->name(), nullptr);
        std::unique_ptr<rio_file> file(archive.open_file_at(it.get(), false));
        if (!file) {
          ASSERT_TRUE(IsReaderCode(archive.error().GetCode())) << std::hex << archive.error().GetCode();
          continue;
        }
        // Bounded by the stated size: every successful read delivers at
        // least one byte of it, so more reads than bytes mean a spin.
        const std::uint64_t limit = file->size() + 2;
        std::uint64_t reads = 0, total = 0;
        for (;;) {
          std::uint32_t got = 0;
          file->read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got);
          total += got;
          ASSERT_LE(++reads, limit);
          if (got == 0) break;
        }
        ASSERT_LE(total, file->size());
        ASSERT_TRUE(IsReaderCode(file->error().GetCode())) << std::hex << file->error().GetCode();
        if (!file->error_pending()) ++read_whole;
      }
      ASSERT_EQ(it->error().GetCode(), file_error::kEnd);
    }
  }
  // The run must reach the reading paths, not only the refusals.
  EXPECT_GT(opened, seeds.size() * kMutantsPerSeed / 10);
  EXPECT_GT(read_whole, opened);
  std::printf("%zu of %zu mutants opened, %zu entries read whole\n", opened, seeds.size() * kMutantsPerSeed, read_whole);
}

}  // namespace
