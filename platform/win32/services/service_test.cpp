// The service control manager: handles, status and control, start,
// configuration and dependents, in virtual time.
#include "platform/win32/services/service.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/network/rpc.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/processes/process_table.h"
#include "platform/win32/services/service_store.h"

namespace platform {
namespace {

class ServiceTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    SetVirtualTimeForTesting(true);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    for (SC_HANDLE h : opened_) EXPECT_TRUE(CloseServiceHandle(h));
    EXPECT_TRUE(CloseServiceHandle(manager_));
    EXPECT_EQ(OpenServiceHandleCountForTesting(), 0u);
    PlatformTest::TearDown();
  }

  static ServiceRecord Service(const char16_t* name, DWORD state) {
    ServiceRecord s;
    s.name = name;
    s.display_name = std::u16string(name) + u" display";
    s.binary_path = u"C:\\Services\\" + std::u16string(name) + u".exe";
    s.state = state;
    return s;
  }

  SC_HANDLE Open(const char16_t* name, DWORD access = SERVICE_ALL_ACCESS) {
    SC_HANDLE h = OpenServiceW(manager_, name, access);
    EXPECT_NE(h, nullptr) << GetLastError();
    if (h != nullptr) opened_.push_back(h);
    return h;
  }

  SERVICE_STATUS Status(SC_HANDLE h) {
    SERVICE_STATUS st = {};
    EXPECT_TRUE(QueryServiceStatus(h, &st)) << GetLastError();
    return st;
  }

  SC_HANDLE manager_ = nullptr;
  std::vector<SC_HANDLE> opened_;
};

