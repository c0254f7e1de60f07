// Tests of the user names of the calling thread's token.
#include "platform/win32/security/user_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

class UserNameTest : public testing::PlatformTest {
 protected:
  // The tests swap the token of the whole process, so it is put back here before the next test
  // runs.
  void TearDown() override {
    ResetTokensForTesting();
    PlatformTest::TearDown();
  }
};

TEST_F(UserNameTest, NamesFollowTheEffectiveToken) {
  struct Case {
    const char* name;
    TokenSpec token;
    const char16_t* user;
    const char16_t* sam;
  } cases[] = {
      {"administrator", TokenSpec::ElevatedAdministrator(), u"Operator", u"WORKSTATION\\Operator"},
      {"standard user", TokenSpec::StandardUser(), u"Clerk", u"WORKSTATION\\Clerk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew in each round, as both name calls look the token up when they are called.
    SetProcessTokenForTesting(c.token);
    WCHAR buffer[64];
    DWORD size = 64;
    ASSERT_TRUE(GetUserNameW(buffer, &size));
    EXPECT_EQ(std::u16string(c.user), std::u16string(buffer));
    // GetUserNameW counts the terminator, 9 for "Operator" and 6 for "Clerk"; GetUserNameExW below
    // leaves it out, giving 20 and 17.
    EXPECT_EQ(std::char_traits<char16_t>::length(c.user) + 1, size);
    ULONG ex_size = 64;
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, buffer, &ex_size));
    EXPECT_EQ(std::u16string(c.sam), std::u16string(buffer));
    EXPECT_EQ(std::char_traits<char16_t>::length(c.sam), ex_size);
  }
}

// No token is set at first, so the sizes expected here depend on the default token's user being
// "Operator".
TEST_F(UserNameTest, ShortBuffersAndUnknownUsersFailAsOnWindows) {
  WCHAR buffer[4];
  DWORD size = 4;
  EXPECT_FALSE(GetUserNameW(buffer, &size));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(9u, size);
  ULONG ex_size = 4;
  EXPECT_FALSE(GetUserNameExW(NameSamCompatible, buffer, &ex_size));
  EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
  // 11 for the machine, 1 for the backslash, 8 for the user and 1 for the terminator.
  EXPECT_EQ(21u, ex_size);
  ex_size = 4;
  // The buffer is too short as well, so this shows that the format is judged first.
  EXPECT_FALSE(GetUserNameExW(NameUserPrincipal, buffer, &ex_size));
  EXPECT_EQ(ERROR_NONE_MAPPED, GetLastError());

  TokenSpec stranger = TokenSpec::StandardUser();
  // Only the SID is changed, to one that matches neither default user; the rest stays a standard
  // user's token.
  stranger.user = MakeSid(5, {21, 1, 2, 3, 4242});
  SetProcessTokenForTesting(stranger);
  // Still too short for any known name, yet the missing name must be reported and not the buffer.
  size = 4;
  EXPECT_FALSE(GetUserNameW(buffer, &size));
  EXPECT_EQ(ERROR_NONE_MAPPED, GetLastError());
}

// The machine's name matches the one the users' names carry; its count
// leaves out the terminator on success and includes it when asked for room.
TEST_F(UserNameTest, TheMachineIsNamedAsItsUsersSayAndShortBuffersGetTheSizeNeeded) {
  WCHAR wide[16];
  char narrow[16];
  // 12 is the smallest size that works, 11 letters and the terminator; 16 shows that the result
  // does not depend on spare room.
  for (DWORD room : {12u, 16u}) {
    DWORD size = room;
    ASSERT_TRUE(GetComputerNameW(wide, &size));
    // Built from the returned size, so a count that included the terminator would make the strings
    // differ.
    EXPECT_EQ(std::u16string(wide, size), u"WORKSTATION");
    size = room;
    ASSERT_TRUE(GetComputerNameA(narrow, &size));
    EXPECT_EQ(std::string(narrow, size), "WORKSTATION");
  }
  // Room for the letters but not for the terminator, one below the smallest size that works.
  DWORD size = 11;
  EXPECT_FALSE(GetComputerNameW(wide, &size));
  EXPECT_EQ(ERROR_BUFFER_OVERFLOW, GetLastError());
  EXPECT_EQ(12u, size);
  size = 11;
  EXPECT_FALSE(GetComputerNameA(narrow, &size));
  EXPECT_EQ(12u, size);
}

TEST_F(UserNameTest, ANewMachineNameWaitsForTheNextStartAndMustBeANetbiosName) {
  ASSERT_TRUE(SetComputerNameW(u"BACKUP-01"));
  // Replaces the name recorded just before, so the value read back below must be this one,
  // converted from its ANSI form.
  ASSERT_TRUE(SetComputerNameA("VAULT_{2}"));
  WCHAR pending[32] = {};
  DWORD bytes = sizeof pending;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0,
                          KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"ComputerName", nullptr, nullptr, reinterpret_cast<BYTE*>(pending), &bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(pending), u"VAULT_{2}");
  WCHAR running[16];
  DWORD size = 16;
  ASSERT_TRUE(GetComputerNameW(running, &size));
  // The running machine keeps its name although another is now recorded in the registry.
  EXPECT_EQ(std::u16string(running, size), u"WORKSTATION");

  // An empty name, 16 characters where 15 are allowed, then characters outside the permitted set;
  // "ü" is a letter but not an ASCII one.
  for (const char16_t* bad : {u"", u"SIXTEEN-CHARS-XX", u"two words", u"a/b", u"a\\b", u"a:b", u"a*b", u"Zürich"}) {
    SCOPED_TRACE(ToUtf8(bad));
    EXPECT_FALSE(SetComputerNameW(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Exactly 15 characters, the longest name accepted.
  EXPECT_TRUE(SetComputerNameW(u"FIFTEEN-CHARS-X"));
  EXPECT_FALSE(SetComputerNameW(nullptr));
}

}  // namespace
}  // namespace platform
