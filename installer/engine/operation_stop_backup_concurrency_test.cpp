// The stop-backup operation against the stand-in backup service: the
// request the installed version understands, a service that cannot be
// reached, one that keeps the connection and has its process ended, and
// one that stalls, in virtual time.
#include "installer/engine/operation_stop_backup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/engine/operations_test_support.h"
#include "installer/engine/process_utilities.h"
#include "platform/base/clock.h"
#include "platform/testing/clock_pump.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/modules/win32.h"
#include "product_stand_ins/backup_service_peer_process.h"

namespace NorvaleInstaller {
namespace {

using platform::product::BackupServiceInstallation;
using platform::product::BackupServicePeer;
using testing::RecordingObserver;

class StopBackupTest : public testing::OperationsTest {
 protected:
  void TearDown() override {
    // Real time comes back first, so the steps after it do not run on a virtual clock, even when a
    // failed ASSERT left the test early.
    platform::SetVirtualTimeForTesting(false);
    TerminateProcessesByImageName(u"VaultkeepService.exe");
    OperationsTest::TearDown();
  }

  // Starts the stand-in as the machine's backup service and waits until it
  // says it is up; its process id.
  static DWORD StartService(const BackupServiceInstallation& installed) {
    EXPECT_EQ(installed.error(), 0u);
    // The event may still be set by a service started before this one.
    HANDLE up = CreateEventW(nullptr, TRUE, FALSE, u"Global\\QUILLON_SERVER_STATUS_EVENT_VaultkeepDemon");
    // CreateEventW ignores the requested initial state when the named event already exists, hence
    // the explicit reset. It has to come before StartServiceW, or it could wipe out the new
    // service's own signal.
    ResetEvent(up);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, BackupServiceInstallation::kServiceName, SERVICE_START | SERVICE_QUERY_STATUS);
    EXPECT_TRUE(StartServiceW(service, 0, nullptr));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // If the query fails, the zeroed status yields process id 0, which Alive reports as not
    // running.
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(WaitForSingleObject(up, 10000), WAIT_OBJECT_0);
    CloseHandle(up);
    return status.dwProcessId;
  }

  static bool Alive(DWORD pid) {
    // Opening the process is not proof of life, because a process object outlasts its process
    // while handles to it remain. The handle is signalled once the process ends, so a zero wait
    // that times out means it still runs.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
  }

  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

// The format changes between builds 5018 and 5019. Code 20009 is 0x4E29, stored low byte first as
// 294e0000, followed by the size 8. Older versions get 20002 (0x4E22), size 12 and one more 32-bit
// value, 1.
TEST_F(StopBackupTest, TheRequestFitsTheInstalledVersionAndAServiceThatClosesEndsTheWait) {
  struct Case {
    const char16_t* version;
    const char* logged;
  } cases[] = {
      {u"18.0.0.5019", "send id=7 size=8 code=20009 image=294e000008000000"},
      {u"18.0.0.5018", "send id=7 size=12 code=20002 image=224e00000c00000001000000"},
      {u"17.5", "send id=7 size=12 code=20002 image=224e00000c00000001000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.version));
    BackupServicePeer peer({"--close-on", "any"});
    ASSERT_TRUE(peer.ready());
    auto observer = std::make_shared<RecordingObserver>();
    auto stopped = CreateStopedState();
    stopped->Stop();  // not consulted: a started request is seen through
    OperationStopBackup operation(observer, c.version);
    operation.Run(stopped);
    EXPECT_TRUE(peer.WaitForLog(c.logged));
    EXPECT_EQ(operation.GetRollback(), nullptr);
    EXPECT_EQ(observer->Calls(), (std::vector<std::string>{"Range:0,1", "Position:0", "Position:1"}));
  }
}

TEST_F(StopBackupTest, AServiceThatCannotBeReachedRunsNoBackups) {
  // No service was started, and Run still reports the full progress and throws nothing.
  OperationStopBackup(observer_, u"18.0.0.5019").Run(nullptr);
  EXPECT_EQ(observer_->Calls(), (std::vector<std::string>{"Range:0,1", "Position:0", "Position:1"}));
  OperationStopBackup(nullptr, u"18.0.0.5019").Run(nullptr);
}

TEST_F(StopBackupTest, AServiceThatKeepsTheConnectionHasItsProcessEndedAfterThreeMinutes) {
  BackupServiceInstallation installed({"--never-close"});
  const DWORD service = StartService(installed);
  ASSERT_TRUE(Alive(service));
  // Switched on only after StartService, whose ten-second wait for the event is meant to pass in
  // real time.
  platform::SetVirtualTimeForTesting(true);
  const ULONGLONG before = GetTickCount64();
  OperationStopBackup(observer_, u"18.0.0.5019").Run(nullptr);
  EXPECT_GE(GetTickCount64() - before, 180000u);
  EXPECT_FALSE(Alive(service));
  EXPECT_TRUE(FindProcessIdsByImageName(u"VaultkeepService.exe").empty());
  EXPECT_TRUE(installed.log().WaitFor("code=20009"));
  EXPECT_EQ(observer_->Calls(), (std::vector<std::string>{"Range:0,1", "Position:0", "Position:1"}));
}

TEST_F(StopBackupTest, AServiceThatStallsEndsTheOperationWithItsErrorWellWithinTheLimit) {
  struct Case {
    const char* option;
    const char* stall;
  } cases[] = {{"--stall-receive", "stalled receive"}, {"--stall-send", "stalled send id=7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    BackupServiceInstallation installed({c.option});
    const DWORD service = StartService(installed);
    platform::SetVirtualTimeForTesting(true);
    auto observer = std::make_shared<RecordingObserver>();
    const ULONGLONG before = GetTickCount64();
    Common::Error failure;
    platform::testing::RunWhileMovingClock(
        [&] {
          // The error is caught inside the callback and kept for the checks below. If Run throws
          // nothing, failure stays empty and the code check fails.
          try {
            OperationStopBackup(observer, u"18.0.0.5019").Run(nullptr);
          } catch (const Common::Error& error) {
            failure = error;
          }
        },
        [&] { return installed.log().WaitFor(c.stall, 0); },
        // Small steps: the clock must not outrun a loaded machine's worker
        // between the call's time-out and the operation's end.
        100);
    EXPECT_EQ(failure.GetCode(), kErrorBackupServiceNoAnswer);
    ASSERT_TRUE(failure.GetCause());
    // The cause holds the HRESULT form of a Win32 code: 0x5B4 is 1460.
    EXPECT_EQ(failure.GetCause().Node()->size, 0x800705B4u);  // ERROR_TIMEOUT
    EXPECT_LT(GetTickCount64() - before, 180000u);
    // A stalled service is reported, not ended.
    EXPECT_TRUE(Alive(service));
    // Position:1 is missing because the error left Run before the step was reported as done.
    EXPECT_EQ(observer->Calls(), (std::vector<std::string>{"Range:0,1", "Position:0"}));
    platform::SetVirtualTimeForTesting(false);
    // The service must be gone before the next case, since StartServiceW fails for one that is
    // already running.
    TerminateProcessesByImageName(u"VaultkeepService.exe");
  }
}

}  // namespace
}  // namespace NorvaleInstaller
