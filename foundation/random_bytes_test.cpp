// Random bytes with and without a provider, and random GUIDs.
#include "foundation/random_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "foundation/guid_text.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Exercises the byte source with a working provider and with one that is missing or failing, then
// the GUIDs built on it. The provider is set up once and kept for the process, so the fixture
// forgets it before and after each test; otherwise a hidden export or a refused context would go
// unnoticed by a call that reuses the earlier set-up.
class RandomBytesTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ResetRandomBytesForTesting();
  }
  void TearDown() override {
    platform::RestoreExportsForTesting();
    ResetRandomBytesForTesting();
    platform::ResetTokensForTesting();
    PlatformTest::TearDown();
  }
};

TEST_F(RandomBytesTest, ProviderFillsTheBuffer) {
  std::uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(GenerateRandomBytes(a, sizeof a, true));
  ASSERT_TRUE(GenerateRandomBytes(b, sizeof b, true));
  // Two equal 32-byte results would be a chance of one in 2 to the power 256.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(platform::FaultCallCountForTesting("CryptAcquireContextA"), 1u);  // set up once
  EXPECT_GE(platform::FaultCallCountForTesting("CryptGenRandom"), 2u);
  // A length of zero succeeds even in a strict call.
  EXPECT_TRUE(GenerateRandomBytes(a, 0, true));
}

TEST_F(RandomBytesTest, WithoutAProviderOnlyTheLenientCallSucceeds) {
  struct Case {
    const char* name;
    const char* hidden;      // an export hidden from the set-up
    const char* failing;     // or a function failing
  } cases[] = {{"no CryptGenRandom", "CryptGenRandom", nullptr},
               {"no CryptAcquireContextA", "CryptAcquireContextA", nullptr},
               {"context refused", nullptr, "CryptAcquireContextA"},
               {"generator fails", nullptr, "CryptGenRandom"}};
  // The first three cases leave the set-up without a context. In the last the context exists and
  // the generating call itself fails, which takes a different path to the same answers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRandomBytesForTesting();
    platform::RestoreExportsForTesting();
    if (c.hidden != nullptr) platform::HideExportForTesting("advapi32", c.hidden);
    // Optional, so that a fault is installed only for cases naming a function and lasts until the
    // end of the iteration.
    std::optional<platform::ScopedFault> fault;
    if (c.failing != nullptr) fault.emplace(c.failing, NTE_BAD_UID, platform::FaultOptions{.persistent = true});
    std::uint8_t buffer[16];
    // The strict call comes first and performs the set-up; the lenient one then finds it done and
    // fills the buffer from std::rand.
    EXPECT_FALSE(GenerateRandomBytes(buffer, sizeof buffer, true));
    EXPECT_TRUE(GenerateRandomBytes(buffer, sizeof buffer, false));
  }
}

TEST_F(RandomBytesTest, SetUpLeavesTheCallersImpersonationInPlace) {
  HANDLE user = platform::CreateTokenForTesting(platform::TokenSpec::StandardUser(), TokenImpersonation);
  ASSERT_TRUE(ImpersonateLoggedOnUser(user));
  std::uint8_t buffer[8];
  ASSERT_TRUE(GenerateRandomBytes(buffer, sizeof buffer, true));
  HANDLE token = nullptr;
  // Opening the thread's token succeeds only while the thread is impersonating, so this shows that
  // the identity was put back.
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  CloseHandle(token);
  EXPECT_EQ(platform::FaultCallCountForTesting("RevertToSelf"), 2u);  // into the scope and out of it
  CloseHandle(user);
}

TEST_F(RandomBytesTest, GuidsAreVersionFourWithTheStandardVariant) {
  GUID guid;
  // Kind 1 is refused before the GUID is touched.
  EXPECT_FALSE(GenerateGuid(&guid, 1));
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(GenerateGuid(&guid, 0));
    std::string text = GuidToString(guid);
    ASSERT_EQ(text.size(), 36u);
    // In the 8-4-4-4-12 layout index 14 starts the third group, which carries the version. Index
    // 19 starts the fourth, whose top bits 10 leave only 8, 9, A or B.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 500u);
}

}  // namespace
}  // namespace Common
