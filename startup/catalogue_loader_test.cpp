// Tests of the checked catalogue loader and the start-up step that ends a program.
#include "startup/catalogue_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "fs/memory_file.h"
#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "startup/startup_list.h"

namespace Common {
namespace {

// The bytes the test hook serves as "test.msg".
std::vector<std::uint8_t>& Served() {
  // A static inside a function, because the hook is a plain function pointer and can reach its
  // bytes only through shared state.
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

i_file* ServeTestFile(const char* name) {
  // Both the test's name and the program's real catalogue name are answered, the latter for the
  // exit test. Other names count as missing.
  if (std::strcmp(name, "test.msg") != 0 && std::strcmp(name, "Palisor.msg") != 0) return nullptr;
  return new memory_file(Served());
}

// Builds the file as two 32-bit words, count and block size, then the offsets and the block. The
// size word is passed separately so that a test can make it disagree with the block.
std::vector<std::uint8_t> Catalogue(std::uint32_t count, const std::vector<std::uint32_t>& offsets,
                                    const std::vector<std::uint8_t>& block, std::uint32_t size_word) {
  std::vector<std::uint8_t> out;
  platform::PutLe32(&out, count);
  platform::PutLe32(&out, size_word);
  for (std::uint32_t o : offsets) platform::PutLe32(&out, o);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

void AppendWide(std::vector<std::uint8_t>* block, const std::u16string& text) {
  for (char16_t c : text) platform::PutLe16(block, c);
  // The terminator is a full 16-bit zero, as the loader expects for wide entries.
  platform::PutLe16(block, 0);
}

// Three entries: a narrow text of odd length first, so the two wide texts
// after it lie at odd offsets; entry 0 is wide and points at the second.
struct Sample {
  std::vector<std::uint8_t> block;
  std::vector<std::uint32_t> offsets;
  unsigned char narrow_bits[1] = {0x02};  // entry 1 is narrow
  Sample() {
    const char narrow[] = "windows-1252";
    block.insert(block.end(), narrow, narrow + sizeof narrow);  // 13 bytes
    std::uint32_t first = static_cast<std::uint32_t>(block.size());
    AppendWide(&block, u"Odd \u2382text");
    std::uint32_t second = static_cast<std::uint32_t>(block.size());
    AppendWide(&block, u"Second");
    // With 13 bytes of narrow text and 20 of the first wide text, the offsets are 33, 0 and 13 and
    // the block is 47 bytes long. The loader then puts its tail at 48: entry 0 goes to 48 and
    // entry 2 to 62, ending at 82.
    offsets = {second, 0, first};
  }
  std::vector<std::uint8_t> File() const {
    return Catalogue(3, offsets, block, static_cast<std::uint32_t>(block.size()));
  }
};

class CatalogueLoaderTest : public platform::testing::PlatformTest {
 protected:
  // The hook and the block bounds belong to the whole process, so both are saved here and put back
  // after each test.
  void SetUp() override {
    PlatformTest::SetUp();
    previous_hook_ = SetResourceOpenHook(ServeTestFile);
    previous_block_ = CatalogueBlockBounds();
  }
  void TearDown() override {
    SetResourceOpenHook(previous_hook_);
    // Restored before the block is freed, so the recorded bounds do not point at freed memory.
    SetCatalogueBlockBounds(previous_block_.start, previous_block_.end);
    if (block_ != nullptr) HeapFree(GetProcessHeap(), 0, block_);
    PlatformTest::TearDown();
  }
  CatalogueLoadResult Load(const std::vector<std::uint8_t>& bytes, std::uint32_t expected = 3) {
    Served() = bytes;
    if (block_ != nullptr) HeapFree(GetProcessHeap(), 0, block_);
    // The loader sets the holder only once it has allocated. Without this, an early refusal would
    // leave a freed address here to be freed again.
    block_ = nullptr;
    return LoadMessageCatalogueChecked("test.msg", table_, expected, sample_.narrow_bits, &block_);
  }

  Sample sample_;
  const void* table_[3] = {};
  void* block_ = nullptr;

 private:
  ResourceOpenHook previous_hook_ = nullptr;
  CatalogueBlock previous_block_;
};

TEST_F(CatalogueLoaderTest, LoadsEntriesAndAlignsOddWideTexts) {
  ASSERT_EQ(Load(sample_.File()), CatalogueLoadResult::kLoaded);
  EXPECT_STREQ(static_cast<const char*>(table_[1]), "windows-1252");
  // Entries 0 and 2 sit at odd offsets in the file, so even addresses prove that they were moved.
  for (int i : {0, 2}) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table_[i]) % 2, 0u) << i;
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(table_[0])), u"Second");
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(table_[2])), u"Odd \u2382text");
  // The realigned copies lie in the tail of the same block: still catalogue texts.
  for (const void* entry : table_) EXPECT_TRUE(IsCatalogueText(entry));
  std::u16string copy(static_cast<const char16_t*>(table_[0]));
  // The same characters at another address do not count; membership is decided by the block's
  // bounds.
  EXPECT_FALSE(IsCatalogueText(copy.c_str()));
  EXPECT_EQ(CatalogueBlockBounds().start, block_);
}

