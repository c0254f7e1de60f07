// The RPC run-time's UUIDs over the shared GUID generator and text codec.
#include "platform/win32/kernel/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/network/rpc.h"

namespace {

// Each field has distinct bytes, so a swapped field or wrong byte order shows up in the text.
const GUID kGuid = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};

// A bytewise comparison suffices because a GUID is 16 bytes without padding.
bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(GuidTest, UuidTextIsLowerCaseAndReadsBackExactly) {
  RPC_CSTR text = nullptr;
  ASSERT_EQ(UuidToStringA(&kGuid, &text), RPC_S_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "6b29fc40-ca47-1067-b31d-00dd010662da");
  UUID back{};
  EXPECT_EQ(UuidFromStringA(text, &back), RPC_S_OK);
  EXPECT_TRUE(Same(back, kGuid));
  // The text was allocated by UuidToStringA and has to go back through the RPC run-time's own free
  // function.
  RpcStringFreeA(&text);

  char upper[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
  EXPECT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(upper), &back), RPC_S_OK);
  EXPECT_TRUE(Same(back, kGuid));
  // A null string is not an error: it yields the nil UUID, replacing the value read before.
  EXPECT_EQ(UuidFromStringA(nullptr, &back), RPC_S_OK);
  EXPECT_TRUE(Same(back, GUID{}));
}

TEST(GuidTest, UuidFromStringRefusesOtherFormsAndLeavesTheUuid) {
  // The foundation's reader looks no further than 36 characters; the RPC
  // run-time wants exactly them.
  for (const char* text : {"6b29fc40-ca47-1067-b31d-00dd010662da0", "6b29fc40-ca47-1067-b31d-00dd010662d",
                           "{6b29fc40-ca47-1067-b31d-00dd010662da}", "6b29fc40-ca47-1067-b31d-00dd0106-2da", ""}) {
    SCOPED_TRACE(text);
    std::string copy = text;
    // Starts from a known value, so that even a partial write by a refused call is noticed.
    UUID uuid = kGuid;
    EXPECT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(copy.data()), &uuid), RPC_S_INVALID_STRING_UUID);
    EXPECT_TRUE(Same(uuid, kGuid));
  }
}

TEST(GuidTest, NewUuidsAreVersionFourWithTheStandardVariant) {
  UUID a, b;
  ASSERT_EQ(UuidCreate(&a), RPC_S_OK);
  ASSERT_EQ(UuidCreate(&b), RPC_S_OK);
  EXPECT_FALSE(Same(a, b));
  for (const UUID& u : {a, b}) {
    // The version is the top four bits of Data3; the variant is the top two bits of Data4[0],
    // binary 10.
    EXPECT_EQ(u.Data3 >> 12, 4);
    EXPECT_EQ(u.Data4[0] >> 6, 2);
  }
  // Only those bits are set: every other bit comes from the bytes.
  std::uint8_t ones[16], zeros[16] = {};
  std::memset(ones, 0xFF, sizeof ones);
  GUID high = platform::RandomGuid(ones), low = platform::RandomGuid(zeros);
  EXPECT_EQ(high.Data1, 0xFFFFFFFFu);
  // From all ones, 0xFFFF keeps its low 12 bits and gets version 4, giving 0x4FFF; likewise 0xFF
  // becomes 0xBF. From zeros just the fixed bits remain.
  EXPECT_EQ(high.Data3, 0x4FFF);
  EXPECT_EQ(high.Data4[0], 0xBF);
  EXPECT_EQ(low.Data3, 0x4000);
  EXPECT_EQ(low.Data4[0], 0x80);
  EXPECT_EQ(low.Data4[7], 0);
}

}  // namespace
