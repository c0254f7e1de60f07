// Tests of the token, privilege and security-descriptor helpers.
#include "foundation/token_security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"

namespace {

// Checks the token and descriptor helpers against simulated tokens, Windows version records and
// injected faults. The tests replace process-wide state, namely the process token, the version
// record and the visible exports, so the fixture resets tokens and system information on both
// sides of each test. Expected SIDs and ACLs are spelled out as raw bytes, which ties the results
// to the Windows layouts and not to another helper's output. Faults and hidden exports are scoped
// objects that last until the end of their block.
class TokenSecurityTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::ResetTokensForTesting();
    platform::ResetSystemInfoForTesting();
  }
  // Some tests end with their replacements still in place: the privilege test leaves a standard
  // user as the process token, and the descriptor error test leaves Windows 98 as the version. The
  // resets run before the base class tears down.
  void TearDown() override {
    platform::ResetTokensForTesting();
    platform::ResetSystemInfoForTesting();
    platform::RestoreExportsForTesting();
    PlatformTest::TearDown();
  }
};

// Copies the whole SID, 8 bytes plus 4 for each sub-authority, so that two SIDs can be compared by
// value after one is freed. The SID must be valid, because its own count byte decides how much is
// read.
std::vector<BYTE> Bytes(PSID sid) {
  auto* b = static_cast<BYTE*>(sid);
  return std::vector<BYTE>(b, b + GetLengthSid(sid));
}

