// The resource copier stopped at exit while its thread copies: the flag the
// exit sets reaches the copy loop, which ends after the block in hand, and
// the partial copy goes with the others.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fs/i_file.h"
#include "installer/engine/file_copier.h"
#include "installer/engine/temp_dir.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/paths.h"
#include "startup/catalogue_loader.h"

namespace NorvaleInstaller {
namespace {

// A resource of 20 blocks whose first read waits until the test lets it go.
class GatedFile : public i_file {
 public:
  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override {
    std::unique_lock lock(Gate().mutex);
    if (Gate().reads++ == 0) {
      Gate().entered = true;
      Gate().changed.notify_all();
      Gate().changed.wait(lock, [] { return Gate().released; });
    }
    *count = Gate().reads <= 20 ? length : 0;
    std::memset(buffer, 'x', *count);
  }

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    int reads = 0;
  };
  static State& Gate() {
    static State state;
    return state;
  }
};

// A resource of 2000 blocks read as fast as the copy goes.
class FreeFile : public i_file {
 public:
  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override {
    *count = Reads()++ < 2000 ? length : 0;
    std::memset(buffer, 'x', *count);
  }
  static std::atomic<int>& Reads() {
    static std::atomic<int> reads{0};
    return reads;
  }
};

i_file* OpenFree(const char* name) { return std::string(name) == "license.rtf" ? new FreeFile : nullptr; }

i_file* OpenGated(const char* name) {
  if (std::string(name) == "license.rtf") return new GatedFile;
  if (std::string(name) == "qcep.rtf") return new GatedFile;
  return nullptr;
}

class FileCopierStopTest : public platform::testing::PlatformTest {};

TEST_F(FileCopierStopTest, TheExitStopsARunningCopyAfterItsBlockAndRemovesWhatWasWritten) {
  Common::ResourceOpenHook previous = Common::SetResourceOpenHook(&OpenGated);
  FileCopier::Instance().Start({u"license.rtf", u"qcep.rtf"});
  {
    std::unique_lock lock(GatedFile::Gate().mutex);
    GatedFile::Gate().changed.wait(lock, [] { return GatedFile::Gate().entered; });
  }
  const std::string copy = platform::MapPath(FileCopier::GetCopyPath(u"license.rtf")).host;
  ASSERT_TRUE(std::filesystem::exists(copy));

  std::thread exit_clean_up([] { FileCopier::ResetForTesting(); });
  // The clean-up waits for the copy thread once it has set the flag.
  while (platform::BlockedCallCountForTesting("WaitForSingleObject") == 0) std::this_thread::yield();
  {
    std::lock_guard lock(GatedFile::Gate().mutex);
    GatedFile::Gate().released = true;
  }
  GatedFile::Gate().changed.notify_all();
  exit_clean_up.join();

  EXPECT_EQ(GatedFile::Gate().reads, 1);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(platform::MapPath(FileCopier::GetCopyPath(u"qcep.rtf")).host));
  Common::SetResourceOpenHook(previous);
  TempDir::ResetForTesting();
}

TEST_F(FileCopierStopTest, TheExitStopsACopyThatRunsFreely) {
  Common::ResourceOpenHook previous = Common::SetResourceOpenHook(&OpenFree);
  FileCopier::Instance().Start({u"license.rtf"});
  while (FreeFile::Reads() == 0) std::this_thread::yield();
  const std::string copy = platform::MapPath(FileCopier::GetCopyPath(u"license.rtf")).host;
  // Set while the copy thread reads it between blocks.
  FileCopier::ResetForTesting();
  EXPECT_LT(FreeFile::Reads(), 2000);
  EXPECT_FALSE(std::filesystem::exists(copy));
  Common::SetResourceOpenHook(previous);
  TempDir::ResetForTesting();
}

}  // namespace
}  // namespace NorvaleInstaller
