// Method calls and responses: their whole text and binary documents, the
// namespace declaration on both roots, and every value type written and
// read back in both forms.
#include <gtest/gtest.h>

#include <limits>
#include <string>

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

}  // namespace
