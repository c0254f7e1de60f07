// Tests of shutdown, memory, module path and environment helpers.
#include "foundation/system_utilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "foundation/message_catalogue.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"

namespace {

// Checks the system helpers against a platform whose version record, token, memory size, program
// path, shutdown requests and network connections can be set or read back through testing hooks.
// The fixture resets the system information and tokens both before and after a test, and
// OsRestrictionTest adds the two catalogue texts that refusals are compared with. A test sets up a
// condition, calls a helper and then looks at its result or at what the platform recorded.
// Failures are injected with scoped objects, so they end with their block or loop pass.
class SystemUtilitiesTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::ResetSystemInfoForTesting();
    platform::ResetTokensForTesting();
  }
  void TearDown() override {
    platform::ResetSystemInfoForTesting();
    platform::ResetTokensForTesting();
    // An empty value removes the variable, so nothing the environment test stores is left in the
    // process for a later test.
    Common::SetEnvironmentVariable(u"F3_UTIL_VAR", u"");
    PlatformTest::TearDown();
  }
};

// The two restriction texts, from the catalogue the test main loads.
class OsRestrictionTest : public SystemUtilitiesTest {
 protected:
  void SetUp() override {
    SystemUtilitiesTest::SetUp();
    unsupported_ = Common::CatalogueText(Common::TextId::UnsupportedOperatingSystem);
    server_ = Common::CatalogueText(Common::TextId::ServerPlatformRestricted);
  }
  const char16_t* unsupported_ = nullptr;
  const char16_t* server_ = nullptr;
};

// The table walks both sides of each limit; the failed version read comes last because it needs a
// record that would otherwise pass.
TEST_F(OsRestrictionTest, RefusesOldSystemsAndServers) {
  ASSERT_NE(unsupported_, nullptr);
  ASSERT_NE(server_, nullptr);
  enum Expect { kSupported, kUnsupported, kServer };
  auto record = [](DWORD major, DWORD minor, WORD sp, BYTE product, WORD suite) {
    platform::VersionRecord r;
    r.major = major;
    r.minor = minor;
    r.service_pack_major = sp;
    r.product_type = product;
    r.suite_mask = suite;
    return r;
  };
  // XP with service pack 2 is refused and with 3 accepted, while 5.2 with service pack 2 passes,
  // since the service pack counts only for 5.1. The two 5.2 server rows differ only in the home
  // server bit.
  struct Case {
    const char* name;
    platform::VersionRecord version;
    Expect expect;
  } cases[] = {
      {"Windows 98", platform::VersionRecord::Windows98(), kUnsupported},
      {"Windows 95", record(4, 0, 0, 0, 0), kUnsupported},
      {"Windows Me", record(4, 90, 0, 0, 0), kUnsupported},
      {"Windows 2000", record(5, 0, 4, VER_NT_WORKSTATION, 0), kUnsupported},
      {"Windows XP SP2", record(5, 1, 2, VER_NT_WORKSTATION, 0), kUnsupported},
      {"Windows XP SP3", record(5, 1, 3, VER_NT_WORKSTATION, 0), kSupported},
      {"Windows XP x64", record(5, 2, 2, VER_NT_WORKSTATION, 0), kSupported},
      {"Windows Server 2003", record(5, 2, 2, VER_NT_SERVER, 0), kServer},
      {"Home server", record(5, 2, 2, VER_NT_SERVER, VER_SUITE_WH_SERVER), kSupported},
      {"Domain controller", record(6, 1, 1, VER_NT_DOMAIN_CONTROLLER, 0), kServer},
      {"Windows 7 SP1", platform::VersionRecord::Windows7Sp1(), kSupported},
      {"Windows 10", record(10, 0, 0, VER_NT_WORKSTATION, 0x100), kSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetVersionRecordForTesting(c.version);
    const char16_t* expected = c.expect == kSupported ? nullptr : c.expect == kServer ? server_ : unsupported_;
    // This compares pointers, not characters, so it relies on CatalogueText giving the same
    // address for the same id on each call.
    EXPECT_EQ(GetOsRestrictionReason(), expected);
  }
  // A supported record is put in place first, so the refusal below can come only from the failed
  // read.
  platform::SetVersionRecordForTesting(platform::VersionRecord::Windows7Sp1());
  platform::ScopedFault fault("GetVersionExW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetOsRestrictionReason(), unsupported_);
}

// ShutdownWindows leaves the privilege enabled after the request, which is what lets the last
// check see it.
TEST_F(SystemUtilitiesTest, ShutdownIsRequestedWithThePrivilegeEnabled) {
  EXPECT_EQ(Common::RestartWindows(false), 0u);
  auto requests = platform::ShutdownRequestsForTesting();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].reboot);
  EXPECT_FALSE(requests[0].force);
  EXPECT_TRUE(platform::CurrentTokenHasPrivilegeEnabled(u"SeShutdownPrivilege"));
}

