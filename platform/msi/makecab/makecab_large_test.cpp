// makecab.exe at the cabinet format's folder limit: 2 GiB of sparse files,
// one block either side of the 65,535 data blocks a folder can count. The
// cabinet's folders are read from its header by hand and its files checked
// by cabextract, which shares nothing with the libgcab that writes it: -t
// reads every file through, and each file's first bytes (its name) show
// that a reader finds it in its own folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/platform_test.h"

namespace {

constexpr std::uint64_t kBlock = 32768;
constexpr std::uint64_t kQuarter = 512ull * 1024 * 1024;  // 16,384 blocks

class MakecabLargeTest : public platform::testing::PlatformTest {
 protected:
  // Runs a command through the shell: its exit status and its output.
  static int Run(const std::string& command, std::string* output) {
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The data block count of each folder, from the cabinet's header: the
  // folder count is the 16-bit field at offset 26, the folder entries (8
  // bytes each, their block count at offset 4) follow the 36-byte header.
  static std::vector<unsigned> FolderBlocks(const std::string& cabinet) {
    std::string head = platform::testing::ReadHostFile(cabinet).substr(0, 4096);
    auto u16 = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<unsigned char>(head[at]) | static_cast<unsigned char>(head[at + 1]) << 8);
    };
    EXPECT_EQ(head.substr(0, 4), "MSCF");
    EXPECT_EQ(u16(30) & 0x0004, 0u) << "no reserved fields";
    std::vector<unsigned> blocks;
    for (unsigned i = 0; i < u16(26); ++i) blocks.push_back(u16(36 + 8 * i + 4));
    return blocks;
  }
};

TEST_F(MakecabLargeTest, AFolderNeverPassesItsBlockCount) {
  const struct {
    const char* name;
    std::uint64_t last_size;  // of the fourth file; the others are 512 MiB each
    std::vector<unsigned> folders;
  } cases[] = {
      {"65,535 blocks: one folder", kQuarter - kBlock, {65535}},
      {"65,536 blocks: a second folder for the file that does not fit", kQuarter, {49152, 16384}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = root() + "/drive_c/work";
    std::filesystem::create_directories(work);
    std::string ddf = ".Set CabinetNameTemplate=big.cab\r\n.Set DiskDirectory1=C:\\work\r\n";
    for (int i = 0; i < 4; ++i) {
      const std::string name = "part" + std::to_string(i) + ".bin";
      // Its name at its start tells whose bytes a reader finds there.
      WriteHostFile(work + "/" + name, name);
      std::filesystem::resize_file(work + "/" + name, i < 3 ? kQuarter : c.last_size);
      ddf += "C:\\work\\" + name + " " + name + "\r\n";
    }
    WriteHostFile(work + "/files.ddf", ddf);
    std::string output;
    ASSERT_EQ(Run("cd '" + work + "' && " + MAKECAB_PATH + " /f files.ddf", &output), 0) << output;
    EXPECT_EQ(FolderBlocks(work + "/big.cab"), c.folders);
    // Nothing the writing used is left beside the cabinet.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work)) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"big.cab", "files.ddf", "part0.bin", "part1.bin", "part2.bin", "part3.bin",
                                           "setup.inf", "setup.rpt"}));
    output.clear();
    EXPECT_EQ(Run(std::string(CABEXTRACT_PATH) + " -t '" + work + "/big.cab'", &output), 0) << output;
    for (int i = 0; i < 4; ++i) {
      const std::string name = "part" + std::to_string(i) + ".bin";
      EXPECT_NE(output.find(name + "  OK"), std::string::npos) << output;
      std::string start;
      Run(std::string(CABEXTRACT_PATH) + " -q -p -F " + name + " '" + work + "/big.cab' | head -c " +
              std::to_string(name.size()),
          &start);
      EXPECT_EQ(start, name);
    }
    std::filesystem::remove_all(work);
  }
}

}  // namespace
