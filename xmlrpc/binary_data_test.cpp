// Raw binary data: its binary XML with every byte value, read back
// unchanged, and no text XML form.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_bytes.h"
#include "xmlrpc/wbxml.h"
#include "xmlrpc/xmlrpc_test_util.h"

namespace {

using xmlrpc_testing::Bytes;
using xmlrpc_testing::MakeArray;
using xmlrpc_testing::MakeStruct;

// The counter is an int because a char could not reach 256 and the loop would not end.
std::string EveryByteValue() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// The lengths sit on both sides of the places where the length field grows. It carries seven bits
// a byte, with the high bit set on all but the last: 127 is 7f, 128 is 81 00, 256 is 82 00 and
// 16384 is 81 80 00.
TEST(XmlRpcBinaryDataTest, BinaryXmlHoldsTheBytesAsOpaqueData) {
  struct Row {
    std::string bytes;
    std::string head;  // before the bytes
  };
  // The row with one zero byte passes its length, since a string built from the bare literal would
  // be empty.
  const Row rows[] = {
      {"", Bytes("45 75 c3 00")},
      {std::string("\0", 1), Bytes("45 75 c3 01")},
      {std::string(127, '\x7f'), Bytes("45 75 c3 7f")},
      {std::string(128, '\0'), Bytes("45 75 c3 81 00")},
      {EveryByteValue(), Bytes("45 75 c3 82 00")},
      {std::string(16384, '\x01'), Bytes("45 75 c3 81 80 00")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes.size());
    const ulxr::BinaryData data(row.bytes);
    EXPECT_EQ(data.getString(), row.bytes);
    // The two 01 bytes close the binary data element and the value element around it.
    EXPECT_EQ(data.getWbXml(), row.head + row.bytes + Bytes("01 01"));
    const ulxr::Value back = xmlrpc_testing::ReadValueWb(data.getWbXml());
    // An ASSERT, because the cast on the next line needs a value of this type.
    ASSERT_TRUE(back.isBinaryData());
    EXPECT_EQ(static_cast<const ulxr::BinaryData&>(back).getString(), row.bytes);
  }
}

// The trailing zeros would be lost if any step treated the bytes as a C string, and the empty
// value checks a length of zero inside a struct. In the dump, 726177 is the member name "raw" in
// hex.
TEST(XmlRpcBinaryDataTest, ReadBackInsideResponsesAndContainers) {
  const std::string bytes = EveryByteValue() + std::string(3, '\0');
  const ulxr::Value value = MakeArray({ulxr::BinaryData(bytes), MakeStruct({{"raw", ulxr::BinaryData("")}})});
  const ulxr::MethodResponse back = xmlrpc_testing::ReadResponseWb(ulxr::MethodResponse(value).getWbXml());
  EXPECT_EQ(xmlrpc_testing::Dump(back),
            "response\narray[binary:" + platform::testing::HexDump(bytes) + ",struct{726177=binary:}]\n");
}

// Asks at four depths: the value, its wrapper, a response, and a call holding it in an array in a
// struct. The same call must still write its binary form, which shows that the failure belongs to
// the text form and not to the call.
TEST(XmlRpcBinaryDataTest, TextXmlIsAnError) {
  const ulxr::BinaryData data("x");
  EXPECT_THROW(data.getXml(0), ulxr::RuntimeException);
  EXPECT_THROW(ulxr::Value(data).getXml(0), ulxr::RuntimeException);
  EXPECT_THROW(ulxr::MethodResponse(ulxr::Value(data)).getXml(), ulxr::RuntimeException);
  ulxr::MethodCall call("m");
  call.addParam(MakeStruct({{"a", MakeArray({data})}}));
  EXPECT_THROW(call.getXml(), ulxr::RuntimeException);
  EXPECT_NO_THROW(call.getWbXml());
}

TEST(XmlRpcBinaryDataTest, SignatureCopiesAndSetters) {
  EXPECT_EQ(ulxr::BinaryData::getValueName(), "binaryData");
  ulxr::BinaryData a(std::string("a\0b", 3));
  EXPECT_EQ(a.getSignature(), "binaryData");
  ulxr::BinaryData b(a);
  b.setString("other");
  // The change to b must not show in a, so the copy has bytes of its own.
  EXPECT_EQ(a.getString(), std::string("a\0b", 3));
  a = b;
  EXPECT_EQ(a.getString(), "other");
  EXPECT_EQ(ulxr::BinaryData().getString(), "");
  EXPECT_EQ(a.cloneValue()->getTypeName(), "RpcBinaryData");
  // The wrapper holds a clone: the change made through the reference shows in v, while a keeps
  // "other".
  ulxr::Value v = a;
  static_cast<ulxr::BinaryData&>(v).setString("changed");
  EXPECT_EQ(static_cast<const ulxr::BinaryData&>(v).getString(), "changed");
  EXPECT_EQ(a.getString(), "other");
}

}  // namespace
