// GUID tests, packed forms, new identifiers and short names.
#include "msi/core/msi_guid.h"

#include <gtest/gtest.h>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/network/rpc.h"

namespace {

// Checks the GUID and short-name helpers with fixed tables of inputs and results, and newly made
// GUIDs by their form, since their values differ on each run. Failure is forced through a fault on
// UuidCreate, which both ways of making a new key depend on.
class MsiGuidTest : public platform::testing::PlatformTest {};

// An empty text passes, so the callers check the length as well.
bool UpperHex(const std::u16string& text) {
  for (char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  }
  return true;
}

TEST_F(MsiGuidTest, RecognisesGuidsWithOrWithoutBraces) {
  struct Case {
    const char16_t* text;
    bool guid;
  };
  const Case cases[] = {
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", true},
      {u"6B29FC40-CA47-1067-B31D-00DD010662DA", true},
      {u"{6b29fc40-ca47-1067-b31d-00dd010662da}", true},
      {u"6b29fc40-ca47-1067-b31d-00dd010662da", true},
      {u"{6B29FC40-CA47-1067-B31D-00DD010662D}", false},  // 35 digits
      {u"6B29FC40CA471067B31D00DD010662DA", false},
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DG}", false},
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DA}x", false},
      {u"{6B29FC40-CA47-1067-B31D-00DD01066\u00e9DA}", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    // Narrowing each character is good enough here, as the text only labels a failure message.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    EXPECT_EQ(Msi::IsGuid(c.text), c.guid);
  }
  EXPECT_EQ(Msi::StripGuidBraces(u"{AB}{C}"), u"ab{c}");  // only the first of each
}

TEST_F(MsiGuidTest, PackedForm) {
  EXPECT_EQ(Msi::HexDigits(0x12345678, 4), u"87654321");
  // Two digits are asked for, so the upper byte 0xAB is dropped and 0xCD comes out reversed.
  EXPECT_EQ(Msi::HexDigits(0xABCD, 1), u"dc");
  GUID guid{0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};
  // The first three fields are reversed whole, so 0x9ABC gives CBA9, while the last eight bytes
  // are reversed one at a time, so 0x12, 0x34 gives 2143.
  EXPECT_EQ(Msi::PackedGuid(guid), u"87654321CBA90FED21436587A9CBED0F");
}

TEST_F(MsiGuidTest, NewGuidsAndIdentifiers) {
  std::u16string text;
  ASSERT_TRUE(Msi::CreateGuid(text, false));
  ASSERT_EQ(text.size(), 36u);
  EXPECT_TRUE(Msi::IsGuid(text));
  // Stripping also lower-cases, so equality shows that the text had neither braces nor capitals.
  EXPECT_EQ(text, Msi::StripGuidBraces(text));  // lower case, no braces

  std::u16string packed;
  ASSERT_TRUE(Msi::CreateGuid(packed, true));
  EXPECT_EQ(packed.size(), 32u);
  EXPECT_TRUE(UpperHex(packed));

  std::u16string id, other;
  ASSERT_TRUE(Msi::CreateIdentifier(id));
  ASSERT_TRUE(Msi::CreateIdentifier(other));
  ASSERT_EQ(id.size(), 33u);
  EXPECT_EQ(id[0], u'_');
  EXPECT_TRUE(UpperHex(id.substr(1)));
  EXPECT_NE(id, other);

  // The fault has to persist because two separate calls below must both fail.
  platform::ScopedFault fail("UuidCreate", RPC_S_UUID_NO_ADDRESS, {.persistent = true});
  std::u16string untouched = u"before";
  EXPECT_FALSE(Msi::CreateGuid(untouched, true));
  EXPECT_FALSE(Msi::CreateIdentifier(untouched));
  // Checked after both failures, so neither function may write its output early.
  EXPECT_EQ(untouched, u"before");
}

// Covers both reasons for "~1", a base over eight characters and an extension over three, and the
// exact limits where none is added, as in 12345678.abc. Replacing characters does not count as
// shortening: "a+b;c=d.t[1" has a base of seven and an extension of three, so it becomes
// A_B_C_D.T_1.
TEST_F(MsiGuidTest, ShortNames) {
  struct Case {
    const char16_t* name;
    const char16_t* short_name;
  };
  const Case cases[] = {
      {u"My Document.txt", u"MY_DOC~1.TXT"}, {u"readme.txt", u"README.TXT"}, {u"page.html", u"PAGE~1.HTM"},
      {u"a.b.c", u"A_B.C"},                  {u"abc.html", u"ABC~1.HTM"},    {u"Long\tName", u"LONG_N~1"},
      {u"setup", u"SETUP"},                  {u"12345678.abc", u"12345678.ABC"}, {u"a+b;c=d.t[1", u"A_B_C_D.T_1"},
      {u"caf\u00e9.txt", u"CAF_.TXT"},        {u"name.", u"NAME"},            {u"123456789", u"123456~1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(Msi::ShortFileName(c.name), c.short_name);
  }
}

}  // namespace
