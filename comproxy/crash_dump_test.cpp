/*
 * Checks where a dump goes, what a written minidump contains, and how the process-wide filter is
 * put in and taken out. The path tests write registry values and then ask GetDumpFilePath for the
 * result, while the content test parses the file by its raw offsets instead of trusting the code
 * that wrote it. The settings key, the thread locale and the process's exception filter are shared
 * state, so steps within a test build on the values set before them.
 */
#include "comproxy/crash_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/reg_key.h"
#include "foundation/system_utilities.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"

namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Brenmark\\Mivo\\Settings";

class CrashDumpTest : public platform::testing::PlatformTest {
 protected:
  // The trailing 1 is the same view argument that ReadSetting passes as kNoRegistryView, so the
  // tests write where the code under test reads.
  void SetUp() override {
    PlatformTest::SetUp();
    std::unique_ptr<Common::RegKey> key;
    ASSERT_FALSE(Common::CreateRegKeyByPath(HKEY_LOCAL_MACHINE, kSettingsKey, key, 1));
  }
  void TearDown() override {
    // The locale belongs to the thread, which later tests in this process run on too, so one
    // chosen by a test must not outlive it.
    SetThreadLocale(LOCALE_USER_DEFAULT);
    PlatformTest::TearDown();
  }
  // A failed ASSERT here returns only from this helper; the calling test is marked failed but runs
  // on.
  void SetValue(const char16_t* name, const Common::RegValue::Data& data) {
    ASSERT_FALSE(Common::WriteRegValueByPath(HKEY_LOCAL_MACHINE, kSettingsKey, name, data, 1));
  }
  static std::u16string ModulePath() { return Common::GetModulePath(); }
  static std::u16string ModuleName() {
    std::u16string path = ModulePath();
    // With no separator, find_last_of gives npos and adding 1 wraps to 0, so the whole path is the
    // name, the same fallback GetDumpFilePath has.
    return path.substr(path.find_last_of(u"\\/") + 1);
  }
};

TEST_F(CrashDumpTest, TheDumpPathFollowsTheSettings) {
  EXPECT_EQ(Common::GetDumpFilePath(), ModulePath() + u".dmp");
  SetValue(u"DumpFilePath", std::u16string(u"C:\\dumps\\"));
  EXPECT_EQ(Common::GetDumpFilePath(), u"C:\\dumps\\" + ModuleName() + u".dmp");
  // Without the backslash the name is glued to the folder's name.
  SetValue(u"DumpFilePath", std::u16string(u"C:\\dumps"));
  EXPECT_EQ(Common::GetDumpFilePath(), u"C:\\dumps" + ModuleName() + u".dmp");
  // Only the value 2 turns the stamp on; 1 is read successfully and still leaves the path as it
  // was.
  SetValue(u"EnableDump", std::uint32_t{1});
  EXPECT_EQ(Common::GetDumpFilePath(), u"C:\\dumps" + ModuleName() + u".dmp");
  // Fixing the locale fixes the number of separators counted below.
  ASSERT_TRUE(SetThreadLocale(0x0409));
  SetValue(u"EnableDump", std::uint32_t{2});
  std::u16string stamped = Common::GetDumpFilePath();
  std::u16string prefix = u"C:\\dumps" + ModuleName();
  ASSERT_EQ(stamped.rfind(prefix, 0), 0u);
  // The last 4 characters are ".dmp", so what remains between prefix and extension is the stamp
  // alone.
  std::u16string stamp = stamped.substr(prefix.size(), stamped.size() - prefix.size() - 4);
  // "M/d/yyyy h:mm:ss tt" with its slashes and colons made underscores.
  EXPECT_EQ(stamp.find_first_of(u"\\/:*?\"<>|"), std::u16string::npos);
  // Two slashes and two colons: "1/2/2024 3:04:05 PM" becomes "1_2_2024 3_04_05 PM".
  EXPECT_EQ(std::count(stamp.begin(), stamp.end(), u'_'), 4) << platform::ToUtf8(stamp);
  EXPECT_NE(stamp.find(u' '), std::u16string::npos);
  // A value of the wrong type counts as none.
  SetValue(u"EnableDump", std::u16string(u"2"));
  // get_if finds no string in a number, so the prefix is dropped and the path falls back to the
  // module's own.
  SetValue(u"DumpFilePath", std::uint32_t{5});
  EXPECT_EQ(Common::GetDumpFilePath(), ModulePath() + u".dmp");
}

TEST_F(CrashDumpTest, ATimeStampInGermanKeepsItsDots) {
  ASSERT_TRUE(SetThreadLocale(0x0407));
  std::u16string stamp = Common::MakeDumpTimeStamp();
  // "dd.MM.yyyy HH:mm:ss": 19 characters, the two colons made underscores.
  ASSERT_EQ(stamp.size(), 19u) << platform::ToUtf8(stamp);
  // In "31.12.2024 23:59:58" the date fills 0 to 9 and the space is 10, which puts the colons at
  // 13 and 16. Dots are allowed in file names and stay.
  EXPECT_EQ(stamp[2], u'.');
  EXPECT_EQ(stamp[13], u'_');
  EXPECT_EQ(stamp[16], u'_');
}

