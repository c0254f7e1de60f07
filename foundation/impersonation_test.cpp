// Opening the thread token and the revert-to-self scope.
#include "foundation/impersonation.h"

#include <gtest/gtest.h>

#include "foundation/error.h"
#include "foundation/trace.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Drives the token functions on the platform's test tokens, with injected faults standing in for
// failing system calls. Each test gets a standard user's token, mostly used as the identity held
// beforehand, and a filtered administrator's token, used as the one given to a scope. Identities
// are compared by user SID, with an empty SID meaning that the thread does not impersonate. Cases
// in which the scope must end the process run as death tests.
class ImpersonationTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::ResetTokensForTesting();
    user_ = platform::TokenSpec::StandardUser();
    token_ = platform::CreateTokenForTesting(user_, TokenImpersonation);
    other_ = platform::TokenSpec::FilteredAdministrator();
    other_token_ = platform::CreateTokenForTesting(other_, TokenImpersonation);
  }
  void TearDown() override {
    platform::ResetTokensForTesting();
    CloseHandle(token_);
    CloseHandle(other_token_);
    PlatformTest::TearDown();
  }

  platform::TokenSpec user_, other_;
  HANDLE token_ = nullptr, other_token_ = nullptr;
};

// The user SID of the thread's impersonation token, empty when none.
std::vector<BYTE> ThreadUser() {
  // Goes through the function under test, so a fault injected into OpenThreadToken makes this
  // helper throw as well.
  HANDLE token = OpenImpersonationToken(TOKEN_QUERY);
  if (token == nullptr) return {};
  std::vector<BYTE> buffer(256);
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
  CloseHandle(token);
  // The SID pointer refers into `buffer`, so the SID bytes are copied out before the buffer goes
  // away. The token itself is no longer needed once the buffer is filled.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const auto* sid = static_cast<const BYTE*>(user->User.Sid);
  return std::vector<BYTE>(sid, sid + GetLengthSid(user->User.Sid));
}

// Returns the cause's number in HRESULT form, or 0 when the error has no cause.
// ERROR_ACCESS_DENIED (5) therefore appears as 0x80070000 | 5 = 0x80070005.
std::uint32_t SystemValueOfCause(const Error& error) {
  Error cause = error.GetCause();
  if (!cause) return 0;
  return static_cast<std::uint32_t>(cause.Node()->kind->GetNumber(cause.Node(), "code"));
}

// The sink callbacks are plain functions without state of their own, so the codes they see are
// gathered in a global that the test clears first.
std::vector<std::uint32_t> g_traced;
void NoMessage(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*) {}
void NoMessageEx(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*, std::uint32_t, std::uint32_t) {}
void KeepError(std::int32_t level, const Error& error) {
  if (level == 1) g_traced.push_back(error.GetCode());
}

TEST_F(ImpersonationTest, FailuresAreTracedAtLevelOne) {
  g_traced.clear();
  SetTraceLevel(1);
  RegisterTraceSink(NoMessage, NoMessageEx, KeepError);
  ASSERT_TRUE(ImpersonateLoggedOnUser(token_));
  {
    // The fault is limited to this block, so the scope test below can open the thread token
    // normally and reach its own RevertToSelf failure.
    platform::ScopedFault fault("OpenThreadToken", ERROR_ACCESS_DENIED);
    EXPECT_THROW(OpenImpersonationToken(TOKEN_QUERY), Error);
  }
  {
    platform::ScopedFault fault("RevertToSelf", ERROR_ACCESS_DENIED);
    EXPECT_THROW(RevertToSelfScope(nullptr, MAXIMUM_ALLOWED), Error);
  }
  // Removed before the test ends, so errors traced by later tests do not land in g_traced.
  UnregisterTraceSink(NoMessage);
  SetTraceLevel(2);
  // The codes come in the order of the failures: opening the token first, then reverting.
  EXPECT_EQ(g_traced, (std::vector<std::uint32_t>{MakeErrorCode(0x14, 0x1771), MakeErrorCode(0x14, 0x1773)}));
}

TEST_F(ImpersonationTest, OpenImpersonationTokenIsNullWithoutImpersonation) {
  EXPECT_EQ(OpenImpersonationToken(TOKEN_QUERY), nullptr);
  ASSERT_TRUE(ImpersonateLoggedOnUser(token_));
  EXPECT_EQ(ThreadUser(), user_.user);
  // Injected only after ThreadUser has run, because that helper opens the thread token too.
  platform::ScopedFault fault("OpenThreadToken", ERROR_ACCESS_DENIED);
  try {
    OpenImpersonationToken(TOKEN_QUERY);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.GetCode(), MakeErrorCode(0x14, 0x1771));
    EXPECT_EQ(SystemValueOfCause(error), 0x80070005u);
  }
}

