// Tests of security descriptors in both forms and of the access check
// against the calling thread's token.
#include "platform/win32/kernel/security_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/access_rights.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

using Bytes = std::vector<BYTE>;

// Written as a string this is S-1-1-0. A SID takes 8 bytes plus 4 for each sub-authority, so this
// one and the system SID are 12 bytes and the administrators' SID, with two, is 16. The layout and
// damage tests count on these sizes.
const Bytes kEveryone = MakeSid(1, {0});
const Bytes kAdministrators = MakeSid(5, {32, 544});
const Bytes kSystem = MakeSid(5, {18});
// The access table below rests on this mapping: a generic read counts as KEY_READ, and
// MAXIMUM_ALLOWED against a null DACL comes out as KEY_ALL_ACCESS.
constexpr GenericMapping kMapping = {KEY_READ, KEY_WRITE, KEY_READ, KEY_ALL_ACCESS};

// Returns a copy, so the SID stays valid after the temporary TokenSpec it was taken from is gone.
Bytes UserOf(const TokenSpec& spec) { return spec.user; }

class SecurityDescriptorTest : public testing::PlatformTest {
 protected:
  // The token is state that outlives a single test, so it is put back to its default before the
  // test as well as after it. Tests that set no token rely on that default.
  void SetUp() override {
    PlatformTest::SetUp();
    ResetTokensForTesting();
  }
  // Runs even when an assertion has ended the test early, so a token set by one test does not
  // reach the next.
  void TearDown() override {
    ResetTokensForTesting();
    PlatformTest::TearDown();
  }
};

// Compares the block byte by byte, then reads it back through both readers, so that a mistake
// shared by writer and reader cannot hide.
TEST_F(SecurityDescriptorTest, SelfRelativeFormHasWindowsLayoutAndReadsBack) {
  SecurityParts parts;
  parts.owner = kAdministrators;
  parts.group = kSystem;
  parts.dacl_present = true;
  // The one entry is 20 bytes: a 4-byte header, a 4-byte access mask and the 12-byte SID. With the
  // 8-byte ACL header that makes 28.
  parts.dacl = MakeAcl({{ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, KEY_READ, kEveryone}});
  Bytes block = MakeSelfRelative(parts);
  // Header, then DACL (8 + 20), owner (16), group (12).
  ASSERT_EQ(block.size(), 20u + 28u + 16u + 12u);
  // Numbers are little-endian: revision 1, a zero byte, control 0x8004 (self-relative, DACL
  // present), owner at 48, group at 64, no SACL, DACL at 20. The owner offset is 20 + 28 and the
  // group offset 48 + 16.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 20),
            (Bytes{1, 0, 0x04, 0x80, 48, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0}));
  SecurityParts back;
  ASSERT_TRUE(ReadSelfRelative(block, &back));
  EXPECT_EQ(back.owner, kAdministrators);
  EXPECT_EQ(back.group, kSystem);
  EXPECT_TRUE(back.dacl_present);
  EXPECT_EQ(back.dacl, parts.dacl);
  // This reader gets a bare pointer without a size. It is given the self-relative form here and
  // the absolute form below.
  ASSERT_TRUE(ReadSecurityDescriptor(block.data(), &back));
  EXPECT_EQ(back.dacl, parts.dacl);

  // The absolute form, with pointers, reads to the same parts.
  SECURITY_DESCRIPTOR absolute;
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  // The absolute form stores pointers, not copies, so these two buffers must live and stay unmoved
  // for as long as the descriptor is read.
  Bytes owner = kAdministrators;
  Bytes dacl = parts.dacl;
  absolute.Owner = owner.data();
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(dacl.data()), FALSE));
  ASSERT_TRUE(ReadSecurityDescriptor(&absolute, &back));
  EXPECT_EQ(back.owner, kAdministrators);
  // The same variable held a group from the reads above, so an empty group also shows that a read
  // replaces what was there before.
  EXPECT_TRUE(back.group.empty());
  EXPECT_EQ(back.dacl, parts.dacl);

  // A present null DACL stays distinct from an absent one.
  SecurityParts null_dacl;
  // Present with no ACL bytes means a null DACL, which grants everything. An empty DACL is
  // something else: an ACL header without entries, which grants nothing.
  null_dacl.dacl_present = true;
  ASSERT_TRUE(ReadSelfRelative(MakeSelfRelative(null_dacl), &back));
  EXPECT_TRUE(back.dacl_present);
  EXPECT_TRUE(back.dacl.empty());
  ASSERT_TRUE(ReadSelfRelative(MakeSelfRelative(SecurityParts{}), &back));
  EXPECT_FALSE(back.dacl_present);
}