// A SID holds the revision, the sub-authority count, six authority bytes with the highest first,
// then 32-bit sub-authorities with the lowest byte first. So 0x20, 0x02, 0, 0 reads as 0x220,
// which is 544. The last two cases lie on either side of the authority rule: 0x123400000001 needs
// more than 32 bits and is written in hexadecimal, while 0x87654321 still fits and becomes
// 2271560481.
TEST_F(TokenSecurityTest, SidTextsBothWays) {
  struct Case {
    std::vector<BYTE> sid;  // worked out by hand from the SID layout
    std::u16string text;
  } cases[] = {
      {{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}, u"S-1-5-32-544"},
      {{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, u"S-1-1-0"},
      {{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, u"S-1-5-18"},
      {{1, 0, 0, 0, 0, 0, 0, 16}, u"S-1-16"},
      {{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0, 0xE9, 0x03, 0, 0},
       u"S-1-5-21-4294967295-1-2-1001"},
      {{1, 1, 0x12, 0x34, 0, 0, 0, 1, 7, 0, 0, 0}, u"S-1-0x123400000001-7"},
      {{1, 1, 0, 0, 0x87, 0x65, 0x43, 0x21, 7, 0, 0, 0}, u"S-1-2271560481-7"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    char16_t buffer[96];
    ASSERT_TRUE(Common::SidToText(buffer, 96, c.sid.data()));
    EXPECT_EQ(std::u16string(buffer), c.text);
    EXPECT_FALSE(Common::SidToText(buffer, c.text.size(), c.sid.data()));  // no room for the terminator
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    PSID back = Common::SidFromText(c.text.c_str());
    ASSERT_NE(back, nullptr);
    // Comparing bytes and not text shows that parsing restores the count and the byte order as
    // well.
    EXPECT_EQ(Bytes(back), c.sid);
    FreeSid(back);
  }
  char16_t buffer[8];
  EXPECT_FALSE(Common::SidToText(buffer, 8, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(Common::SidToText(nullptr, 8, cases[0].sid.data()));
}

TEST_F(TokenSecurityTest, SidFromTextRefusesMalformedTexts) {
  const char16_t* bad[] = {
      u"S-2-5-32-544",                  // revision 2
      u"S-1",                           // no authority
      u"s-1-5",                         // the pattern's capital S
      u"S-1-5-32-544x",                 // trailing characters
      u"S-1-5--544", u"S-1-5-", u"", u"X-1-5",
      u"S-1-5-1-2-3-4-5-6-7-8-9",       // nine sub-authorities
      u"S-1-5-4294967296",              // does not fit 32 bits
      u"S-1-281474976710656-1",         // authority beyond 48 bits
      u"S-1-5-99999999999999999999999",  // beyond 64 bits
      u"S-1--5",
  };
  for (const char16_t* text : bad) {
    SCOPED_TRACE(platform::ToUtf8(text));
    // Clears the error left by the previous text, which would otherwise satisfy the check below
    // even if this call set none.
    SetLastError(0);
    EXPECT_EQ(Common::SidFromText(text), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(Common::SidFromText(nullptr), nullptr);
  // Eight sub-authorities is the most a text may carry, one fewer than the refused case above. The
  // last is written in hexadecimal to cover the C notation, and index 7 reads it back as 8.
  PSID eight = Common::SidFromText(u"S-1-5-1-2-3-4-5-6-7-0x8");
  ASSERT_NE(eight, nullptr);
  EXPECT_EQ(*GetSidSubAuthority(eight, 7), 8u);
  FreeSid(eight);
}

TEST_F(TokenSecurityTest, CurrentTokenFollowsImpersonation) {
  char16_t own[96], other[96];
  ASSERT_TRUE(Common::GetCurrentUserSidText(own, 96, nullptr));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::u16string(own).rfind(u"S-1-5-21-", 0), 0u);
  HANDLE user = platform::CreateTokenForTesting(platform::TokenSpec::StandardUser(), TokenPrimary);
  ASSERT_TRUE(ImpersonateLoggedOnUser(user));
  // A null token must now mean the thread's impersonation token, so the text has to differ from
  // the process user's.
  ASSERT_TRUE(Common::GetCurrentUserSidText(other, 96, nullptr));
  EXPECT_NE(std::u16string(own), std::u16string(other));
  EXPECT_FALSE(Common::IsAdministrator(0));
  // Ends the impersonation first, so that the next call depends on the handle it is given and not
  // on the thread's token.
  RevertToSelf();
  ASSERT_TRUE(Common::GetCurrentUserSidText(other, 96, user));
  CloseHandle(user);

  {
    // Only ERROR_NO_TOKEN may lead on to the process token. With any other failure, falling back
    // would answer for the wrong user while the thread is impersonating.
    platform::ScopedFault fault("OpenThreadToken", ERROR_ACCESS_DENIED);
    EXPECT_EQ(Common::OpenCurrentToken(TOKEN_QUERY, true), INVALID_HANDLE_VALUE);
  }
  {
    // Lets the first query through and fails the second, so the error must come from the later
    // step and no block may be returned.
    platform::ScopedFault fault("GetTokenInformation", ERROR_ACCESS_DENIED, {.nth = 2});
    SetLastError(0);
    EXPECT_EQ(Common::GetTokenInformationAlloc(TokenGroups, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

TEST_F(TokenSecurityTest, PrivilegesHeldOrNot) {
  bool queried = false;
  EXPECT_TRUE(Common::GetPrivilegeState("SeDebugPrivilege", nullptr, &queried));  // held but disabled
  EXPECT_TRUE(queried);
  EXPECT_FALSE(Common::GetPrivilegeState("SeTcbPrivilege", nullptr, &queried));
  EXPECT_TRUE(queried);
  // The flag was true from the call before, so this also shows that a failed query writes false to
  // it.
  EXPECT_FALSE(Common::GetPrivilegeState("SeBogusPrivilege", nullptr, &queried));
  EXPECT_FALSE(queried);

  EXPECT_FALSE(Common::IsPrivilegeEnabled("SeDebugPrivilege", nullptr));
  EXPECT_TRUE(Common::EnablePrivilege("SeDebugPrivilege", nullptr, true));
  EXPECT_TRUE(platform::CurrentTokenHasPrivilegeEnabled(u"SeDebugPrivilege"));
  EXPECT_TRUE(Common::IsPrivilegeEnabled("SeDebugPrivilege", nullptr));
  EXPECT_TRUE(Common::EnablePrivilege("SeDebugPrivilege", nullptr, false));
  EXPECT_FALSE(platform::CurrentTokenHasPrivilegeEnabled(u"SeDebugPrivilege"));
  EXPECT_FALSE(Common::IsPrivilegeEnabled("SeDebugPrivilege", nullptr));
  EXPECT_FALSE(Common::IsPrivilegeEnabled("SeTcbPrivilege", nullptr));

  // This token lacks the privilege. Windows reports that through the last error even though
  // AdjustTokenPrivileges itself succeeds, so the helper has to check both. An unknown name fails
  // earlier, at the lookup, and gives a different error.
  platform::SetProcessTokenForTesting(platform::TokenSpec::StandardUser());
  EXPECT_FALSE(Common::EnablePrivilege("SeDebugPrivilege", nullptr, true));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(Common::EnablePrivilege("SeNoSuchPrivilege", nullptr, true));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
}

// The filtered administrator carries the Administrators group as deny-only, so it must fail in
// every mode listed, even mode 2, which accepts groups that are not enabled.
TEST_F(TokenSecurityTest, AdministratorTestByMode) {
  struct Case {
    platform::TokenSpec token;
    bool windows98;
    int mode;
    bool expected;
  } cases[] = {
      {platform::TokenSpec::ElevatedAdministrator(), false, 0, true},
      {platform::TokenSpec::ElevatedAdministrator(), false, 1, true},
      {platform::TokenSpec::FilteredAdministrator(), false, 0, false},
      {platform::TokenSpec::FilteredAdministrator(), false, 1, false},  // deny-only does not count
      {platform::TokenSpec::FilteredAdministrator(), false, 2, false},
      {platform::TokenSpec::StandardUser(), false, 0, false},
      {platform::TokenSpec::StandardUser(), true, 0, true},  // Windows 9x has no accounts
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    platform::SetProcessTokenForTesting(cases[i].token);
    platform::SetVersionRecordForTesting(cases[i].windows98 ? platform::VersionRecord::Windows98()
                                                            : platform::VersionRecord::Windows7Sp1());
    EXPECT_EQ(Common::IsAdministrator(cases[i].mode), cases[i].expected);
  }
  // The loop ends on Windows 98, where the answer is always true. Without this reset the missing
  // export below would not be noticed.
  platform::ResetSystemInfoForTesting();
  platform::ResetTokensForTesting();
  platform::ScopedHiddenExport gone("advapi32", "CheckTokenMembership");
  EXPECT_FALSE(Common::IsAdministrator(0));
}

TEST_F(TokenSecurityTest, Wow64QueriesAndScope) {
  EXPECT_TRUE(Common::IsWow64Process());
  {
    Common::Wow64FsRedirectionScope scope;
    EXPECT_TRUE(scope.disabled());
    EXPECT_TRUE(platform::Wow64FsRedirectionDisabled());
  }
  // The scope's destructor has run at the brace above and must have switched redirection back on.
  EXPECT_FALSE(platform::Wow64FsRedirectionDisabled());
  // Starts from a complete record and changes only what makes it a 32-bit Windows of major version
  // 5.
  platform::VersionRecord xp32 = platform::VersionRecord::Windows7Sp1();
  xp32.major = 5;
  xp32.native_64bit = false;
  platform::SetVersionRecordForTesting(xp32);
  EXPECT_FALSE(Common::IsWow64Process());
  Common::Wow64FsRedirectionScope scope;  // 32-bit Windows: does nothing
  EXPECT_FALSE(scope.disabled());
  EXPECT_FALSE(platform::Wow64FsRedirectionDisabled());
  platform::ScopedHiddenExport gone("kernel32", "IsWow64Process");
  EXPECT_FALSE(Common::IsWow64Process());
}

TEST_F(TokenSecurityTest, DescriptorForTheCurrentUser) {
  Common::SecurityDescriptorHolder holder;
  // The lower-case name checks that the user keyword is matched in any case.
  const Common::SecurityEntry entries[] = {{u"!curuser", 0xF003F, 2}, {nullptr, 0, 0}};
  ASSERT_EQ(Common::BuildSecurityDescriptor(holder, entries), 0u);
  ASSERT_NE(holder.attributes.lpSecurityDescriptor, nullptr);
  EXPECT_EQ(holder.attributes.nLength, sizeof(SECURITY_ATTRIBUTES));
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(holder.attributes.lpSecurityDescriptor);
  EXPECT_EQ(sd->Revision, 1);
  // Tests for equality, so any further control flag, such as the self-relative one, fails too.
  EXPECT_EQ(sd->Control, SE_DACL_PRESENT);
  // The descriptor points at the holder's own ACL and not at a copy, so the holder must outlive
  // its use.
  ASSERT_EQ(sd->Dacl, holder.dacl);

  auto block = Common::GetTokenInformationAlloc(TokenUser, nullptr);
  // The SID pointer leads into the block, which must stay alive until the bytes are copied.
  auto user = Bytes(reinterpret_cast<TOKEN_USER*>(block.get())->User.Sid);
  const BYTE* acl = reinterpret_cast<const BYTE*>(holder.dacl);
  // The ACL header takes 8 bytes, and the entry's header and mask take 8 more before the SID. A
  // 28-byte user SID gives an ACL of 44 bytes and an entry of 36. Both sizes are 16-bit fields
  // with the low byte first; the high byte can stay 0 because a SID is at most 68 bytes long.
  std::vector<BYTE> expected = {2, 0, static_cast<BYTE>(8 + 8 + user.size()), 0, 1, 0, 0, 0,  // one ACE
                                0, 2, static_cast<BYTE>(8 + user.size()), 0,                // allow, container-inherit
                                0x3F, 0x00, 0x0F, 0x00};                                      // 0xF003F
  expected.insert(expected.end(), user.begin(), user.end());
  EXPECT_EQ(std::vector<BYTE>(acl, acl + expected.size()), expected);
}

TEST_F(TokenSecurityTest, DescriptorErrors) {
  Common::SecurityDescriptorHolder holder;
  // The first entry is readable and the second is not, so a failure partway through must leave
  // neither a descriptor nor an ACL.
  const Common::SecurityEntry unreadable[] = {{u"S-1-5-18", 0x1F01FF, 3}, {u"S-1-x", 1, 0}, {nullptr, 0, 0}};
  EXPECT_EQ(Common::BuildSecurityDescriptor(holder, unreadable), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(holder.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(holder.attributes.lpSecurityDescriptor, nullptr);
  EXPECT_EQ(holder.dacl, nullptr);

  const Common::SecurityEntry none[] = {{nullptr, 0, 0}};
  // Reuses the holder that has just failed: a new build must clear the old error.
  EXPECT_EQ(Common::BuildSecurityDescriptor(holder, none), 0u);
  EXPECT_EQ(holder.attributes.lpSecurityDescriptor, nullptr);

  const Common::SecurityEntry system[] = {{u"S-1-5-18", 0x1F01FF, 3}, {nullptr, 0, 0}};
  {
    platform::ScopedFault fault("SetEntriesInAclW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Common::BuildSecurityDescriptor(holder, system), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(holder.attributes.lpSecurityDescriptor, nullptr);
  }
  {
    platform::ScopedFault fault("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY, {.nth = 2});  // the descriptor
    EXPECT_EQ(Common::BuildSecurityDescriptor(holder, system), ERROR_NOT_ENOUGH_MEMORY);
    // A failure at the descriptor must not leave an ACL behind in the holder.
    EXPECT_EQ(holder.dacl, nullptr);
  }
  platform::SetVersionRecordForTesting(platform::VersionRecord::Windows98());
  // The list is valid, yet the result is success with a null descriptor, so callers get default
  // security.
  EXPECT_EQ(Common::BuildSecurityDescriptor(holder, system), 0u);
  EXPECT_EQ(holder.attributes.lpSecurityDescriptor, nullptr);
}

}  // namespace
