// The 64-bit integer: reading text as _strtoi64 does, its text and binary
// XML, its signature, and copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "xmlrpc/wbxml.h"
#include "xmlrpc/xmlrpc_test_util.h"

namespace {

using xmlrpc_testing::Bytes;

// The ends of the range come from numeric_limits because -9223372036854775808 cannot be written as
// one literal: the minus is applied to a number that is already too large.
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// The rows near the range ends come in pairs, one value that just fits and one just past it, so an
// off-by-one in the overflow test shows. "- 5" and "0x1F" give 0 because reading stops at the
// blank and at the x.
TEST(XmlRpcInteger8Test, TextReadLikeStrtoi64) {
  const std::pair<const char*, std::int64_t> rows[] = {
      {" 42abc", 42},
      {"abc", 0},
      {"", 0},
      {"\t\n\v\f\r -17", -17},
      {"+7", 7},
      {"- 5", 0},
      {"+-5", 0},
      {"0009", 9},
      {"12 34", 12},
      {"9223372036854775807", kMax64},
      {"9223372036854775806", kMax64 - 1},
      {"-9223372036854775807", kMin64 + 1},
      {"9223372036854775808", kMax64},
      {"99999999999999999999999", kMax64},
      {"-9223372036854775808", kMin64},
      {"-9223372036854775809", kMin64},
      {"-99999999999999999999999", kMin64},
      {"0x1F", 0},
  };
  for (const auto& [text, value] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ulxr::Integer8(std::string(text)).getInteger(), value);
  }
}

// In the binary rows, 45 and 53 open the value and its type, 03 starts a string, the digits follow
// as ASCII (2d is the minus sign) and 00 ends the string; 01 01 closes both elements.
TEST(XmlRpcInteger8Test, TextAndBinaryXmlAtTheEndsOfTheRange) {
  struct Row {
    std::int64_t value;
    const char* xml_at_level_2;
    const char* wbxml;
  };
  const Row rows[] = {
      {kMin64, "  <value><ex:i8>-9223372036854775808</ex:i8></value>",
       "45 53 03 2d 39 32 32 33 33 37 32 30 33 36 38 35 34 37 37 35 38 30 38 00 01 01"},
      {0, "  <value><ex:i8>0</ex:i8></value>", "45 53 03 30 00 01 01"},
      {kMax64, "  <value><ex:i8>9223372036854775807</ex:i8></value>",
       "45 53 03 39 32 32 33 33 37 32 30 33 36 38 35 34 37 37 35 38 30 37 00 01 01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const ulxr::Integer8 i(row.value);
    EXPECT_EQ(i.getXml(2), row.xml_at_level_2);
    // The wrapper must pass the indent level on and add nothing of its own.
    EXPECT_EQ(ulxr::Value(i).getXml(2), row.xml_at_level_2);
    EXPECT_EQ(i.getWbXml(), Bytes(row.wbxml));
  }
  // Exactly a minus sign and 19 digits between the tags.
  const std::string xml = ulxr::Integer8(kMin64).getXml(0);
  EXPECT_EQ(xml.substr(0, 14), "<value><ex:i8>");
  // The opening tags take 7 + 7 = 14 characters, the number 20 and the closing tags 8 + 8 = 16.
  EXPECT_EQ(xml.size(), 14 + 20 + 16u);
}

TEST(XmlRpcInteger8Test, SignatureIsThatOfTheThirtyTwoBitInteger) {
  EXPECT_EQ(ulxr::Integer8::getValueName(), "int");
  // Compared with the 32-bit type itself, not just with a literal, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(ulxr::Integer8(1).getSignature(), ulxr::Integer(1).getSignature());
  EXPECT_EQ(ulxr::Integer8(1).getSignature(true), "int");
}

TEST(XmlRpcInteger8Test, CopiesAndSetters) {
  ulxr::Integer8 a(5);
  ulxr::Integer8 b(a);
  b.setInteger(kMin64);
  // Setting b leaves a at 5, so the copy does not share its value.
  EXPECT_EQ(a.getInteger(), 5);
  a = b;
  EXPECT_EQ(a.getInteger(), kMin64);
  EXPECT_EQ(a.getType(), ulxr::RpcExInteger8);
  EXPECT_EQ(ulxr::Integer8().getInteger(), 0);

  // Called on the concrete type but returned as the base type, so the checks below go through the
  // virtual methods.
  const auto clone = b.cloneValue();
  EXPECT_EQ(clone->getTypeName(), "RpcExInteger8");
  EXPECT_EQ(clone->getXml(0), b.getXml(0));

  ulxr::Value v = ulxr::Integer8(1);
  // Writes through the reference and reads back through the wrapper: a conversion that returned a
  // copy would still give 1.
  static_cast<ulxr::Integer8&>(v).setInteger(kMax64);
  EXPECT_EQ(static_cast<const ulxr::Integer8&>(v).getInteger(), kMax64);
}

}  // namespace
