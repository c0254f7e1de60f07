// Ending the product's processes: the managers proxy's surrogates by their
// command line, the product's programs by image name, the reinstall service
// through the service manager, and the surrogates-only run of the rollback.
#include "installer/engine/operation_manage_processes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/engine/operations_test_support.h"
#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/services/service_store.h"
#include "product_stand_ins/product_tool_process.h"

namespace NorvaleInstaller {
namespace {

using testing::RecordingObserver;

constexpr char16_t kSurrogate[] = u"C:\\Windows\\SysWOW64\\dllhost.exe";

class ManageProcessesTest : public testing::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    // No shell runs: its restart finds nothing to end, without waiting.
    platform::SetVirtualTimeForTesting(true);
  }
  void TearDown() override {
    programs_.clear();
    platform::SetVirtualTimeForTesting(false);
    OperationsTest::TearDown();
  }

  // Starts a program of that path (installed as one that keeps running)
  // with the arguments; its index for Running.
  std::size_t Start(const std::u16string& path, const std::u16string& arguments = u"") {
    programs_.push_back(std::make_unique<testing::RunningProgram>(testing::InstallStayingProgram(path), arguments));
    return programs_.size() - 1;
  }
  bool Running(std::size_t index) const { return !programs_[index]->Ended(); }

  // The reinstall service, simulated (its program is not on the machine),
  // in the given state.
  static void ReinstallService(DWORD state) {
    platform::ServiceRecord service;
    service.name = u"torvish_svc";
    service.display_name = u"Reinstall Service";
    service.binary_path = u"\"C:\\Program Files\\Torvish\\torvish_svc.exe\"";
    service.state = state;
    platform::SetServiceForTesting(service);
  }
  static DWORD ServiceState() { return platform::ServiceForTesting(u"torvish_svc")->state; }

  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  std::vector<std::unique_ptr<testing::RunningProgram>> programs_;
};

TEST_F(ManageProcessesTest, TheProductsProgramsSurrogatesAndReinstallServiceAreEnded) {
  const std::size_t proxy_host = Start(kSurrogate, std::u16string(u"/Processid:") + kManagersProxyAppId);
  const std::size_t other_host = Start(kSurrogate, u"/Processid:{0D9C3B75-0000-4f12-8B97-2E5A8C06F3D1}");
  std::vector<std::size_t> programs;
  for (const char16_t* name : {u"vaultkeepmonitor.exe", u"CorlithMonitor.exe", u"Vaultkeep.exe", u"Vestrun.exe",
                               u"torvish_svc.exe"}) {
    programs.push_back(Start(testing::kProductFolder + std::u16string(name)));
  }
  const std::size_t unrelated = Start(testing::kProductFolder + std::u16string(u"Helper.exe"));
  ReinstallService(SERVICE_RUNNING);

  OperationManageProcesses manage(observer_, false);
  manage.Run(CreateStopedState());
  EXPECT_EQ(manage.GetRollback(), nullptr);

  EXPECT_FALSE(Running(proxy_host));
  EXPECT_TRUE(Running(other_host));
  for (std::size_t program : programs) EXPECT_FALSE(Running(program)) << program;
  EXPECT_TRUE(Running(unrelated));
  EXPECT_NE(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(observer_->Calls(), (std::vector<std::string>{"Range:0,1", "Position:0", "Position:1"}));
}

TEST_F(ManageProcessesTest, SurrogatesOnlyLeavesTheProductRunning) {
  const std::size_t proxy_host = Start(kSurrogate, std::u16string(u"/Processid:") + kManagersProxyAppId);
  const std::size_t monitor = Start(testing::kProductFolder + std::u16string(u"VaultkeepMonitor.exe"));
  const std::size_t service_program = Start(testing::kProductFolder + std::u16string(u"torvish_svc.exe"));
  ReinstallService(SERVICE_RUNNING);

  OperationManageProcesses(observer_, true).Run(nullptr);
  EXPECT_FALSE(Running(proxy_host));
  EXPECT_TRUE(Running(monitor));
  EXPECT_TRUE(Running(service_program));
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(observer_->Calls(), (std::vector<std::string>{"Range:0,1", "Position:0"}));
}

TEST_F(ManageProcessesTest, NothingFailsTheRun) {
  const std::size_t proxy_host = Start(kSurrogate, std::u16string(u"/Processid:") + kManagersProxyAppId);
  ReinstallService(SERVICE_STOPPED);
  {
    // Without WMI no surrogate can be told from another: all stay.
    platform::ScopedFault no_wmi("ConnectServer", 0x80041015, {.persistent = true});
    OperationManageProcesses(nullptr, false).Run(nullptr);
  }
  EXPECT_TRUE(Running(proxy_host));
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
}

}  // namespace
}  // namespace NorvaleInstaller