// Each case spoils one byte of a valid 64-byte block, so a refusal can be traced to a single rule
// of the reader.
TEST_F(SecurityDescriptorTest, DamagedStoredDescriptorsAreRefused) {
  SecurityParts parts;
  parts.owner = kAdministrators;
  parts.dacl_present = true;
  parts.dacl = MakeAcl({{ACCESS_DENIED_ACE_TYPE, 0, DELETE, kEveryone}});
  const Bytes good = MakeSelfRelative(parts);  // DACL at 20 (size 28), owner at 48
  struct Case {
    const char* what;
    std::size_t at;
    BYTE value;
  };
  // Offsets follow from the layout: the ACL starts at 20 with its size at 22, its entry at 28 with
  // its size at 30, and the entry's SID at 36 with its sub-authority count at 37. The values just
  // break a bound: an entry of 40 bytes does not fit an ACL of 28, and a SID with 5
  // sub-authorities needs 28 bytes where the entry has 12 left. A SID may have at most 15.
  const Case cases[] = {
      {"descriptor revision", 0, 2},
      {"not marked self-relative", 3, 0x00},
      {"owner offset past the end", 4, 200},
      {"owner with 16 sub-authorities", 48 + 1, 16},
      {"ACL revision", 20, 9},
      {"ACL larger than the block", 20 + 2, 250},
      {"entry larger than its ACL", 20 + 8 + 2, 40},
      {"entry SID running past the entry", 20 + 8 + 8 + 1, 5},
  };
  SecurityParts out;
  // Without this check the refusals below would prove nothing, since a block that never parsed
  // would pass them too.
  ASSERT_TRUE(ReadSelfRelative(good, &out));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(ReadSelfRelative(bad, &out));
  }
  // One byte short of the 20-byte header.
  EXPECT_FALSE(ReadSelfRelative(Bytes(good.begin(), good.begin() + 19), &out));
}