TEST_F(ServiceTest, ManagerAndServiceHandlesFailAsWindowsDoes) {
  SetServiceForTesting(Service(u"Known", SERVICE_STOPPED));
  EXPECT_EQ(OpenSCManagerW(u"\\\\elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(OpenSCManagerW(nullptr, u"OtherDatabase", SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
  SC_HANDLE named = OpenSCManagerW(u"", SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT);
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(CloseServiceHandle(named));
  EXPECT_FALSE(CloseServiceHandle(named));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  struct Case {
    const char16_t* name;
    DWORD error;
  } cases[] = {{u"Unknown", ERROR_SERVICE_DOES_NOT_EXIST}, {u"", ERROR_INVALID_NAME}, {nullptr, ERROR_INVALID_NAME}};
  for (const auto& c : cases) {
    EXPECT_EQ(OpenServiceW(manager_, c.name, SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SC_HANDLE known = Open(u"KNOWN", SERVICE_QUERY_STATUS);
  // A service handle is no manager handle.
  EXPECT_EQ(OpenServiceW(known, u"Known", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SERVICE_STATUS st = {};
  EXPECT_FALSE(QueryServiceStatus(manager_, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceTest, StopAndStartPassThroughTheirPendingStatesInTime) {
  ServiceRecord s = Service(u"Svc", SERVICE_RUNNING);
  s.stop_time = 3000;
  s.start_time = 2000;
  s.wait_hint = 5000;
  s.checkpoint_step = 1000;
  SetServiceForTesting(s);
  SC_HANDLE h = Open(u"Svc");
  EXPECT_EQ(Status(h).dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(Status(h).dwControlsAccepted, SERVICE_ACCEPT_STOP);

  SERVICE_STATUS st = {};
  ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(st.dwWaitHint, 5000u);
  EXPECT_EQ(st.dwCheckPoint, 1u);
  AdvanceClockForTesting(1500);
  EXPECT_EQ(Status(h).dwCheckPoint, 2u);
  EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  AdvanceClockForTesting(1500);
  st = Status(h);
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(st.dwWaitHint, 0u);
  EXPECT_EQ(st.dwCheckPoint, 0u);
  EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  LPCWSTR args[] = {u"-first", u"second arg"};
  ASSERT_TRUE(StartServiceW(h, 2, args));
  EXPECT_EQ(Status(h).dwCurrentState, SERVICE_START_PENDING);
  EXPECT_FALSE(StartServiceW(h, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  AdvanceClockForTesting(2000);
  EXPECT_EQ(Status(h).dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(ServiceForTesting(u"svc")->start_arguments, (std::vector<std::u16string>{u"-first", u"second arg"}));
  ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_INTERROGATE, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
  EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_PAUSE, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);

  BYTE small[8] = {};
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, small, sizeof small, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
  SERVICE_STATUS_PROCESS process = {};
  ASSERT_TRUE(QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                                   &needed));
  EXPECT_EQ(process.dwCurrentState, SERVICE_RUNNING);
  EXPECT_FALSE(QueryServiceStatusEx(h, static_cast<SC_STATUS_TYPE>(7), small, sizeof small, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

TEST_F(ServiceTest, RefusalsFailuresAndRightsAnswerWithTheirCodes) {
  ServiceRecord refuses = Service(u"Refuses", SERVICE_RUNNING);
  refuses.stop_refusal = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  SetServiceForTesting(refuses);
  ServiceRecord fails = Service(u"Fails", SERVICE_STOPPED);
  fails.start_time = 1000;
  fails.start_failure = ERROR_SERVICE_SPECIFIC_ERROR;
  SetServiceForTesting(fails);
  ServiceRecord disabled = Service(u"Disabled", SERVICE_STOPPED);
  disabled.start_type = SERVICE_DISABLED;
  SetServiceForTesting(disabled);

  SERVICE_STATUS st = {};
  SC_HANDLE r = Open(u"Refuses");
  EXPECT_FALSE(ControlService(r, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(Status(r).dwCurrentState, SERVICE_RUNNING);

  SC_HANDLE f = Open(u"Fails");
  ASSERT_TRUE(StartServiceW(f, 0, nullptr));
  AdvanceClockForTesting(1000);
  st = Status(f);
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(st.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);

  EXPECT_FALSE(StartServiceW(Open(u"Disabled"), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);

  // Each call needs its own right on the handle.
  SC_HANDLE query_only = Open(u"Refuses", SERVICE_QUERY_STATUS);
  DWORD needed = 0;
  DWORD count = 0;
  EXPECT_FALSE(ControlService(query_only, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(StartServiceW(query_only, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(QueryServiceConfigW(query_only, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ChangeServiceConfigW(query_only, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(EnumDependentServicesW(query_only, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE stop_only = Open(u"Refuses", SERVICE_STOP);
  EXPECT_FALSE(QueryServiceStatus(stop_only, &st));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceTest, DependentsComeInStopOrderAndHoldTheirServiceRunning) {
  // Base <- Middle <- Top, and Idle (stopped) also needs Base.
  ServiceRecord base = Service(u"Base", SERVICE_RUNNING);
  ServiceRecord middle = Service(u"Middle", SERVICE_RUNNING);
  middle.dependencies = {u"base"};
  ServiceRecord idle = Service(u"Idle", SERVICE_STOPPED);
  idle.dependencies = {u"Base"};
  ServiceRecord top = Service(u"Top", SERVICE_RUNNING);
  top.dependencies = {u"Other", u"Middle"};
  for (const auto& s : {base, middle, idle, top}) SetServiceForTesting(s);
  SC_HANDLE h = Open(u"Base");

  struct Case {
    DWORD state;
    std::vector<std::u16string> names;
  } cases[] = {
      {SERVICE_ACTIVE, {u"Top", u"Middle"}},
      {SERVICE_INACTIVE, {u"Idle"}},
      {SERVICE_STATE_ALL, {u"Top", u"Middle", u"Idle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    DWORD needed = 0;
    DWORD count = 7;
    EXPECT_FALSE(EnumDependentServicesW(h, c.state, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(count, 0u);
    std::vector<std::uint64_t> buffer(needed / 8 + 1);
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    ASSERT_TRUE(EnumDependentServicesW(h, c.state, list, needed, &needed, &count));
    std::vector<std::u16string> names;
    for (DWORD i = 0; i < count; ++i) {
      names.emplace_back(list[i].lpServiceName);
      EXPECT_EQ(std::u16string(list[i].lpDisplayName), names.back() + u" display");
    }
    EXPECT_EQ(names, c.names);
  }
  DWORD needed = 0, count = 0;
  EXPECT_TRUE(EnumDependentServicesW(Open(u"Top"), SERVICE_ACTIVE, nullptr, 0, &needed, &count));
  EXPECT_EQ(count, 0u);

  SERVICE_STATUS st = {};
  EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_DEPENDENT_SERVICES_RUNNING);
}

TEST_F(ServiceTest, ConfigurationReadsBackWhatWasChanged) {
  ServiceRecord s = Service(u"Cfg", SERVICE_STOPPED);
  s.binary_path = u"\"C:\\Program Files\\Cfg\\cfg.exe\" -service";
  s.dependencies = {u"RpcSs", u"Tcpip"};
  SetServiceForTesting(s);
  SC_HANDLE h = Open(u"Cfg");

  auto read = [&](std::vector<std::uint64_t>& buffer) {
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfigW(h, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    buffer.assign(needed / 8 + 1, 0);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_FALSE(QueryServiceConfigW(h, config, needed - 1, &needed));
    EXPECT_TRUE(QueryServiceConfigW(h, config, needed, &needed));
    return config;
  };
  std::vector<std::uint64_t> buffer;
  QUERY_SERVICE_CONFIGW* config = read(buffer);
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(std::u16string(config->lpBinaryPathName), s.binary_path);
  EXPECT_EQ(std::u16string(config->lpDisplayName), u"Cfg display");
  EXPECT_EQ(std::u16string(config->lpServiceStartName), u"LocalSystem");
  EXPECT_EQ(std::u16string(config->lpDependencies, 13), std::u16string(u"RpcSs\0Tcpip\0\0", 13));

  ASSERT_TRUE(ChangeServiceConfigW(h, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                   nullptr, u"Only\0", nullptr, u"secret", nullptr));
  config = read(buffer);
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  EXPECT_EQ(std::u16string(config->lpBinaryPathName), s.binary_path);
  EXPECT_EQ(std::u16string(config->lpDependencies), u"Only");
  EXPECT_FALSE(ChangeServiceConfigW(h, SERVICE_NO_CHANGE, 5, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ServiceTest, TheDatabaseIsATextFileOthersCanSeedAndRead) {
  WriteHostFile(root() + "/services.txt",
                "# seeded by hand\n[Seeded]\nDisplayName=Seeded one\nState=4\nStopTime=never\nWaitHint=9000\n");
  SC_HANDLE h = Open(u"seeded");
  SERVICE_STATUS st = {};
  ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
  AdvanceClockForTesting(1000000);
  EXPECT_EQ(Status(h).dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(Status(h).dwWaitHint, 9000u);
  EXPECT_EQ(ServiceForTesting(u"Seeded")->state, SERVICE_STOP_PENDING);

  WriteHostFile(root() + "/services.txt", "State=4\n");
  EXPECT_FALSE(QueryServiceStatus(h, &st));
  EXPECT_EQ(GetLastError(), ERROR_BADDB);
}

// Services whose program is on the machine run for real; these tests wait
// for real processes, in real time.
class ServiceProcessTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WriteHostFile(root() + "/drive_c/Program Files/Vaultkeep/BackupService.exe", "the installed copy");
    ASSERT_EQ(RecordInstalledProgram(u"C:\\Program Files\\Vaultkeep\\BackupService.exe", PROCESS_PROBE_PATH), 0u);
    ServiceRecord s;
    s.name = u"BackupSvc";
    s.display_name = u"Backup Service";
    s.binary_path = u"\"C:\\Program Files\\Vaultkeep\\BackupService.exe\" sleep 60000";
    s.state = SERVICE_STOPPED;
    SetServiceForTesting(s);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    service_ = OpenServiceW(manager_, u"BackupSvc", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
    PlatformTest::TearDown();
  }
  SERVICE_STATUS_PROCESS Status() {
    SERVICE_STATUS_PROCESS st = {};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st,
                                     &needed));
    return st;
  }
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceProcessTest, AStartedServiceRunsInItsOwnProcessUntilStoppedOrEnded) {
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
  SERVICE_STATUS_PROCESS st = Status();
  EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
  const DWORD pid = st.dwProcessId;
  ASSERT_NE(pid, 0u);
  // The process list shows it by its installed name, in the services' session.
  std::optional<ProcessRecord> record = FindProcess(pid);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->image_name, u"BackupService.exe");
  DWORD session = 9;
  ASSERT_TRUE(ProcessIdToSessionId(pid, &session));
  EXPECT_EQ(session, 0u);

  // A stop asks the process to end and stays pending until it has.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  SERVICE_STATUS status = {};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  CloseHandle(process);
  st = Status();
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
  EXPECT_EQ(st.dwProcessId, 0u);

  // Started again and ended from outside, as a kill by image name ends it:
  // the service is stopped, its process aborted.
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
  const DWORD second = Status().dwProcessId;
  ASSERT_NE(second, 0u);
  HANDLE again = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, second);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(TerminateProcess(again, 1));
  CloseHandle(again);
  st = Status();
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(st.dwProcessId, 0u);
}

}  // namespace
}  // namespace platform
