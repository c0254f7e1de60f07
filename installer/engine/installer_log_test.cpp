// The user-interface log per process: its path, its records, its copy at
// the request or at the process's end; files checked with xmllint.
#include "installer/engine/installer_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/paths.h"

namespace NorvaleInstaller {
namespace {

namespace fs = std::filesystem;
using platform::testing::ReadHostFile;

class InstallerLogTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    temp_ = platform::MapPath(platform::SpecialFolderPath(platform::SpecialFolder::Temp)).host;
    logs_ = root() + "/drive_c/ProgramData/Brenmark/Vaultkeep/Logs";
    fs::create_directories(temp_);
    fs::create_directories(logs_);
  }

  // The paths the probe prints (its other output is the console's trace);
  // the test fails when it does not exit with 0.
  std::vector<std::string> Probe(const std::string& mode) {
    std::vector<std::string> lines;
    std::FILE* pipe = ::popen((std::string(INSTALLER_LOG_PROBE_PATH) + " " + mode).c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "the probe does not start";
      return lines;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      std::string line = buffer;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.rfind("path:", 0) == 0) lines.push_back(line.substr(5));
    }
    int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode;
    return lines;
  }
  static std::string HostOf(const std::string& windows) { return platform::MapPath(platform::ToUtf16(windows)).host; }
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
  }
  static void ExpectWellFormed(const std::string& host_path) {
    std::string command = std::string(XMLLINT_PATH) + " --noout '" + host_path + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }

  std::string temp_, logs_;
};

TEST_F(InstallerLogTest, OneFileInTheTemporaryFolderPerProcess) {
  std::vector<std::string> first = Probe("path");
  std::vector<std::string> second = Probe("path");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[0], first[1]);
  EXPECT_NE(first[0], second[0]);
  const std::string folder = platform::ToUtf8(platform::SpecialFolderPath(platform::SpecialFolder::Temp)) + "\\";
  const std::regex name("installerui-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.log");
  for (const std::string& path : {first[0], second[0]}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(path.rfind(folder, 0), 0u);
    EXPECT_TRUE(std::regex_match(path.substr(folder.size()), name));
    EXPECT_TRUE(fs::exists(HostOf(path)));
  }
  EXPECT_TRUE(Files(logs_).empty());  // no copy was asked for
}

TEST_F(InstallerLogTest, AnEmptyTextMakesNoLog) {
  Probe("quiet");
  EXPECT_TRUE(Files(temp_).empty());
}

TEST_F(InstallerLogTest, ACopyAskedForIsMadeWhenTheProcessEnds) {
  std::vector<std::string> out = Probe("copy-at-end");
  ASSERT_EQ(out.size(), 1u);
  const std::string log = HostOf(out[0]);
  const std::string copy = logs_ + "/" + fs::path(log).filename().string();
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(Files(logs_).size(), 1u);
  // The copy is of the closed log: the same bytes, a whole document.
  EXPECT_EQ(ReadHostFile(copy), ReadHostFile(log));
  std::string text = ReadHostFile(copy);
  EXPECT_NE(text.find("first record"), std::string::npos);
  EXPECT_NE(text.find("task_name=\"Brenmark Installer\""), std::string::npos) << text;
  EXPECT_NE(text.find("module=\"100\""), std::string::npos) << text;
  ExpectWellFormed(copy);
}

TEST_F(InstallerLogTest, ACopyMadeOnRequestIsTheOnlyOne) {
  std::vector<std::string> out = Probe("copy-now");
  ASSERT_EQ(out.size(), 1u);
  const std::string log = HostOf(out[0]);
  std::string copy = ReadHostFile(logs_ + "/" + fs::path(log).filename().string());
  EXPECT_NE(copy.find("before the copy"), std::string::npos);
  EXPECT_EQ(copy.find("after the copy"), std::string::npos);
  EXPECT_NE(ReadHostFile(log).find("after the copy"), std::string::npos);
  ExpectWellFormed(log);
}

TEST_F(InstallerLogTest, WithoutTheLogsFolderNoCopyAndNoComplaint) {
  fs::remove_all(root() + "/drive_c/ProgramData/Brenmark");
  std::vector<std::string> out = Probe("copy-at-end");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(fs::exists(HostOf(out[0])));
  EXPECT_FALSE(fs::exists(root() + "/drive_c/ProgramData/Brenmark"));
}

TEST_F(InstallerLogTest, ErrorsAreRecordedWithTheirCauses) {
  std::vector<std::string> out = Probe("error");
  ASSERT_EQ(out.size(), 1u);
  const std::string log = HostOf(out[0]);
  std::string text = ReadHostFile(log);
  EXPECT_NE(text.find("Installation has failed."), std::string::npos) << text;
  EXPECT_NE(text.find("The file &amp; its &lt;copy> cannot be opened."), std::string::npos) << text;
  ExpectWellFormed(log);
}

TEST_F(InstallerLogTest, WithoutATemporaryFolderThePathIsStillKnown) {
  fs::remove_all(temp_);
  WriteHostFile(temp_, "a file where the folder should be");
  std::vector<std::string> out = Probe("path");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[0].find("installerui-"), std::string::npos);
  EXPECT_FALSE(fs::exists(HostOf(out[0])));
}

}  // namespace
}  // namespace NorvaleInstaller
