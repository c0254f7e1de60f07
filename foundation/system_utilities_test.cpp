// Tests of shutdown, memory, module path and environment helpers.
#include "foundation/system_utilities.h"

#include <gtest/gtest.h>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"

namespace {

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
    Common::SetEnvironmentVariable(u"F3_UTIL_VAR", u"");
    PlatformTest::TearDown();
  }
};

TEST_F(SystemUtilitiesTest, ShutdownIsRequestedWithThePrivilegeEnabled) {
  EXPECT_EQ(Common::RestartWindows(false), 0u);
  auto requests = platform::ShutdownRequestsForTesting();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].reboot);
  EXPECT_FALSE(requests[0].force);
  EXPECT_TRUE(platform::CurrentTokenHasPrivilegeEnabled(u"SeShutdownPrivilege"));
}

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
  EXPECT_EQ(platform::ShutdownRequestsForTesting().size(), 1u);
}

TEST_F(SystemUtilitiesTest, ShutdownFailsWithoutThePrivilege) {
  platform::TokenSpec spec = platform::TokenSpec::StandardUser();
  spec.privileges.clear();
  platform::SetProcessTokenForTesting(spec);
  EXPECT_EQ(Common::ShutdownWindows(false, true), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_TRUE(platform::ShutdownRequestsForTesting().empty());
}

TEST_F(SystemUtilitiesTest, AvailableMemoryNeverExceedsTheTotal) {
  Common::MemoryStatus status;
  platform::SetPhysicalMemoryForTesting(8ull << 30, 3ull << 30);
  Common::GetMemoryStatus(status);
  EXPECT_EQ(status.total, 8ull << 30);
  EXPECT_EQ(status.available, 3ull << 30);
  platform::SetPhysicalMemoryForTesting(1ull << 30, 2ull << 30);
  Common::GetMemoryStatus(status);
  EXPECT_EQ(status.available, 1ull << 30);
}

TEST_F(SystemUtilitiesTest, ModulePathIsKeptAndReadAnew) {
  WCHAR expected[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, expected, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(Common::GetModulePath()), std::u16string(expected));
  std::u16string fresh;
  Common::GetModulePathString(fresh);
  EXPECT_EQ(fresh, std::u16string(expected));
  // A path longer than the buffer is cut and still ended.
  std::string long_dir = root() + "/" + std::string(200, 'd') + "/" + std::string(100, 'p');
  platform::SetProgramPathForTesting(long_dir + "/prog.exe");
  Common::GetModulePathString(fresh);
  EXPECT_EQ(fresh.size(), 259u);
  EXPECT_EQ(std::u16string(Common::GetModulePath()), std::u16string(expected));  // still the first reading
  platform::SetProgramPathForTesting("");
}

TEST_F(SystemUtilitiesTest, EnvironmentThroughTheRunTimeLibrary) {
  std::u16string value = u"old";
  Common::GetEnvironmentVariable(value, u"F3_UTIL_VAR");
  EXPECT_EQ(value, u"");
  Common::SetEnvironmentVariable(u"F3_UTIL_VAR", u"a=b");
  Common::GetEnvironmentVariable(value, u"f3_util_var");
  EXPECT_EQ(value, u"a=b");
  Common::SetEnvironmentVariable(u"F3_UTIL_VAR", u"");
  Common::GetEnvironmentVariable(value, u"F3_UTIL_VAR");
  EXPECT_EQ(value, u"");
}

TEST_F(SystemUtilitiesTest, NetworkNamesMatchTheirServerOnly) {
  EXPECT_TRUE(Common::IsSameNetworkName(u"\\\\SRV\\share", u"srv"));
  EXPECT_FALSE(Common::IsSameNetworkName(u"\\\\SRV2\\share", u"srv"));
  EXPECT_FALSE(Common::IsSameNetworkName(u"\\\\SRV", u"srv"));
  EXPECT_TRUE(Common::IsSameNetworkName(u"\\\\any\\share", u""));
}

}  // namespace