TEST_F(ImpersonationTest, ScopeRunsAsTheProcessOrTheGivenTokenAndRestores) {
  // The four rows combine a saved token or none with a given token or none, which covers each
  // successful way through the constructor and destructor.
  struct Case {
    const char* name;
    bool impersonating_before;
    bool give_token;
  } cases[] = {{"from process, no token", false, false},
               {"from process, token", false, true},
               {"from user, no token", true, false},
               {"from user, token", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the impersonation left by the previous row, so that the "from process" rows really
    // start without a token.
    platform::ResetTokensForTesting();
    if (c.impersonating_before) {
      ASSERT_TRUE(ImpersonateLoggedOnUser(token_));
    }
    std::vector<BYTE> before = ThreadUser();
    {
      RevertToSelfScope scope(c.give_token ? other_token_ : nullptr, MAXIMUM_ALLOWED);
      // Without a given token the scope runs as the process, which ThreadUser reports as an empty
      // SID.
      EXPECT_EQ(ThreadUser(), c.give_token ? other_.user : std::vector<BYTE>{});
    }
    EXPECT_EQ(ThreadUser(), before);
  }
}

TEST_F(ImpersonationTest, ScopeFailuresRaiseAndKeepTheIdentity) {
  ASSERT_TRUE(ImpersonateLoggedOnUser(token_));
  {
    platform::ScopedFault fault("RevertToSelf", ERROR_ACCESS_DENIED);
    try {
      RevertToSelfScope scope(nullptr, MAXIMUM_ALLOWED);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.GetCode(), MakeErrorCode(0x14, 0x1773));
      EXPECT_EQ(SystemValueOfCause(error), 0x80070005u);
    }
  }
  // The constructor threw before any identity change, so the user is still in place.
  EXPECT_EQ(ThreadUser(), user_.user);
  {
    // The given token fails; the saved one is taken back.
    platform::ScopedFault fault("ImpersonateLoggedOnUser", ERROR_BAD_IMPERSONATION_LEVEL);
    try {
      // The constructor calls ImpersonateLoggedOnUser twice here: the first call, for the given
      // token, takes the fault, and the second, for the saved token, has to succeed.
      RevertToSelfScope scope(other_token_, MAXIMUM_ALLOWED);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.GetCode(), MakeErrorCode(0x14, 0x1772));
      EXPECT_EQ(SystemValueOfCause(error), 0x80070000u | ERROR_BAD_IMPERSONATION_LEVEL);
    }
  }
  EXPECT_EQ(ThreadUser(), user_.user);
}

TEST_F(ImpersonationTest, ScopeThatCannotRestoreTheIdentityEndsTheProcess) {
  // The statement runs in a child process, so neither the exit nor the lasting fault reaches other
  // tests. The fault is set inside the scope, after the constructor is done, so it strikes the
  // destructor's attempt to resume the user. The final _Exit(0) turns a scope that wrongly
  // survives into exit code 0, which does not match 3.
  EXPECT_EXIT(
      {
        ImpersonateLoggedOnUser(token_);
        {
          RevertToSelfScope scope(nullptr, MAXIMUM_ALLOWED);
          platform::InjectFaultForTesting("ImpersonateLoggedOnUser", ERROR_ACCESS_DENIED, {.persistent = true});
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "could not resume the identity");
  // Here the thread already impersonates when the fault is set, so the constructor fails on the
  // given token and again on the saved one, and the process ends before the scope exists.
  EXPECT_EXIT(
      {
        ImpersonateLoggedOnUser(token_);
        platform::InjectFaultForTesting("ImpersonateLoggedOnUser", ERROR_ACCESS_DENIED, {.nth = 1, .persistent = true});
        RevertToSelfScope scope(other_token_, MAXIMUM_ALLOWED);  // own token fails, the saved one too
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "could not resume the identity");
  // No token was held before, so nothing is saved and the destructor can only revert. When that
  // fails, the scope's own token is still on the thread, which gives the other message.
  EXPECT_EXIT(
      {
        RevertToSelfScope scope(token_, MAXIMUM_ALLOWED);
        platform::InjectFaultForTesting("RevertToSelf", ERROR_ACCESS_DENIED, {.persistent = true});
      },
      ::testing::ExitedWithCode(3), "could not return to the process identity");
}

}  // namespace
}  // namespace Common
