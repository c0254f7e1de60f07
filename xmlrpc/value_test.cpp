// The value classes: type ids, names and signatures, the text XML of each
// type, the wrapper's conversions and copies, escaping and base64.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "xmlrpc/base64.h"
#include "xmlrpc/xml_form.h"
#include "xmlrpc/xmlrpc_test_util.h"

namespace {

using xmlrpc_testing::MakeArray;
using xmlrpc_testing::MakeStruct;

// Checks the value classes in memory and as they are written, mostly by tables whose rows hold a
// value and what is expected of it. The first tests cover type ids, names and signatures, the next
// the exact text XML and the values that have none. The wrapper tests follow conversions, copies
// and moves, comparing dumps and counting copies. The last ones run base64 in both directions and
// list input that must be refused.
TEST(XmlRpcValueTypeTest, IdsNamesSignaturesAndTests) {
  struct Row {
    ulxr::Value value;
    int id;
    const char* type_name;
    const char* signature;
  };
  // The ids run from 0 to 10 without a gap. A Value made without content is void, with id 8.
  // Integer and Integer8 share the signature "int", so a signature does not tell them apart, but
  // the id and the type name do.
  const Row rows[] = {
      {ulxr::Integer(1), 0, "RpcInteger", "int"},
      {ulxr::Double(1.5), 1, "RpcDouble", "double"},
      {ulxr::Boolean(true), 2, "RpcBoolean", "boolean"},
      {ulxr::RpcString("x"), 3, "RpcString", "string"},
      {ulxr::DateTime("20240131T08:15:00"), 4, "RpcDateTime", "dateTime.iso8601"},
      {ulxr::Base64("ab"), 5, "RpcBase64", "base64"},
      {ulxr::Array(), 6, "RpcArray", "array"},
      {ulxr::Struct(), 7, "RpcStruct", "struct"},
      {ulxr::Value(), 8, "RpcVoid", "void"},
      {ulxr::Integer8(1), 9, "RpcExInteger8", "int"},
      {ulxr::BinaryData("b"), 10, "RpcBinaryData", "binaryData"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type_name);
    const ulxr::Value& v = row.value;
    EXPECT_EQ(v.getType(), row.id);
    EXPECT_EQ(v.getTypeName(), row.type_name);
    EXPECT_EQ(v.getValueBase().getTypeName(), row.type_name);
    EXPECT_EQ(ulxr::getTypeNameOf(row.id), row.type_name);
    EXPECT_EQ(v.getSignature(), row.signature);
    // Each test is compared with the id, so every row checks one type against all these questions
    // and not just its own. An Integer8 has id 9 and must answer no to isInteger.
    EXPECT_EQ(v.isInteger(), row.id == 0);
    EXPECT_EQ(v.isDouble(), row.id == 1);
    EXPECT_EQ(v.isBoolean(), row.id == 2);
    EXPECT_EQ(v.isString(), row.id == 3);
    EXPECT_EQ(v.isDateTime(), row.id == 4);
    EXPECT_EQ(v.isBase64(), row.id == 5);
    EXPECT_EQ(v.isArray(), row.id == 6);
    EXPECT_EQ(v.isStruct(), row.id == 7);
    EXPECT_EQ(v.isVoid(), row.id == 8);
    EXPECT_EQ(v.isBinaryData(), row.id == 10);
    EXPECT_EQ(v.getValueBase().isBinaryData(), row.id == 10);
  }
  // 11 and -1 lie just outside the known ids on either side and get the general name instead of an
  // error.
  EXPECT_EQ(ulxr::getTypeNameOf(11), "RpcValue");
  EXPECT_EQ(ulxr::getTypeNameOf(-1), "RpcValue");
}

TEST(XmlRpcValueTypeTest, DeepSignaturesNameWhatContainersHold) {
  const ulxr::Value v = MakeArray(
      {ulxr::Integer(1), MakeStruct({{"b", MakeArray({ulxr::Integer8(2), ulxr::Boolean(false)})}, {"a", ulxr::RpcString("s")}})});
  EXPECT_EQ(v.getSignature(false), "array");
  // Arrays are written in square brackets and structs in braces. The members come in the order of
  // their names: b was given first, but a is listed first.
  EXPECT_EQ(v.getSignature(true), "[int,{a:string,b:[int,boolean]}]");
}

TEST(XmlRpcValueXmlTest, ScalarsOnOneIndentedLine) {
  struct Row {
    ulxr::Value value;
    int level;
    const char* xml;
  };
  // The level is the number of blanks in front, and a negative one counts as none. Doubles are
  // written without an exponent, so 1e21 is spelled out, and -0 keeps its sign. A carriage return
  // becomes a character reference because an XML reader turns a raw one into a line feed; tab and
  // line feed stay as they are.
  const Row rows[] = {
      {ulxr::Boolean(true), 2, "  <value><boolean>1</boolean></value>"},
      {ulxr::Boolean(false), 0, "<value><boolean>0</boolean></value>"},
      {ulxr::Integer(std::numeric_limits<std::int32_t>::min()), 1, " <value><i4>-2147483648</i4></value>"},
      {ulxr::Integer(std::numeric_limits<std::int32_t>::max()), -3, "<value><i4>2147483647</i4></value>"},
      {ulxr::Double(0.1), 0, "<value><double>0.1</double></value>"},
      {ulxr::Double(-0.0), 0, "<value><double>-0</double></value>"},
      {ulxr::Double(1e21), 0, "<value><double>1000000000000000000000</double></value>"},
      {ulxr::Double(-2.5e-5), 0, "<value><double>-0.000025</double></value>"},
      {ulxr::RpcString("a<b>&c\r\n\t\xC3\xA9"), 0,
       "<value><string>a&lt;b&gt;&amp;c&#xD;\n\t\xC3\xA9</string></value>"},
      {ulxr::RpcString(""), 0, "<value><string></string></value>"},
      {ulxr::DateTime("20240131T08:15:00"), 0, "<value><dateTime.iso8601>20240131T08:15:00</dateTime.iso8601></value>"},
      {ulxr::Base64(std::string("\0\xff", 2)), 0, "<value><base64>AP8=</base64></value>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.xml);
    EXPECT_EQ(row.value.getXml(row.level), row.xml);
  }
}

TEST(XmlRpcValueXmlTest, ContainersOneItemPerLine) {
  // Each step inward adds one blank: starting at level 1, the items stand at 2, the member at 3
  // and its name at 4. An empty array still takes two lines, and member names are escaped like
  // other text.
  const ulxr::Value v = MakeArray({ulxr::Integer(1), MakeStruct({{"k&", ulxr::RpcString("v")}}), ulxr::Array()});
  EXPECT_EQ(v.getXml(1),
            " <value><array><data>\n"
            "  <value><i4>1</i4></value>\n"
            "  <value><struct>\n"
            "   <member>\n"
            "    <name>k&amp;</name>\n"
            "    <value><string>v</string></value>\n"
            "   </member>\n"
            "  </struct></value>\n"
            "  <value><array><data>\n"
            "  </data></array></value>\n"
            " </data></array></value>");
}

TEST(XmlRpcValueXmlTest, WhatTextXmlCannotCarryThrows) {
  struct Row {
    const char* label;
    ulxr::Value value;
    int code;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Text that XML 1.0 or UTF-8 does not allow gives InvalidCharacterError, also in member names
  // and nested items. Values that have no text form at all give ApplicationError. In the row
  // nested in an array it is the byte 1F that is refused, as 7F is a legal XML character. F4 90 80
  // 80 would be U+110000, one past the last code point.
  const Row rows[] = {
      {"control character", ulxr::RpcString("a\x01"), ulxr::InvalidCharacterError},
      {"zero byte", ulxr::RpcString(std::string("a\0b", 3)), ulxr::InvalidCharacterError},
      {"lone continuation byte", ulxr::RpcString("\x80"), ulxr::InvalidCharacterError},
      {"Latin-1 byte", ulxr::RpcString("caf\xE9"), ulxr::InvalidCharacterError},
      {"overlong form", ulxr::RpcString("\xC0\x80"), ulxr::InvalidCharacterError},
      {"surrogate", ulxr::RpcString("\xED\xA0\x80"), ulxr::InvalidCharacterError},
      {"U+FFFE", ulxr::RpcString("\xEF\xBF\xBE"), ulxr::InvalidCharacterError},
      {"beyond U+10FFFF", ulxr::RpcString("\xF4\x90\x80\x80"), ulxr::InvalidCharacterError},
      {"cut sequence", ulxr::RpcString("\xE2\x82"), ulxr::InvalidCharacterError},
      {"member name", MakeStruct({{"\x02", ulxr::Integer(1)}}), ulxr::InvalidCharacterError},
      {"nested in an array", MakeArray({ulxr::Integer(1), ulxr::DateTime("\x7f\x1f")}), ulxr::InvalidCharacterError},
      {"infinity", ulxr::Double(inf), ulxr::ApplicationError},
      {"NaN", ulxr::Double(std::nan("")), ulxr::ApplicationError},
      {"void", ulxr::Value(), ulxr::ApplicationError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    try {
      row.value.getXml(0);
      ADD_FAILURE() << "no exception";
    } catch (const ulxr::Exception& e) {
      EXPECT_EQ(e.getFaultCode(), row.code) << e.why();
    }
  }
  // The edges of what may stand: tab, U+FFFD, the last plane.
  EXPECT_EQ(ulxr::xmlEscape("\t\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80"), "\t\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80");
}

TEST(XmlRpcValueWrapperTest, ConvertsToItsClassAndCopiesDeeply) {
  ulxr::Value v = MakeStruct({{"n", ulxr::Integer(1)}});
  ulxr::Value copy = v;
  // The conversions give references into v, not copies, so the changes made through s and n show
  // up in v.
  ulxr::Struct& s = v;
  ulxr::Integer& n = s.getMember("n");
  n.setInteger(7);
  s.addMember("n", ulxr::Integer(8));  // replaces
  s.addMember("a", ulxr::RpcString("x"));
  // The member holds 8 and not 7, since addMember replaced the changed integer. The copy made
  // earlier still has its 1, so it shares nothing with v.
  EXPECT_EQ(xmlrpc_testing::Dump(v), "struct{61=string:78,6e=int:8}");
  EXPECT_EQ(xmlrpc_testing::Dump(copy), "struct{6e=int:1}");
  copy = v;
  EXPECT_EQ(xmlrpc_testing::Dump(copy), xmlrpc_testing::Dump(v));
}

TEST(XmlRpcValueWrapperTest, MovesHandOverWhatCopiesCopyOnce) {
  const std::string text = "a text long enough to be kept apart from its object";
  ulxr::Struct s = MakeStruct({{"a", MakeArray({ulxr::RpcString(text), ulxr::Integer(1)})}});
  const std::string dump = xmlrpc_testing::Dump(s);
  // The counter starts after the struct is built, so that the copies made while building it do not
  // count.
  const xmlrpc_testing::CopyCount copies;
  ulxr::Value v = std::move(s);
  // A struct that was moved from is left empty, while a Value that was moved from becomes void, as
  // checked for w below.
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(copies(), 0u);
  // The struct, the array and its two items.
  ulxr::Value w = v;
  EXPECT_EQ(copies(), 4u);
  ulxr::Value moved = std::move(w);
  EXPECT_TRUE(w.isVoid());
  // A void Value can be assigned to again. This copies the same four objects once more, which
  // makes 8; the moves into the array and the call below must add none.
  w = moved;
  EXPECT_EQ(copies(), 8u);
  ulxr::Array a;
  a.addItem(std::move(moved));
  EXPECT_TRUE(moved.isVoid());
  ulxr::MethodCall call("m");
  call.addParam(std::move(v));
  EXPECT_EQ(copies(), 8u);
  // The three holders, reached by moves and copies along different ways, must all show the content
  // that s had at the start.
  EXPECT_EQ(xmlrpc_testing::Dump(call.getParam(0)), dump);
  EXPECT_EQ(xmlrpc_testing::Dump(a.getItem(0)), dump);
  EXPECT_EQ(xmlrpc_testing::Dump(w), dump);

  // Strings keep their text through copies and moves; a moved one is empty.
  ulxr::RpcString str(text);
  ulxr::RpcString copy = str;
  // Assigning a string to itself must not lose its text.
  copy = copy;
  EXPECT_EQ(copy.getString(), text);
  ulxr::RpcString taken = std::move(str);
  EXPECT_EQ(taken.getString(), text);
  EXPECT_EQ(str.getString(), "");
  str = taken;
  // Changing one of two equal strings must leave the other alone, whether or not they shared their
  // text until then.
  taken.setString("");
  EXPECT_EQ(str.getString(), text);
  EXPECT_EQ(taken.getString(), "");
  EXPECT_EQ(taken.getXml(), "<value><string></string></value>");
}

TEST(XmlRpcValueWrapperTest, MismatchNamesBothTypes) {
  struct Row {
    ulxr::Value value;
    // The target class is fixed when the code is compiled, so each row carries its conversion as a
    // function.
    std::function<void(const ulxr::Value&)> convert;
    const char* message;
  };
  // Related types do not stand in for each other: a 5 in an Integer is refused as Integer8 even
  // though it would fit, and Base64 and BinaryData do not convert either way although both hold
  // bytes.
  const Row rows[] = {
      {ulxr::Integer(5), [](const ulxr::Value& v) { static_cast<void>(static_cast<const ulxr::Integer8&>(v)); },
       "Value type mismatch.\nExpected: RpcExInteger8.\nActually have: RpcInteger."},
      {ulxr::Integer8(5), [](const ulxr::Value& v) { static_cast<void>(static_cast<const ulxr::Integer&>(v)); },
       "Value type mismatch.\nExpected: RpcInteger.\nActually have: RpcExInteger8."},
      {ulxr::Base64("x"), [](const ulxr::Value& v) { static_cast<void>(static_cast<const ulxr::BinaryData&>(v)); },
       "Value type mismatch.\nExpected: RpcBinaryData.\nActually have: RpcBase64."},
      {ulxr::BinaryData("x"), [](const ulxr::Value& v) { static_cast<void>(static_cast<const ulxr::Base64&>(v)); },
       "Value type mismatch.\nExpected: RpcBase64.\nActually have: RpcBinaryData."},
      {ulxr::Struct(), [](const ulxr::Value& v) { static_cast<void>(static_cast<const ulxr::Array&>(v)); },
       "Value type mismatch.\nExpected: RpcArray.\nActually have: RpcStruct."},
      {ulxr::Value(), [](const ulxr::Value& v) { static_cast<void>(static_cast<const ulxr::RpcString&>(v)); },
       "Value type mismatch.\nExpected: RpcString.\nActually have: RpcVoid."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      row.convert(row.value);
      ADD_FAILURE() << "no exception";
    } catch (const ulxr::ParameterException& e) {
      EXPECT_EQ(e.getFaultCode(), ulxr::ApplicationError);
      EXPECT_EQ(e.why(), row.message);
      EXPECT_STREQ(e.what(), row.message);
    }
  }
  // The changeable form checks too.
  ulxr::Value v = ulxr::Integer(1);
  EXPECT_THROW(static_cast<void>(static_cast<ulxr::Integer8&>(v)), ulxr::ParameterException);
}

TEST(XmlRpcValueWrapperTest, MissingMembersAndItemsThrow) {
  const ulxr::Struct s = MakeStruct({{"a", ulxr::Integer(1)}});
  EXPECT_TRUE(s.hasMember("a"));
  EXPECT_FALSE(s.hasMember("b"));
  EXPECT_THROW(s.getMember("b"), ulxr::RuntimeException);
  const ulxr::Array a = MakeArray({ulxr::Integer(1)});
  EXPECT_NO_THROW(a.getItem(0));
  // The array has one item, so index 1 is the first one past the end.
  EXPECT_THROW(a.getItem(1), ulxr::RuntimeException);
}

TEST(XmlRpcBase64Test, EncodesAndDecodesTheStandardVectors) {
  // These are the test vectors of RFC 4648, which go through each length of the last group. The
  // single byte 66 hex splits into 011001 and 10 filled up with zeros, that is 25 and 32, or "Zg",
  // and two padding signs complete the group.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ulxr::encodeBase64(bytes), text);
    EXPECT_EQ(ulxr::decodeBase64(text), bytes);
  }
  // These bytes reach the last two signs of the alphabet: FB FF 00 gives 62, 63, 60 and 0, written
  // "+/8A". The zero byte needs the explicit length.
  EXPECT_EQ(ulxr::encodeBase64(std::string("\xfb\xff\x00", 3)), "+/8A");
  // Blanks and line breaks are skipped wherever they stand, also after the padding.
  EXPECT_EQ(ulxr::decodeBase64(" Zm9v\r\nYmFy\n\tZg==\n "), "foobarf");
}

TEST(XmlRpcBase64Test, RejectsWhatIsNotBase64) {
  // The rows cover groups that are cut short, padding in the wrong place or of the wrong length, a
  // sign outside the alphabet, and data that goes on after the padding.
  for (const char* text : {"Zm9", "Zg=a", "Z===", "=Zg=", "Zm9v!", "Zg==Zg==", "Zg= =x", "Zm9vY"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ulxr::decodeBase64(text), ulxr::ParameterException);
  }
}

}  // namespace
