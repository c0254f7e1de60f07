// Method calls and responses: their whole text and binary documents, the
// namespace declaration on both roots, and every value type written and
// read back in both forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "xmlrpc/xmlrpc_test_util.h"

namespace {

using xmlrpc_testing::Bytes;
using xmlrpc_testing::Dump;
using xmlrpc_testing::MakeArray;
using xmlrpc_testing::MakeStruct;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

TEST(XmlRpcMethodCallTest, TextDocumentDeclaresTheExtensionsNamespace) {
  ulxr::MethodCall call("sys.add");
  call.addParam(ulxr::Integer(1));
  call.addParam(ulxr::Integer8(-1));
  EXPECT_EQ(call.getXml(),
            std::string(kDeclaration) +
                "<methodCall xmlns:ex=\"http://ws.apache.org/xmlrpc/namespaces/extensions\">\n"
                " <methodName>sys.add</methodName>\n"
                " <params>\n"
                "  <param>\n"
                "   <value><i4>1</i4></value>\n"
                "  </param>\n"
                "  <param>\n"
                "   <value><ex:i8>-1</ex:i8></value>\n"
                "  </param>\n"
                " </params>\n"
                "</methodCall>");
  EXPECT_EQ(ulxr::MethodCall("a<b").getXml(1),
            std::string(kDeclaration) +
                " <methodCall xmlns:ex=\"http://ws.apache.org/xmlrpc/namespaces/extensions\">\n"
                "  <methodName>a&lt;b</methodName>\n"
                "  <params>\n"
                "  </params>\n"
                " </methodCall>");
}

TEST(XmlRpcMethodCallTest, ParametersAndSignature) {
  ulxr::MethodCall call("m");
  call.addParam(ulxr::Integer(1));
  call.addParam(ulxr::Boolean(true));
  call.setParam(1, MakeArray({ulxr::RpcString("s")}));
  EXPECT_EQ(call.numParams(), 2u);
  EXPECT_EQ(call.getSignature(), "m(int,array)");
  EXPECT_EQ(call.getSignature(true), "m(int,[string])");
  EXPECT_THROW(call.getParam(2), ulxr::RuntimeException);
  EXPECT_THROW(call.setParam(2, ulxr::Integer(1)), ulxr::RuntimeException);
  call.clear();
  EXPECT_EQ(call.numParams(), 0u);
  EXPECT_EQ(call.getMethodName(), "m");
}

TEST(XmlRpcMethodResponseTest, TextDocumentsOfResultVoidAndFault) {
  const std::string root = "<methodResponse xmlns:ex=\"http://ws.apache.org/xmlrpc/namespaces/extensions\">\n";
  EXPECT_EQ(ulxr::MethodResponse(ulxr::Value(ulxr::Integer(5))).getXml(),
            kDeclaration + root +
                " <params>\n"
                "  <param>\n"
                "   <value><i4>5</i4></value>\n"
                "  </param>\n"
                " </params>\n"
                "</methodResponse>");
  EXPECT_EQ(ulxr::MethodResponse().getXml(), kDeclaration + root +
                                                 " <params>\n"
                                                 " </params>\n"
                                                 "</methodResponse>");
  EXPECT_EQ(ulxr::MethodResponse(ulxr::ApplicationError, "No <such>").getXml(),
            kDeclaration + root +
                " <fault>\n"
                "  <value><struct>\n"
                "   <member>\n"
                "    <name>faultCode</name>\n"
                "    <value><i4>-32500</i4></value>\n"
                "   </member>\n"
                "   <member>\n"
                "    <name>faultString</name>\n"
                "    <value><string>No &lt;such&gt;</string></value>\n"
                "   </member>\n"
                "  </struct></value>\n"
                " </fault>\n"
                "</methodResponse>");
}

TEST(XmlRpcMethodResponseTest, ResultAndFaultReplaceEachOther) {
  ulxr::MethodResponse response(4, "bad");
  EXPECT_FALSE(response.isOK());
  EXPECT_EQ(Dump(response), "fault 4 626164\n");
  response.setResult(ulxr::Integer8(3));
  EXPECT_TRUE(response.isOK());
  EXPECT_EQ(Dump(response.getResult()), "i8:3");
  EXPECT_EQ(response.getSignature(), "int");
  response.setFault(5, "");
  EXPECT_EQ(Dump(response), "fault 5 \n");
}

TEST(XmlRpcMethodWbXmlTest, DocumentsEqualBytesFromTheTokenTable) {
  ulxr::MethodCall call("m");
  call.addParam(ulxr::Boolean(true));
  EXPECT_EQ(call.getWbXml(), Bytes("01 01 6a 00  60  61 03 6d 00 01  62  63 45 4b 03 31 00 01 01 01  01  01"));
  EXPECT_EQ(ulxr::MethodCall("").getWbXml(), Bytes("01 01 6a 00  60  61 03 00 01  62 01  01"));
  EXPECT_EQ(ulxr::MethodResponse(ulxr::Value(ulxr::Integer(7))).getWbXml(),
            Bytes("01 01 6a 00  64  62  63 45 4d 03 37 00 01 01 01  01  01"));
  EXPECT_EQ(ulxr::MethodResponse().getWbXml(), Bytes("01 01 6a 00  64  62 01  01"));
  EXPECT_EQ(ulxr::MethodResponse(4, "x").getWbXml(),
            Bytes("01 01 6a 00  64  65  45 48"
                  "  49 4a 03 666175 6c74436f6465 00 01  45 4d 03 34 00 01 01  01"
                  "  49 4a 03 666175 6c74537472696e67 00 01  45 4f 03 78 00 01 01  01"
                  "  01 01  01  01"));
}

// A call and a response holding every value type, with nesting.
ulxr::Value EveryType(bool with_binary) {
  ulxr::Array inner = MakeArray({ulxr::Integer8(std::numeric_limits<std::int64_t>::min()), ulxr::Integer8(0),
                                 ulxr::Integer8(std::numeric_limits<std::int64_t>::max())});
  if (with_binary) inner.addItem(ulxr::BinaryData(std::string("\0\x01\xff", 3)));
  return MakeStruct({
      {"bool", ulxr::Boolean(true)},
      {"int", ulxr::Integer(std::numeric_limits<std::int32_t>::min())},
      {"double", ulxr::Double(-1.0 / 3.0)},
      {"tiny", ulxr::Double(4.9406564584124654e-324)},
      {"huge", ulxr::Double(1.7976931348623157e308)},
      {"string", ulxr::RpcString("<&>\r\n \xE4\xB8\xAD\xF0\x9F\x98\x80")},
      {"empty", ulxr::RpcString("")},
      {"when", ulxr::DateTime("20240131T08:15:00")},
      {"bytes", ulxr::Base64(std::string("\0\xff\x10", 3))},
      {"nested", MakeArray({inner, MakeStruct({}), ulxr::Array(), MakeStruct({{"", ulxr::Boolean(false)}})})},
  });
}

TEST(XmlRpcMethodRoundTripTest, EveryTypeReadsBackFromBothForms) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary XML" : "text XML");
    ulxr::MethodCall call("every.type");
    call.addParam(EveryType(binary));
    call.addParam(ulxr::Integer(0));
    const ulxr::MethodResponse response{EveryType(binary)};
    const ulxr::MethodResponse fault(-1, "f\xC3\xA4il");
    if (binary) {
      EXPECT_EQ(Dump(xmlrpc_testing::ReadCallWb(call.getWbXml())), Dump(call));
      EXPECT_EQ(Dump(xmlrpc_testing::ReadResponseWb(response.getWbXml())), Dump(response));
      EXPECT_EQ(Dump(xmlrpc_testing::ReadResponseWb(fault.getWbXml())), Dump(fault));
      EXPECT_EQ(Dump(xmlrpc_testing::ReadResponseWb(ulxr::MethodResponse().getWbXml())), "response\n");
    } else {
      EXPECT_EQ(Dump(xmlrpc_testing::ReadCall(call.getXml())), Dump(call));
      EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse(response.getXml(2))), Dump(response));
      EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse(fault.getXml())), Dump(fault));
      EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse(ulxr::MethodResponse().getXml())), "response\n");
    }
  }
}

