// Corvane's crash dumps as the product meets them: Corvane.dll installed in
// the product's folder and registered from there, a client program of the
// product that loaded it in process, and the surrogate that hosts it, each
// crashing without a dump setting. Each leaves its dump named after
// Corvane.dll beside it, not after its own program beside that.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "comproxy/corvane_client_test_util.h"
#include "comproxy/corvane_interfaces.h"
#include "platform/com/surrogate.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_table.h"

namespace {

using corvane_testing::kProduct;
using corvane_testing::kProductHost;

class CorvaneCrashDumpTest : public corvane_testing::CorvaneClientTest {
 protected:
  void SetUp() override {
    CorvaneClientTest::SetUp();
    const std::string folder = root() + kProductHost;
    WriteHostFile(folder + "/Corvane.dll", "the installed copy");
    ASSERT_EQ(platform::RecordInstalledProgram(std::u16string(kProduct) + u"\\Corvane.dll", CORVANE_PATH), 0u);
    std::filesystem::copy_file(std::filesystem::path(CORVANE_PATH).parent_path() / "Corvane.dat", folder + "/Corvane.dat");
    corvane_ = std::u16string(kProduct) + u"\\Corvane.dll";
    ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
  }

  // The dump beside Corvane.dll: "MDMP" and more, or empty when there is none.
  std::string CorvaneDump() const {
    const std::string dump = platform::testing::ReadHostFile(root() + kProductHost + "/Corvane.dll.dmp");
    EXPECT_GT(dump.size(), 32u) << "no dump beside Corvane.dll";
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    return dump;
  }

  // Waits (a minute at most) for a process to end; its exit code.
  static DWORD Finish(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }
};

TEST_F(CorvaneCrashDumpTest, AClientThatCrashesWithCorvaneLoadedLeavesTheDumpBesideCorvane) {
  const std::u16string program = std::u16string(kProduct) + u"\\Vaultkeep.exe";
  WriteHostFile(root() + kProductHost + "/Vaultkeep.exe", "the installed copy");
  ASSERT_EQ(platform::RecordInstalledProgram(program, CLIENT_PROBE_PATH), 0u);
  std::u16string line = u"\"" + program + u"\" 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  // Ended by the fault, after the dump: not one of the probe's own codes.
  EXPECT_EQ(Finish(pi.hProcess), 128u + SIGSEGV);
  CorvaneDump();
  EXPECT_FALSE(std::filesystem::exists(root() + kProductHost + "/Vaultkeep.exe.dmp"));
}

TEST_F(CorvaneCrashDumpTest, ASurrogateThatCrashesHostingCorvaneLeavesTheDumpBesideCorvane) {
  ASSERT_EQ(platform::com::InstallSurrogateForTesting(DLLHOST_PATH), 0u);
  platform::com::ComPtr<ISyncManager> sync;
  ASSERT_EQ(CoCreateInstance(Corvane::kClsidSyncManager, nullptr, CLSCTX_LOCAL_SERVER, Corvane::kIidSyncManager,
                             sync.PutVoid()),
            S_OK);
  DWORD surrogate = 0;
  for (const platform::ProcessRecord& p : platform::ListProcesses()) {
    if (p.started_by_layer && p.image_name == u"dllhost.exe") surrogate = p.pid;
  }
  ASSERT_NE(surrogate, 0u);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, surrogate);
  ASSERT_NE(process, nullptr);
  // The signal a fault raises, sent to the surrogate's main thread (which
  // waits for its objects to go), not the thread that loaded Corvane: the
  // surrogate crashes while it serves the object.
  ASSERT_EQ(::syscall(SYS_tgkill, static_cast<pid_t>(surrogate), static_cast<pid_t>(surrogate), SIGSEGV), 0);
  EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  CloseHandle(process);
  CorvaneDump();
  EXPECT_FALSE(std::filesystem::exists(root() + "/drive_c/Windows/SysWOW64/dllhost.exe.dmp"));
  // The proxy of an object whose server is gone lets go all the same.
  sync.Reset();
}

}  // namespace
