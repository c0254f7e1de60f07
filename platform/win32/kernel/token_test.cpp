// Tests of tokens, SIDs, privileges, ACLs and security descriptors.
#include "platform/win32/kernel/token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"

namespace platform {
namespace {

// Checks the token, SID, privilege and ACL calls against exact bytes, handle rights and last-error
// codes, mostly through the public Windows functions. Process and thread tokens are state shared
// by all tests, so the fixture resets them before and after each one. A test first installs a
// token spec if it needs something other than the elevated default, then opens handles and acts
// through them. Failing calls are followed at once by a last-error check, because a later call may
// overwrite the code.
class TokenTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ResetTokensForTesting();
  }
  // The token reset comes before the base class's teardown, the reverse of SetUp, so it still runs
  // inside the environment that the base sets up.
  void TearDown() override {
    ResetTokensForTesting();
    PlatformTest::TearDown();
  }
  // Fetches a block of unknown size in two calls: the first, with no buffer, must fail but report
  // the size, and the second fills a vector of that size. The checks are EXPECT because gtest's
  // ASSERT macros need a function returning void. Callers cast into the block, so they must keep
  // the vector alive while they use it.
  static std::vector<BYTE> Info(HANDLE token, TOKEN_INFORMATION_CLASS c) {
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, c, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> block(needed);
    EXPECT_TRUE(GetTokenInformation(token, c, block.data(), needed, &needed));
    return block;
  }
};

// S-1-5-32-544, byte by byte from the SID layout.
const std::vector<BYTE> kAdministratorsSid = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0};

TEST_F(TokenTest, SidsHaveTheirBinaryLayout) {
  // A local copy, as the constant is const and the function takes a pointer to non-const.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &sid));
  // Eight fixed bytes plus four for each of the two sub-authorities: 8 + 2 * 4 = 16.
  ASSERT_EQ(GetLengthSid(sid), 16u);
  EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + 16), kAdministratorsSid);
  EXPECT_EQ(MakeSid(5, {32, 544}), kAdministratorsSid);
  EXPECT_EQ(*GetSidSubAuthorityCount(sid), 2);
  EXPECT_EQ(*GetSidSubAuthority(sid, 1), 544u);
  EXPECT_TRUE(EqualSid(sid, const_cast<BYTE*>(kAdministratorsSid.data())));
  FreeSid(sid);
  // Nine is more than the eight sub-authority parameters can supply, though a SID itself may hold
  // up to fifteen.
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Well formed but for its first byte: the revision is 2 where SID_REVISION is 1.
  BYTE bad[8] = {2, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_FALSE(IsValidSid(bad));
}

TEST_F(TokenTest, ProcessTokenCarriesUserGroupsAndPrivileges) {
  HANDLE token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  auto user = Info(token, TokenUser);
  auto* tu = reinterpret_cast<TOKEN_USER*>(user.data());
  EXPECT_TRUE(IsValidSid(tu->User.Sid));
  // The index counts from zero, so this is the fifth sub-authority, where an account SID of the
  // form S-1-5-21-x-y-z-RID keeps its relative identifier.
  EXPECT_EQ(*GetSidSubAuthority(tu->User.Sid, 4), 1000u);

  auto groups = Info(token, TokenGroups);
  auto* tg = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
  bool admins = false;
  for (DWORD i = 0; i < tg->GroupCount; ++i) {
    // The second byte of a SID is its sub-authority count, so a match over these 16 bytes is a
    // match of the whole SID, not of a prefix.
    if (std::memcmp(tg->Groups[i].Sid, kAdministratorsSid.data(), kAdministratorsSid.size()) == 0) {
      admins = (tg->Groups[i].Attributes & SE_GROUP_ENABLED) != 0;
    }
  }
  EXPECT_TRUE(admins);

  auto privileges = Info(token, TokenPrivileges);
  auto* tp = reinterpret_cast<TOKEN_PRIVILEGES*>(privileges.data());
  LUID shutdown;
  // The lower-case spelling shows that privilege names are looked up without regard to case.
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"seshutdownprivilege", &shutdown));
  EXPECT_EQ(shutdown.LowPart, 19u);
  bool found = false;
  for (DWORD i = 0; i < tp->PrivilegeCount; ++i) {
    // The flag stays false both when the privilege is missing and when it is enabled, so one check
    // covers "held" and "disabled".
    if (tp->Privileges[i].Luid.LowPart == shutdown.LowPart) found = !(tp->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED);
  }
  EXPECT_TRUE(found) << "held and disabled";

  // Access is checked per handle.
  HANDLE adjust_only;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &adjust_only));
  DWORD needed;
  // With TOKEN_QUERY this call would fail with ERROR_INSUFFICIENT_BUFFER; the access error shows
  // that rights are checked before the size.
  EXPECT_FALSE(GetTokenInformation(adjust_only, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(adjust_only);
  CloseHandle(token);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  LUID none;
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &none));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
}