// A server answers a refused document with a fault of the exception's code
// and text; the text must be one that a fault can carry.
TEST(XmlRpcFaultTextTest, MessagesQuoteAtMostFortyBytesOfInputAsPrintableText) {
  const auto text_response = [](const std::string& value) {
    return "<methodResponse><params><param><value>" + value + "</value></param></params></methodResponse>";
  };
  // A response whose value is an i4 or ex:i8 holding these bytes.
  const auto binary_response = [](const char* type, const std::string& bytes) {
    return Bytes("01 01 6a 00 64 62 63 45") + Bytes(type) + Bytes("03") + bytes + Bytes("00 01 01 01 01 01");
  };
  const std::string x39(39, 'x');
  struct Row {
    const char* label;
    std::function<void()> read;
    int code;
    std::string why;
  };
  const Row rows[] = {
      {"a character across the fortieth byte is left out",
       [&] { xmlrpc_testing::ReadResponse(text_response("<i4>" + x39 + "\xC3\xA9yy</i4>")); },
       ulxr::InvalidXmlRpcError, "Invalid XML-RPC document: <i4> holds \"" + x39 + "...\"."},
      {"three-byte characters up to the fortieth byte",
       [&] {
         std::string euros;
         for (int i = 0; i < 14; ++i) euros += "\xE2\x82\xAC";
         xmlrpc_testing::ReadResponse(text_response("<double>" + euros + "</double>"));
       },
       ulxr::InvalidXmlRpcError,
       "Invalid XML-RPC document: <double> holds \"" + [] {
         std::string euros;
         for (int i = 0; i < 13; ++i) euros += "\xE2\x82\xAC";
         return euros;
       }() + "...\"."},
      {"exactly forty bytes are not cut",
       [&] { xmlrpc_testing::ReadResponse(text_response("<boolean>" + x39 + "y</boolean>")); },
       ulxr::InvalidXmlRpcError, "Invalid XML-RPC document: <boolean> holds \"" + x39 + "y\"."},
      {"a backslash is doubled", [&] { xmlrpc_testing::ReadResponse(text_response("<i4>1\\2</i4>")); },
       ulxr::InvalidXmlRpcError, "Invalid XML-RPC document: <i4> holds \"1\\\\2\"."},
      {"an unknown element of any length",
       [&] { xmlrpc_testing::ReadResponse(text_response("<" + std::string(100000, 'n') + "/>")); },
       ulxr::InvalidXmlRpcError, "Invalid XML-RPC document: unknown element <" + std::string(40, 'n') + "...>."},
      {"control characters", [&] { xmlrpc_testing::ReadResponseWb(binary_response("4d", "1\x01\x7f\t")); },
       ulxr::InvalidXmlRpcError, "Invalid XML-RPC document: <i4> holds \"1\\x01\\x7F\\x09\"."},
      {"a C1 control and a character XML cannot carry",
       [&] { xmlrpc_testing::ReadResponseWb(binary_response("4d", "\xC2\x85\xEF\xBF\xBE")); },
       ulxr::InvalidXmlRpcError, "Invalid XML-RPC document: <i4> holds \"\\xC2\\x85\\xEF\\xBF\\xBE\"."},
      {"a long number", [&] { xmlrpc_testing::ReadResponseWb(binary_response("53", std::string(50, '9'))); },
       ulxr::InvalidXmlRpcError,
       "Invalid XML-RPC document: <ex:i8> value out of range: \"" + std::string(40, '9') + "...\"."},
      {"a binary string that is not UTF-8 is refused",
       [&] { xmlrpc_testing::ReadResponseWb(binary_response("4f", "caf\xE9")); }, ulxr::InvalidCharacterError,
       "Problem while parsing binary xml structure: a string that is not UTF-8 at byte 9"},
      {"a member name that is not UTF-8",
       [&] { MakeStruct({}).getMember(x39 + "\xFF\xFE"); }, ulxr::ApplicationError,
       "Struct has no member named \"" + x39 + "\\xFF...\"."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    try {
      row.read();
      ADD_FAILURE() << "no exception";
    } catch (const ulxr::Exception& e) {
      EXPECT_EQ(e.getFaultCode(), row.code);
      EXPECT_EQ(e.why(), row.why);
      const ulxr::MethodResponse fault(e.getFaultCode(), e.why());
      EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse(fault.getXml())), Dump(fault));
    }
  }
}