// The fault strikes one call only. Unforced, the first attempt fails as locked and the retry
// passes TRUE for force, so the one recorded request is forced although the caller asked for
// false. Forced from the start, there is no retry and the error comes back.
TEST_F(SystemUtilitiesTest, ALockedMachineIsRetriedForcedOnlyWhenNotForced) {
  {
    platform::ScopedFault locked("InitiateSystemShutdownA", ERROR_MACHINE_LOCKED);
    EXPECT_EQ(Common::ShutdownWindows(false, false), 0u);
  }
  auto requests = platform::ShutdownRequestsForTesting();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].force);
  EXPECT_FALSE(requests[0].reboot);
  {
    platform::ScopedFault locked("InitiateSystemShutdownA", ERROR_MACHINE_LOCKED);
    EXPECT_EQ(Common::ShutdownWindows(true, false), ERROR_MACHINE_LOCKED);
  }
  // Still the request from the first half: a second attempt in the forced case would have got past
  // the fault and made this 2.
  EXPECT_EQ(platform::ShutdownRequestsForTesting().size(), 1u);
}

// Enabling a privilege that the token lacks ends in ERROR_NOT_ALL_ASSIGNED, and ShutdownWindows
// returns that last error before it makes any request.
TEST_F(SystemUtilitiesTest, ShutdownFailsWithoutThePrivilege) {
  platform::TokenSpec spec = platform::TokenSpec::StandardUser();
  spec.privileges.clear();
  platform::SetProcessTokenForTesting(spec);
  EXPECT_EQ(Common::ShutdownWindows(false, true), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_TRUE(platform::ShutdownRequestsForTesting().empty());
}

TEST_F(SystemUtilitiesTest, APreinstallationEnvironmentIsShutDownByTheKernel) {
  struct Case {
    const char* what;
    bool mini_nt;
    bool hide_native;
    DWORD native_fault;  // a status NtShutdownSystem answers, 0 for none
    bool restart;
    DWORD result;
    bool native;  // the request went to NtShutdownSystem
  };
  // The refused status 0xC0000022 is negative as a signed NTSTATUS, so it counts as a failure, and
  // RtlNtStatusToDosError turns it into the ERROR_ACCESS_DENIED expected in that row.
  const Case cases[] = {
      {"an ordinary system", false, false, 0, true, 0, false},
      {"MiniNT restarts", true, false, 0, true, 0, true},
      {"MiniNT powers off", true, false, 0, false, 0, true},
      {"MiniNT without the native call", true, true, 0, false, 0, false},
      {"MiniNT refusing", true, false, 0xC0000022, true, ERROR_ACCESS_DENIED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so each row resets for itself; otherwise requests of
    // earlier rows would spoil the count of one.
    platform::ResetSystemInfoForTesting();
    platform::ResetTokensForTesting();
    // Removes the key an earlier row may have created. The result is ignored because the key need
    // not exist.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0, 0);
    if (c.mini_nt) {
      HKEY key;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0, nullptr,
                                0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    // Optional, so that only some rows create the object, yet it lives until the end of the loop
    // pass and is undone there, also on continue.
    std::optional<platform::ScopedHiddenExport> hidden;
    // With the export hidden GetProcAddress yields null, so ShutdownWindows falls back to
    // InitiateSystemShutdownA and the request is not native.
    if (c.hide_native) hidden.emplace("ntdll", "NtShutdownSystem");
    std::optional<platform::ScopedFault> fault;
    if (c.native_fault != 0) fault.emplace("NtShutdownSystem", c.native_fault);
    EXPECT_EQ(Common::ShutdownWindows(false, c.restart), c.result);
    auto requests = platform::ShutdownRequestsForTesting();
    // A refusal by the kernel is final: the ordinary shutdown is not tried after it, so no request
    // of either kind may be recorded.
    if (c.result != 0) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].native, c.native);
    EXPECT_EQ(requests[0].reboot, c.restart);
    if (c.native) {
      EXPECT_EQ(requests[0].power_off, !c.restart);
    }
  }
}

TEST_F(SystemUtilitiesTest, AvailableMemoryNeverExceedsTheTotal) {
  Common::MemoryStatus status;
  platform::SetPhysicalMemoryForTesting(8ull << 30, 3ull << 30);
  Common::GetMemoryStatus(status);
  EXPECT_EQ(status.total, 8ull << 30);
  EXPECT_EQ(status.available, 3ull << 30);
  // Available memory is set to 2 GiB of a 1 GiB total, so the helper must cut it down to the
  // total.
  platform::SetPhysicalMemoryForTesting(1ull << 30, 2ull << 30);
  Common::GetMemoryStatus(status);
  EXPECT_EQ(status.available, 1ull << 30);
}

TEST_F(SystemUtilitiesTest, ModulePathIsKeptAndReadAnew) {
  WCHAR expected[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, expected, MAX_PATH), 0u);
  // This call must come before the program path is changed below, because GetModulePath keeps its
  // first reading for the life of the process.
  EXPECT_EQ(std::u16string(Common::GetModulePath()), std::u16string(expected));
  std::u16string fresh;
  Common::GetModulePathString(fresh);
  EXPECT_EQ(fresh, std::u16string(expected));
  // A path longer than the buffer is cut and still ended.
  std::string long_dir = root() + "/" + std::string(200, 'd') + "/" + std::string(100, 'p');
  platform::SetProgramPathForTesting(long_dir + "/prog.exe");
  Common::GetModulePathString(fresh);
  // The helper offers 260 units and one of them goes to the terminating zero, which leaves 259.
  // The two long directory names alone exceed that, whatever root() is.
  EXPECT_EQ(fresh.size(), 259u);
  EXPECT_EQ(std::u16string(Common::GetModulePath()), std::u16string(expected));  // still the first reading
  platform::SetProgramPathForTesting("");
}