// The streams of a minidump file, by type.
std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> Streams(const std::string& dump) {
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> streams;
  const auto* p = reinterpret_cast<const std::uint8_t*>(dump.data());
  // The header holds the stream count at 8 and the directory's file offset at 12. Each 12-byte
  // entry is type, size, offset, so a pair's second is where the stream starts. The caller must
  // have checked that the header is there.
  std::uint32_t count = platform::GetLe32(p + 8);
  std::uint32_t directory = platform::GetLe32(p + 12);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = p + directory + 12 * i;
    streams[platform::GetLe32(entry)] = {platform::GetLe32(entry + 4), platform::GetLe32(entry + 8)};
  }
  return streams;
}

TEST_F(CrashDumpTest, ADumpOfTheRunningProcessHoldsItsThreadsAndModules) {
  std::string dir = root() + "/drive_c/dumps";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(Common::WriteMiniDump(u"C:\\dumps\\now.dmp", nullptr));
  std::string dump = platform::testing::ReadHostFile(dir + "/now.dmp");
  ASSERT_GT(dump.size(), 32u);
  const auto* p = reinterpret_cast<const std::uint8_t*>(dump.data());
  EXPECT_EQ(platform::GetLe32(p), 0x504D444Du);
  EXPECT_EQ(platform::GetLe32(p + 4) & 0xFFFF, 0xA793u);
  auto streams = Streams(dump);
  // Checked before any indexing: operator[] on an absent type would insert {0, 0} and the reads
  // below would start at the file header.
  ASSERT_TRUE(streams.count(3) && streams.count(4) && streams.count(5) && streams.count(7));
  EXPECT_FALSE(streams.count(6));  // no exception was given
  // System: x86-64 (9), Linux (0x8201).
  const std::uint8_t* system = p + streams[7].second;
  EXPECT_EQ(platform::GetLe16(system), 9);
  EXPECT_EQ(platform::GetLe32(system + 20), 0x8201u);
  // One thread record per thread of the process, the caller's among them.
  std::size_t tasks = 0;
  // Linux keeps one directory per thread here. The counts agree only while no thread starts or
  // ends between the dump and this loop.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) tasks += entry.is_directory();
  const std::uint8_t* threads = p + streams[3].second;
  std::uint32_t thread_count = platform::GetLe32(threads);
  EXPECT_EQ(thread_count, tasks);
  bool found_self = false;
  for (std::uint32_t i = 0; i < thread_count; ++i) {
    // Records of 48 bytes follow the 4-byte count, so the second one starts at 52.
    const std::uint8_t* t = threads + 4 + 48 * i;
    if (platform::GetLe32(t) != static_cast<std::uint32_t>(::gettid())) continue;
    found_self = true;
    std::uint64_t stack = platform::GetLe64(t + 24);
    std::uint32_t stack_size = platform::GetLe32(t + 32);
    const std::uint8_t* context = p + platform::GetLe32(t + 44);
    std::uint64_t rsp = platform::GetLe64(context + 152);
    // The saved stack pointer must lie inside the stack memory recorded for the thread, or a
    // debugger could not unwind from it; the end is exclusive.
    EXPECT_GE(rsp, stack);
    EXPECT_LT(rsp, stack + stack_size);
    // The mask lets further context flags be set without failing the test.
    EXPECT_EQ(platform::GetLe32(context + 48) & 0x00100003u, 0x00100003u);
  }
  EXPECT_TRUE(found_self);
  // The test program is a module, with its build id.
  const std::uint8_t* modules = p + streams[4].second;
  std::uint32_t module_count = platform::GetLe32(modules);
  ASSERT_GT(module_count, 1u);
  const std::uint8_t* first = modules + 4;
  const std::uint8_t* name = p + platform::GetLe32(first + 20);
  std::u16string module_name;
  // The string's length prefix counts bytes, not UTF-16 units, hence the division by 2.
  for (std::uint32_t i = 0; i < platform::GetLe32(name) / 2; ++i) module_name.push_back(platform::GetLe16(name + 4 + 2 * i));
  EXPECT_EQ(platform::ToUtf8(module_name), std::filesystem::read_symlink("/proc/self/exe").string());
  const std::uint8_t* cv = p + platform::GetLe32(first + 80);
  EXPECT_EQ(platform::GetLe32(cv), 0x4270454Cu);
  EXPECT_EQ(platform::GetLe32(first + 76), 4u + 20u);  // a 20-byte GNU build id
}

TEST_F(CrashDumpTest, TheFilterIsInstalledAndRemovedOnlyWhenItIsOurs) {
  Common::InstallCrashDumpFilter();
  // Setting null returns the filter that was in place and also clears it, so each such check
  // leaves none installed and the next step has to install again.
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), Common::CrashDumpFilter);
  Common::InstallCrashDumpFilter();
  Common::RemoveCrashDumpFilter();
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), nullptr);
  auto other = [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; };
  SetUnhandledExceptionFilter(other);
  Common::RemoveCrashDumpFilter();
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), static_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(other));
  // A dump file that cannot be made is no crash of the filter.
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  // CREATE_ALWAYS makes a file but no folders, so the open fails and WriteMiniDump returns false,
  // which the filter ignores.
  SetValue(u"DumpFilePath", std::u16string(u"C:\\missing\\folder\\"));
  EXPECT_EQ(Common::CrashDumpFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_FALSE(Common::WriteMiniDump(u"C:\\missing\\folder\\x.dmp", &pointers));
}

}  // namespace