// Items of a few kinds, structs among them, so that members move too.
ulxr::Array MixedItems(int count) {
  ulxr::Array items;
  for (int i = 0; i < count; ++i) {
    switch (i % 5) {
      case 0:
        items.addItem(ulxr::Integer(i));
        break;
      case 1:
        items.addItem(ulxr::RpcString("item " + std::to_string(i) + " with a text longer than a short one"));
        break;
      case 2:
        items.addItem(MakeStruct({{"k", ulxr::Integer8(i)}, {"name", ulxr::RpcString("n")}}));
        break;
      case 3:
        items.addItem(ulxr::Value(ulxr::RpcString("")));
        break;
      default:
        items.addItem(ulxr::Array());
        break;
    }
  }
  return items;
}

// Every value the tree holds, itself included.
std::size_t CountValues(const ulxr::Value& value) {
  std::size_t count = 1;
  if (value.isArray()) {
    const ulxr::Array& array = value;
    for (std::size_t i = 0; i < array.size(); ++i) count += CountValues(array.getItem(i));
  } else if (value.isStruct()) {
    const ulxr::Struct& members = value;
    for (const std::string& name : members.getMemberNames()) count += CountValues(members.getMember(name));
  }
  return count;
}

// The value inside `wrappers` arrays of one item each, which it checks.
const ulxr::Value& Unwrapped(const ulxr::Value& value, int wrappers) {
  const ulxr::Value* inner = &value;
  for (int i = 0; i < wrappers; ++i) {
    const ulxr::Array& around = *inner;
    EXPECT_EQ(around.size(), 1u);
    inner = &around.getItem(0);
  }
  return *inner;
}

