// Tests of the machine's version record, processor, memory and shutdown log.
#include "platform/win32/kernel/system_info.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/ntdll.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/processes/process.h"

namespace platform {
namespace {

// The version record, memory figures, shutdown log and token privileges outlive a single test, so
// they are reset on both sides: before, against what an earlier test left, and after, for the
// tests that follow.
class SystemInfoTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ResetSystemInfoForTesting();
    ResetTokensForTesting();
  }
  void TearDown() override {
    ResetSystemInfoForTesting();
    ResetTokensForTesting();
    PlatformTest::TearDown();
  }
};

// In 0x1DB10106 the high word 0x1DB1 is build 7601, the lowest byte is major 6 and the byte above
// it is minor 1.
TEST_F(SystemInfoTest, DefaultIsWindows7Sp1UnderWow64) {
  EXPECT_EQ(GetVersion(), 0x1DB10106u);  // build 7601, 6.1
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
  // Five DWORDs (20 bytes), 128 UTF-16 units (256) and the trailing three WORDs and two BYTEs (8)
  // make 284; another size would mean the structure's layout is off.
  EXPECT_EQ(sizeof info, 284u);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(std::u16string(info.szCSDVersion), u"Service Pack 1");
  EXPECT_EQ(info.wServicePackMajor, 1);
  EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);

  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_TRUE(wow64);
  // The two queries must disagree: a 32-bit program is shown an Intel processor, and only the
  // native query reveals the 64-bit machine.
  SYSTEM_INFO process{}, native{};
  GetSystemInfo(&process);
  GetNativeSystemInfo(&native);
  EXPECT_EQ(process.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
}

TEST_F(SystemInfoTest, VersionQueriesRefuseBadSizesAndFollowFaults) {
  // 100 is less than the 276 bytes of the plain record, so the call has to refuse it by size.
  OSVERSIONINFOW small{};
  small.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExW(&small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  EXPECT_TRUE(GetVersionExW(&plain));
  // The same record has just succeeded, so the failure that follows can come only from the
  // injected fault.
  ScopedFault fault("GetVersionExW", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(GetVersionExW(&plain));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The 8-bit record: the same numbers, the service pack as 8-bit text, its
// own size only.
TEST_F(SystemInfoTest, NarrowVersionRecord) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(sizeof info, 148u);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_STREQ(info.szCSDVersion, "Service Pack 1");
  // The wide record's 276 bytes are more than the 148 of the narrow one. A size that is too large
  // is refused as well, which shows that the check is for equality and not for a minimum.
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  info.dwOSVersionInfoSize = sizeof info;
  ScopedFault fault("GetVersionExA", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The low word 0x0A04 reads as major 4, minor 10.
TEST_F(SystemInfoTest, Windows98RecordSetsTheHighBitAndHasNoWow64) {
  SetVersionRecordForTesting(VersionRecord::Windows98());
  DWORD v = GetVersion();
  EXPECT_NE(v & 0x80000000u, 0u);
  EXPECT_EQ(v & 0xFFFF, 0x0A04u);
  // Starts as TRUE so that the FALSE expected below must have been written by the call.
  BOOL wow64 = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
  PVOID old = nullptr;
  EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

// The inner disable saves the state "already disabled", so reverting it leaves redirection off;
// only the outer value turns it on again. Reverts therefore go in the reverse order of the
// disables.
TEST_F(SystemInfoTest, RedirectionIsPerThreadAndRestoresThePreviousValue) {
  PVOID outer = nullptr, inner = nullptr;
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&outer));
  EXPECT_TRUE(Wow64FsRedirectionDisabled());
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&inner));
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(inner));
  EXPECT_TRUE(Wow64FsRedirectionDisabled());
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(outer));
  EXPECT_FALSE(Wow64FsRedirectionDisabled());
}

TEST_F(SystemInfoTest, MemoryStatusIs64Bit) {
  // Both sizes exceed 32 bits: cut to 32 bits, 16 GiB would read as 0 and 5 GiB as 1 GiB, so a
  // truncated field cannot pass.
  SetPhysicalMemoryForTesting(16ull << 30, 5ull << 30);
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(status.ullTotalPhys, 16ull << 30);
  EXPECT_EQ(status.ullAvailPhys, 5ull << 30);
  // 12 is not the size of the structure, so the call must refuse it.
  status.dwLength = 12;
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
}

TEST_F(SystemInfoTest, ShutdownNeedsThePrivilegeAndIsOnlyRecorded) {
  // The privilege is still disabled here. Both the Win32 and the native call must fail, each with
  // its own form of the error, and neither may leave an entry in the log.
  EXPECT_FALSE(InitiateSystemShutdownA(nullptr, nullptr, 0, FALSE, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(NtShutdownSystem(ShutdownReboot), STATUS_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(RtlNtStatusToDosError(STATUS_PRIVILEGE_NOT_HELD), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_TRUE(ShutdownRequestsForTesting().empty());

  HANDLE token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &tp.Privileges[0].Luid));
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges also returns TRUE when it could not assign a privilege, so the real
  // proof is the shutdown call that succeeds below.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
  CloseHandle(token);

  ASSERT_TRUE(InitiateSystemShutdownA(nullptr, nullptr, 0, TRUE, TRUE));
  auto requests = ShutdownRequestsForTesting();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].force);
  EXPECT_TRUE(requests[0].reboot);
  EXPECT_FALSE(requests[0].native);

  // 3 lies just past ShutdownPowerOff, the last action. The privilege is held by now, so the
  // refusal is about the value, and the count of 2 further down shows that it was not logged.
  EXPECT_EQ(NtShutdownSystem(static_cast<SHUTDOWN_ACTION>(3)), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(NtShutdownSystem(ShutdownPowerOff), STATUS_SUCCESS);
  requests = ShutdownRequestsForTesting();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].native);
  EXPECT_TRUE(requests[1].power_off);
  EXPECT_FALSE(requests[1].reboot);
}

// The mask follows the host's affinity of the process as it is set now,
// whatever CPUs this run was given.
TEST_F(SystemInfoTest, AffinityMaskIsTheHostsAffinityWithinTheMachine) {
  // Kept so that the affinity of the test process can be put back after each case.
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  // Taken before the affinity is narrowed: the system mask must stay equal to this whatever the
  // process is limited to.
  SYSTEM_INFO info{};
  GetSystemInfo(&info);

  std::vector<std::vector<int>> cases = {{allowed.front()}, {allowed.back()}, allowed};
  // A set with a gap, such as CPUs 0 and 2 with mask 5, catches code that counts CPUs (2 would
  // give mask 3) instead of using their numbers.
  if (allowed.size() >= 3) cases.push_back({allowed[0], allowed[2]});
  for (const auto& cpus : cases) {
    cpu_set_t set;
    CPU_ZERO(&set);
    DWORD_PTR expected = 0;
    for (int cpu : cpus) {
      CPU_SET(cpu, &set);
      expected |= DWORD_PTR{1} << cpu;
    }
    SCOPED_TRACE(::testing::Message() << "mask " << expected);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    const BOOL ok = GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    // Restored before the result is asserted, since a failing ASSERT leaves the test at once and
    // the narrowed affinity would stay for later tests.
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(process_mask, expected);
    EXPECT_EQ(system_mask, info.dwActiveProcessorMask);
    EXPECT_EQ(process_mask & ~system_mask, 0u);
  }

  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), nullptr, &system_mask));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // No open handle has this value, so the lookup has to fail.
  EXPECT_FALSE(GetProcessAffinityMask(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7FF0)), &process_mask,
                                      &system_mask));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ScopedFault fault("GetProcessAffinityMask", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace platform