TEST_F(TokenTest, AdjustingReportsPrivilegesTheTokenLacks) {
  SetProcessTokenForTesting(TokenSpec::StandardUser());
  HANDLE token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  // TOKEN_PRIVILEGES declares a single array entry, so this struct repeats its layout with room
  // for two: 4 + 2 * 12 = 28 bytes.
  struct {
    DWORD count = 2;
    LUID_AND_ATTRIBUTES entries[2];
  } request;
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &request.entries[0].Luid));
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &request.entries[1].Luid));
  request.entries[0].Attributes = request.entries[1].Attributes = SE_PRIVILEGE_ENABLED;
  BYTE previous[64];
  DWORD previous_size = 0;
  // A standard user holds the shutdown privilege but not the debug one. The call still returns
  // TRUE and enables what it can; only the last error tells that something was left out.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, reinterpret_cast<PTOKEN_PRIVILEGES>(&request), sizeof previous,
                                    reinterpret_cast<PTOKEN_PRIVILEGES>(previous), &previous_size));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  // The previous state lists just the privilege that was changed, not the one the token lacks.
  EXPECT_EQ(reinterpret_cast<PTOKEN_PRIVILEGES>(previous)->PrivilegeCount, 1u);
  EXPECT_TRUE(CurrentTokenHasPrivilegeEnabled(u"SeShutdownPrivilege"));
  // A second handle sees the same token.
  HANDLE again;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &again));
  // Disabling everything needs no list, hence the null new state. Full success must set the last
  // error to ERROR_SUCCESS, since callers tell it from partial success by that value alone.
  ASSERT_TRUE(AdjustTokenPrivileges(again, TRUE, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(CurrentTokenHasPrivilegeEnabled(u"SeShutdownPrivilege"));
  CloseHandle(again);
  CloseHandle(token);
}

TEST_F(TokenTest, ImpersonationIsPerThreadAndRevertible) {
  HANDLE thread_token;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread_token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);

  HANDLE user = CreateTokenForTesting(TokenSpec::StandardUser(), TokenPrimary);
  // The source is a primary token, yet the thread ends up with an impersonation token, as the
  // TokenType query below shows.
  ASSERT_TRUE(ImpersonateLoggedOnUser(user));
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE, TRUE, &thread_token));
  auto info = Info(thread_token, TokenType);
  EXPECT_EQ(*reinterpret_cast<TOKEN_TYPE*>(info.data()), TokenImpersonation);
  // Starts as TRUE so that the FALSE expected below must have been written by the call.
  BOOL member = TRUE;
  ASSERT_TRUE(CheckTokenMembership(nullptr, const_cast<BYTE*>(kAdministratorsSid.data()), &member));
  EXPECT_FALSE(member);
  // A primary token cannot be set on a thread; an impersonation token can.
  EXPECT_FALSE(SetThreadToken(nullptr, user));
  EXPECT_EQ(GetLastError(), ERROR_BAD_TOKEN_TYPE);
  // An explicit token must be an impersonation token; the primary one is refused rather than
  // answered with "not a member".
  EXPECT_FALSE(CheckTokenMembership(user, const_cast<BYTE*>(kAdministratorsSid.data()), &member));
  EXPECT_EQ(GetLastError(), ERROR_NO_IMPERSONATION_TOKEN);
  ASSERT_TRUE(RevertToSelf());
  HANDLE none;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  // The same question as before the revert now falls back to the process token, the elevated
  // administrator's, and the answer flips.
  ASSERT_TRUE(CheckTokenMembership(nullptr, const_cast<BYTE*>(kAdministratorsSid.data()), &member));
  EXPECT_TRUE(member);
  // The handle opened earlier keeps its token alive past RevertToSelf, so it can be put back on
  // the thread.
  ASSERT_TRUE(SetThreadToken(nullptr, thread_token));
  ASSERT_TRUE(CheckTokenMembership(thread_token, const_cast<BYTE*>(kAdministratorsSid.data()), &member));
  EXPECT_FALSE(member);
  // A null token ends the impersonation, as RevertToSelf does.
  ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
  CloseHandle(thread_token);
  CloseHandle(user);
}