// Runs one table of descriptors and tokens through CheckAccess. The rows differ in as little as
// possible, so that each pins down one rule.
TEST_F(SecurityDescriptorTest, AccessCheckFollowsTheEntriesInOrder) {
  // Rows that name this user in an entry must run under the elevated administrator's token, or the
  // entry would not match the caller.
  const Bytes user = UserOf(TokenSpec::ElevatedAdministrator());
  // Builds a descriptor owned by the system account, so that the rights an owner has by itself do
  // not colour the result. The row about owners replaces the owner afterwards.
  auto dacl = [](std::vector<AceSpec> entries) {
    SecurityParts p;
    p.owner = kSystem;
    p.dacl_present = true;
    p.dacl = MakeAcl(entries);
    return p;
  };
  SecurityParts null_dacl;
  null_dacl.owner = kSystem;
  null_dacl.dacl_present = true;
  SecurityParts owned_empty = dacl({});
  owned_empty.owner = user;
  struct Case {
    const char* what;
    TokenSpec token;
    SecurityParts descriptor;
    DWORD desired;
    DWORD error;
    DWORD granted;
  };
  // Entries are taken in order, and a right once settled is not reopened: after an allow of
  // KEY_READ, a later deny of KEY_ALL_ACCESS no longer matters to a request for KEY_READ. Allowed
  // rights add up until the whole request is covered. A deny-only group, as in the filtered token,
  // matches deny entries but not allow entries.
  const Case cases[] = {
      {"null DACL grants everything", TokenSpec::StandardUser(), null_dacl, MAXIMUM_ALLOWED, 0, KEY_ALL_ACCESS},
      {"empty DACL grants nothing", TokenSpec::ElevatedAdministrator(), dacl({}), KEY_READ, ERROR_ACCESS_DENIED, 0},
      {"the owner may read and change the DACL", TokenSpec::ElevatedAdministrator(), owned_empty,
       READ_CONTROL | WRITE_DAC, 0, READ_CONTROL | WRITE_DAC},
      {"the owner gets nothing more", TokenSpec::ElevatedAdministrator(), owned_empty, DELETE, ERROR_ACCESS_DENIED,
       0},
      {"a deny before an allow wins", TokenSpec::ElevatedAdministrator(),
       dacl({{ACCESS_DENIED_ACE_TYPE, 0, DELETE, user}, {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, kEveryone}}),
       DELETE, ERROR_ACCESS_DENIED, 0},
      {"an allow before a deny wins", TokenSpec::ElevatedAdministrator(),
       dacl({{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, kEveryone}, {ACCESS_DENIED_ACE_TYPE, 0, KEY_ALL_ACCESS, user}}),
       KEY_READ, 0, KEY_READ},
      {"rights add up over entries", TokenSpec::ElevatedAdministrator(),
       dacl({{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_QUERY_VALUE, kEveryone},
             {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_SET_VALUE, kAdministrators}}),
       KEY_QUERY_VALUE | KEY_SET_VALUE, 0, KEY_QUERY_VALUE | KEY_SET_VALUE},
      {"generic rights in entries are mapped", TokenSpec::StandardUser(),
       dacl({{ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, kEveryone}}), KEY_READ, 0, KEY_READ},
      {"generic rights asked for are mapped", TokenSpec::StandardUser(),
       dacl({{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, kEveryone}}), GENERIC_READ, 0, KEY_READ},
      {"maximum allowed gives what the entries allow", TokenSpec::StandardUser(),
       dacl({{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, kEveryone}}), MAXIMUM_ALLOWED, 0, KEY_READ},
      {"maximum allowed of nothing is refused", TokenSpec::StandardUser(), dacl({}), MAXIMUM_ALLOWED,
       ERROR_ACCESS_DENIED, 0},
      {"inherit-only entries do not apply", TokenSpec::StandardUser(),
       dacl({{ACCESS_ALLOWED_ACE_TYPE, INHERIT_ONLY_ACE | CONTAINER_INHERIT_ACE, KEY_READ, kEveryone}}), KEY_READ,
       ERROR_ACCESS_DENIED, 0},
      {"a deny-only group is not allowed", TokenSpec::FilteredAdministrator(),
       dacl({{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, kAdministrators}}), KEY_READ, ERROR_ACCESS_DENIED, 0},
      {"a deny-only group is denied", TokenSpec::FilteredAdministrator(),
       dacl({{ACCESS_DENIED_ACE_TYPE, 0, KEY_SET_VALUE, kAdministrators},
             {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, kEveryone}}),
       KEY_SET_VALUE, ERROR_ACCESS_DENIED, 0},
      {"a disabled take-ownership privilege grants nothing", TokenSpec::ElevatedAdministrator(), dacl({}),
       WRITE_OWNER, ERROR_ACCESS_DENIED, 0},
      {"the SACL needs the security privilege", TokenSpec::ElevatedAdministrator(), null_dacl,
       ACCESS_SYSTEM_SECURITY, ERROR_PRIVILEGE_NOT_HELD, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetProcessTokenForTesting(c.token);
    // A value that no row expects, so a check that succeeds without writing the granted rights is
    // noticed.
    DWORD granted = 0xDEAD;
    EXPECT_EQ(CheckAccess(c.descriptor, c.desired, kMapping, &granted), c.error);
    if (c.error == 0) {
      EXPECT_EQ(granted, c.granted);
    }
  }
}

TEST_F(SecurityDescriptorTest, PrivilegesGrantOwnershipAndAnyOwner) {
  TokenSpec admin = TokenSpec::ElevatedAdministrator();
  SecurityParts denied_all;
  denied_all.owner = kSystem;
  denied_all.dacl_present = true;
  // KEY_ALL_ACCESS contains WRITE_OWNER and WRITE_DAC, so this entry denies both rights asked for
  // below.
  denied_all.dacl = MakeAcl({{ACCESS_DENIED_ACE_TYPE, 0, KEY_ALL_ACCESS, admin.user}});
  // These four checks run under the token that SetUp leaves, before the changed one is installed.
  EXPECT_TRUE(CurrentTokenMayOwn(admin.user));
  EXPECT_TRUE(CurrentTokenMayOwn(kAdministrators));  // the elevated token's default owner group
  EXPECT_FALSE(CurrentTokenMayOwn(kSystem));
  EXPECT_FALSE(CurrentTokenMayOwn(kEveryone));  // a group, but not one marked as owner

  // Changes the local copy of the token only. It takes effect when it is installed as the process
  // token below.
  for (auto& p : admin.privileges) {
    if (p.name == u"SeTakeOwnershipPrivilege" || p.name == u"SeRestorePrivilege") p.attributes = SE_PRIVILEGE_ENABLED;
  }
  SetProcessTokenForTesting(admin);
  DWORD granted = 0;
  // The privilege passes even an entry that denies the user.
  EXPECT_EQ(CheckAccess(denied_all, WRITE_OWNER, kMapping, &granted), 0u);
  EXPECT_EQ(granted, WRITE_OWNER);
  // The take-ownership privilege covers WRITE_OWNER alone. WRITE_DAC still meets the deny entry,
  // and a request is granted whole or not at all.
  EXPECT_EQ(CheckAccess(denied_all, WRITE_OWNER | WRITE_DAC, kMapping, &granted), ERROR_ACCESS_DENIED);
  // The same SID was refused above; the difference is the privileges enabled since.
  EXPECT_TRUE(CurrentTokenMayOwn(kSystem));
}

}  // namespace
}  // namespace platform