TEST(XmlRpcMethodReadTest, ValuesMoveIntoTheirParentsAtAnyDepth) {
  // Flat: the items in one array, enough of them to reach expat in more
  // than one piece. Deep: fewer items (writing and dumping copy at every
  // level) in an array inside 197 more, so the members of its structs stand
  // at the deepest the readers take (200).
  for (const int wrappers : {0, 197}) {
    ulxr::Value value = MixedItems(wrappers == 0 ? 2000 : 300);
    const std::string flat_dump = Dump(value);
    for (int i = 0; i < wrappers; ++i) {
      ulxr::Array around;
      around.addItem(std::move(value));
      value = std::move(around);
    }
    const std::size_t values = CountValues(value);
    ulxr::MethodCall call("depth");
    call.addParam(value);
    const ulxr::MethodResponse response(value);
    // The dumps of what was read, inside the wrappers.
    const auto dump = [&](const ulxr::Value& read) { return Dump(Unwrapped(read, wrappers)); };
    for (const bool binary : {false, true}) {
      SCOPED_TRACE(testing::Message() << (binary ? "binary" : "text") << ", " << wrappers << " arrays around");
      const std::string call_doc = binary ? call.getWbXml() : call.getXml();
      const std::string response_doc = binary ? response.getWbXml() : response.getXml();
      const std::string value_doc = binary ? value.getWbXml() : value.getXml();
      if (!binary && wrappers == 0) {
        EXPECT_GT(value_doc.size(), 100000u);
      }
      {
        const xmlrpc_testing::CopyCount copies;
        const ulxr::MethodCall read = binary ? xmlrpc_testing::ReadCallWb(call_doc) : xmlrpc_testing::ReadCall(call_doc);
        const ulxr::MethodResponse read_response =
            binary ? xmlrpc_testing::ReadResponseWb(response_doc) : xmlrpc_testing::ReadResponse(response_doc);
        const ulxr::Value read_value =
            binary ? xmlrpc_testing::ReadValueWb(value_doc) : xmlrpc_testing::ReadValue(value_doc);
        EXPECT_EQ(copies(), 0u);
        EXPECT_EQ(read.getMethodName(), "depth");
        ASSERT_EQ(read.numParams(), 1u);
        EXPECT_EQ(dump(read.getParam(0)), flat_dump);
        EXPECT_TRUE(read_response.isOK());
        EXPECT_EQ(dump(read_response.getResult()), flat_dump);
        EXPECT_EQ(dump(read_value), flat_dump);
      }
      // A parser that is kept gives a copy: one of each value, not one per
      // level it stands at.
      ulxr::MethodResponseParser text_parser;
      ulxr::MethodResponseParserWb binary_parser;
      if (binary) {
        xmlrpc_testing::Feed(binary_parser, response_doc);
      } else {
        xmlrpc_testing::Feed(text_parser, response_doc);
      }
      for (int again = 0; again < 2; ++again) {
        const xmlrpc_testing::CopyCount copies;
        const ulxr::MethodResponse copy =
            binary ? binary_parser.getMethodResponse() : text_parser.getMethodResponse();
        EXPECT_EQ(copies(), values);
        EXPECT_EQ(dump(copy.getResult()), flat_dump);
      }
    }
  }
}

}  // namespace