TEST_F(TokenTest, DenyOnlyGroupsNeverMakeAMember) {
  // Administrators is still in this token's group list, but marked deny-only, so finding the SID
  // there is not enough for membership.
  SetProcessTokenForTesting(TokenSpec::FilteredAdministrator());
  BOOL member = TRUE;
  ASSERT_TRUE(CheckTokenMembership(nullptr, const_cast<BYTE*>(kAdministratorsSid.data()), &member));
  EXPECT_FALSE(member);
}

TEST_F(TokenTest, AclsAndDescriptorsHaveTheirBinaryLayout) {
  std::vector<BYTE> everyone = MakeSid(1, {0});
  // The granting entry is put first and the denying one second, so the expected bytes prove that
  // the entries are reordered.
  EXPLICIT_ACCESS_W entries[2] = {};
  entries[0].grfAccessPermissions = 0xF003F;
  entries[0].grfAccessMode = SET_ACCESS;
  entries[0].grfInheritance = CONTAINER_INHERIT_ACE;
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  // With TRUSTEE_IS_SID the name field carries a SID pointer, hence the cast to a string type.
  entries[0].Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<BYTE*>(kAdministratorsSid.data()));
  entries[1] = entries[0];
  entries[1].grfAccessPermissions = 0x10000;  // DELETE
  entries[1].grfAccessMode = DENY_ACCESS;
  entries[1].grfInheritance = NO_INHERITANCE;
  entries[1].Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone.data());
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(2, entries, nullptr, &acl), ERROR_SUCCESS);
  // Each ACE is a 4-byte header, a 4-byte mask and the SID: 8 + 12 = 20 for Everyone and 8 + 16 =
  // 24 for Administrators. With the 8-byte ACL header that makes 52.
  const std::vector<BYTE> expected = {
      2, 0, 52, 0, 2, 0, 0, 0,                                // revision 2, size 52, two ACEs
      1, 0, 20, 0, 0x00, 0x00, 0x01, 0x00,                    // deny first: DELETE
      1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,                     // S-1-1-0
      0, 2, 24, 0, 0x3F, 0x00, 0x0F, 0x00,                    // allow, container-inherit, 0xF003F
      1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0  // S-1-5-32-544
  };
  EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(acl), reinterpret_cast<BYTE*>(acl) + expected.size()),
            expected);

  SECURITY_DESCRIPTOR sd;
  EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  EXPECT_EQ(sd.Control, SE_DACL_PRESENT);
  // The descriptor holds the caller's pointer, not a copy, so the ACL may be freed only once the
  // descriptor is done with.
  EXPECT_EQ(sd.Dacl, acl);
  LocalFree(acl);

  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  EXPECT_EQ(SetEntriesInAclW(1, entries, nullptr, &acl), ERROR_CALL_NOT_IMPLEMENTED);
  // Revision 3 makes the SID invalid. The trustee form goes back to TRUSTEE_IS_SID first, or the
  // call would stop at the unsupported name form instead.
  BYTE bad[8] = {3, 0, 0, 0, 0, 0, 0, 5};
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entries[0].Trustee.ptstrName = reinterpret_cast<LPWSTR>(bad);
  EXPECT_EQ(SetEntriesInAclW(1, entries, nullptr, &acl), ERROR_INVALID_SID);
}

}  // namespace
}  // namespace platform
