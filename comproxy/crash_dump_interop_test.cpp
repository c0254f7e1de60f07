// A process that crashes leaves a minidump that lldb reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/reg_key.h"
#include "platform/testing/platform_test.h"

extern char** environ;

namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Brenmark\\Mivo\\Settings";

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  *status = ::pclose(p);
  return out;
}

class CrashDumpInteropTest : public platform::testing::PlatformTest {};

TEST_F(CrashDumpInteropTest, ACrashingProcessLeavesADumpThatLldbReads) {
  std::unique_ptr<Common::RegKey> key;
  ASSERT_FALSE(Common::CreateRegKeyByPath(HKEY_LOCAL_MACHINE, kSettingsKey, key, 1));
  ASSERT_FALSE(Common::WriteRegValueByPath(HKEY_LOCAL_MACHINE, kSettingsKey, u"DumpFilePath",
                                           std::u16string(u"C:\\dumps\\"), 1));
  ASSERT_FALSE(Common::WriteRegValueByPath(HKEY_LOCAL_MACHINE, kSettingsKey, u"EnableDump", std::uint32_t{2}, 1));
  std::string dumps = root() + "/drive_c/dumps";
  std::filesystem::create_directories(dumps);

  // The probe runs under this test's system root (PLATFORM_ROOT is in the
  // environment it inherits).
  const char* argv[] = {CRASH_PROBE_PATH, "0", nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, CRASH_PROBE_PATH, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The default handling ran after the dump: the process ended by its fault.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dumps)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("crash_dump_probe", 0), 0u) << name;
  EXPECT_GT(name.size(), std::string("crash_dump_probe.dmp").size()) << "time stamp expected: " << name;
  EXPECT_EQ(files[0].extension(), ".dmp");

  // A dump lldb cannot make sense of can leave it waiting: it gets two minutes.
  std::string command = "/usr/bin/timeout 120 " + std::string(LLDB_PATH) + " --batch --no-lldbinit -c '" + files[0].string() +
                        "' -o 'thread backtrace' 2>&1";
  std::string out = RunCommand(command, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CrashByNullWrite"), std::string::npos) << out;
  EXPECT_NE(out.find("SIGSEGV"), std::string::npos) << out;
}

}  // namespace