TEST_F(SystemUtilitiesTest, EnvironmentThroughTheRunTimeLibrary) {
  // Starts non-empty to prove that reading an unset variable clears the output instead of leaving
  // it alone.
  std::u16string value = u"old";
  Common::GetEnvironmentVariable(value, u"F3_UTIL_VAR");
  EXPECT_EQ(value, u"");
  // Only the first equals sign separates name from value, so "F3_UTIL_VAR=a=b" stores "a=b". The
  // lower-case read that follows shows that names ignore case.
  Common::SetEnvironmentVariable(u"F3_UTIL_VAR", u"a=b");
  Common::GetEnvironmentVariable(value, u"f3_util_var");
  EXPECT_EQ(value, u"a=b");
  Common::SetEnvironmentVariable(u"F3_UTIL_VAR", u"");
  Common::GetEnvironmentVariable(value, u"F3_UTIL_VAR");
  EXPECT_EQ(value, u"");
}

// The server name is compared as "\\SRV\" with its closing backslash, so SRV2 differs at that
// place and a bare "\\SRV" is too short to match.
TEST_F(SystemUtilitiesTest, NetworkNamesMatchTheirServerOnly) {
  EXPECT_TRUE(Common::IsSameNetworkName(u"\\\\SRV\\share", u"srv"));
  EXPECT_FALSE(Common::IsSameNetworkName(u"\\\\SRV2\\share", u"srv"));
  EXPECT_FALSE(Common::IsSameNetworkName(u"\\\\SRV", u"srv"));
  EXPECT_TRUE(Common::IsSameNetworkName(u"\\\\any\\share", u""));
}

TEST_F(SystemUtilitiesTest, CancellingConnectionsReachesOneServerAndForcesNothing) {
  for (const char* share : {"SRV/data", "SRV/other", "SRV/busy", "SRV2/data"}) {
    std::filesystem::create_directories(root() + "/unc/" + share);
  }
  // The list holds the bare server, a share in lower case and a server whose name merely begins
  // the same, so each part of the matching is exercised.
  const char16_t* remotes[] = {u"\\\\SRV\\data", u"\\\\SRV", u"\\\\srv\\other", u"\\\\SRV2\\data", u"\\\\SRV\\busy"};
  for (const char16_t* remote : remotes) {
    // A writable copy, since lpRemoteName is not a pointer to const.
    std::u16string name(remote);
    NETRESOURCEW resource{};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = name.data();
    ASSERT_EQ(::WNetAddConnection3W(nullptr, &resource, nullptr, nullptr, 0), NO_ERROR);
  }
  // The open handle makes the unforced cancel of this share fail.
  HANDLE file = ::CreateFileW(u"\\\\SRV\\busy\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Common::CancelNetworkConnections(u"srv");
  std::vector<std::u16string> left;
  for (const auto& c : platform::NetworkConnectionsForTesting()) left.push_back(c.remote);
  // The open file keeps its share and its server connected: other programs'
  // files are not cut off.
  EXPECT_EQ(left, (std::vector<std::u16string>{u"\\\\SRV", u"\\\\SRV2\\data", u"\\\\SRV\\busy"}));
  ::CloseHandle(file);
  // With the file closed nothing holds the rest, and an empty name matches every connection, the
  // bare server too.
  Common::CancelNetworkConnections(u"");
  EXPECT_TRUE(platform::NetworkConnectionsForTesting().empty());
}

}  // namespace