TEST_F(CatalogueLoaderTest, ADamagedCatalogueIsRefused) {
  const std::uint32_t size = static_cast<std::uint32_t>(sample_.block.size());
  std::vector<std::uint8_t> unterminated_wide = sample_.block;
  // The block is now 45 bytes. The text at 33 has its last unit at 43, and the next would need
  // bytes 45 and 46, so the search runs out.
  unterminated_wide.resize(unterminated_wide.size() - 2);  // "Second" loses its terminator
  std::vector<std::uint8_t> unterminated_narrow(sample_.block.begin(), sample_.block.begin() + 5);
  std::vector<std::uint8_t> file = sample_.File();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t expected;
    CatalogueLoadResult result;
  };
  // Each case names the check that should refuse it. The short table keeps 7 of its 12 offset
  // bytes, the short block lacks one byte, and the offset at the end equals the block size, the
  // first value out of range.
  const Case cases[] = {
      {"one entry more", Catalogue(4, {0, 0, 0, 0}, sample_.block, size), 3, CatalogueLoadResult::kWrongCount},
      {"one entry fewer", Catalogue(2, {0, 0}, sample_.block, size), 3, CatalogueLoadResult::kWrongCount},
      {"short header", std::vector<std::uint8_t>(file.begin(), file.begin() + 6), 3,
       CatalogueLoadResult::kShortHeader},
      {"empty file", {}, 3, CatalogueLoadResult::kShortHeader},
      {"short table", std::vector<std::uint8_t>(file.begin(), file.begin() + 8 + 7), 3,
       CatalogueLoadResult::kShortTable},
      {"short block", std::vector<std::uint8_t>(file.begin(), file.end() - 1), 3, CatalogueLoadResult::kShortBlock},
      {"offset at the end", Catalogue(3, {size, 0, 13}, sample_.block, size), 3,
       CatalogueLoadResult::kOffsetOutside},
      {"wide terminator outside",
       Catalogue(3, {sample_.offsets[0], 0, sample_.offsets[2]}, unterminated_wide,
                 static_cast<std::uint32_t>(unterminated_wide.size())),
       3, CatalogueLoadResult::kUnterminated},
      {"narrow terminator outside", Catalogue(3, {0, 0, 0}, unterminated_narrow, 5), 3,
       CatalogueLoadResult::kUnterminated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.bytes, c.expected), c.result);
  }
}

TEST_F(CatalogueLoaderTest, MissingFileReadErrorAndNoMemoryAreRefused) {
  // A lambda without captures converts to the plain function pointer that the hook type requires.
  ResourceOpenHook none = [](const char*) -> i_file* { return nullptr; };
  SetResourceOpenHook(none);
  EXPECT_EQ(Load(sample_.File()), CatalogueLoadResult::kMissing);
  SetResourceOpenHook(ServeTestFile);
  {
    platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Load(sample_.File()), CatalogueLoadResult::kNoMemory);
  }
  {
    // The realigning copy fails: the second allocation.
    platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, {.nth = 2});
    // The first allocation succeeds and receives the block; only the larger one fails. The block
    // stays in the holder and is freed at tear-down.
    EXPECT_EQ(Load(sample_.File()), CatalogueLoadResult::kNoMemory);
  }
  // The hook does not know this name, so the load ends before it touches the holder, which still
  // has the block from the load above.
  EXPECT_FALSE(LoadMessageCatalogue("other.msg", table_, 3, sample_.narrow_bits, &block_));
}

TEST_F(CatalogueLoaderTest, TheDefaultHookReadsTheFileBesideTheProgram) {
  std::string folder = root() + "/program";
  std::vector<std::uint8_t> bytes = sample_.File();
  WriteHostFile(folder + "/test.msg", std::string(bytes.begin(), bytes.end()));
  platform::SetProgramPathForTesting(folder + "/Palisor.exe");
  SetResourceOpenHook(nullptr);
  // The served bytes are made empty, so a successful load can only have come from the file on
  // disk.
  CatalogueLoadResult result = Load({});
  // Reset before the assertion, which would leave the test at once on failure and keep the changed
  // path for later tests.
  platform::SetProgramPathForTesting("");
  ASSERT_EQ(result, CatalogueLoadResult::kLoaded);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(table_[0])), u"Second");
  EXPECT_EQ(OpenResourceBesideProgram("absent.msg"), nullptr);
}

using CatalogueDeathTest = CatalogueLoaderTest;

TEST_F(CatalogueDeathTest, ProgramEndsWithExitCodeThreeOnADamagedCatalogue) {
  // No offsets are needed, because the count is compared before the offset table is read.
  std::vector<std::uint8_t> wrong_count = Catalogue(4362, {}, {}, 0);
  Served() = wrong_count;
  // The start-up list runs in a child process, so ending the program does not end the test run.
  // The pattern is matched against what the child writes to standard error.
  EXPECT_EXIT(RunStartupList({CatalogueStartupStep(PalisorCatalogue())}), ::testing::ExitedWithCode(3),
              "\"Palisor.msg\" cannot be loaded: the entry count differs");
}

}  // namespace
}  // namespace Common
