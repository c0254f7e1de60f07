// The text XML readers: what the XML-RPC protocol allows and ex:i8
// read to values, documents in pieces, and the errors of documents that are
// not well-formed or not XML-RPC.
#include <gtest/gtest.h>

#include <string>

#include "xmlrpc/xmlrpc_test_util.h"

namespace {

using xmlrpc_testing::Dump;

// Runs text documents through the parsers and compares what was read with a dump, a short text in
// which strings, names and bytes stand as hex digits. The helpers wrap a value in a param and the
// params in a call, so that a row needs to spell out just the part it is about. The first tests
// cover accepted forms, whole calls and responses, and input cut into pieces; the later ones cover
// the nesting limit and the fault codes of refused documents. The error tests catch XmlException,
// so that a document read without complaint is reported as a failure.
std::string CallOf(const std::string& params) {
  return "<?xml version=\"1.0\"?>\n<methodCall><methodName>m</methodName><params>" + params + "</params></methodCall>";
}

std::string ParamOf(const std::string& value) { return "<param>" + value + "</param>"; }

TEST(XmlRpcTextParserTest, ReadsEveryFormOfValue) {
  struct Row {
    const char* label;
    std::string value;
    const char* dump;
  };
  // Blanks around numbers, dates and base64 are dropped, while those in strings and member names
  // are kept: the name " a " is dumped as 206120. Doubles are dumped as the hex digits of their 64
  // bits, so -0.5 is bfe0000000000000 and a rounding error in the last bit would show.
  const Row rows[] = {
      {"i4 with blanks and sign", "<value><i4> +42 </i4></value>", "int:42"},
      {"int at the low end", "<value><int>-2147483648</int></value>", "int:-2147483648"},
      {"ex:i8 at the low end", "<value><ex:i8>-9223372036854775808</ex:i8></value>", "i8:-9223372036854775808"},
      {"ex:i8 at the high end", "<value><ex:i8>\n9223372036854775807\n</ex:i8></value>", "i8:9223372036854775807"},
      {"boolean", "<value><boolean>1</boolean></value>", "bool:1"},
      {"double with exponent", "<value><double>1e+100</double></value>", "double:54b249ad2594c37d"},
      {"double in plain notation", "<value><double>-0.5</double></value>", "double:bfe0000000000000"},
      {"untyped value is a string", "<value>  a &amp; b  </value>", "string:202061202620622020"},
      {"empty value", "<value/>", "string:"},
      {"empty string", "<value><string/></value>", "string:"},
      {"string with references and CDATA",
       "<value><string>&lt;&#x4E2D;&#13;<![CDATA[<&>]]></string></value>", "string:3ce4b8ad0d3c263e"},
      {"string keeps its blanks", "<value><string> \n </string></value>", "string:200a20"},
      {"base64 on lines", "<value><base64>\nAP8Q\nAA==\n</base64></value>", "base64:00ff1000"},
      {"date-time", "<value><dateTime.iso8601> 20240131T08:15:00 </dateTime.iso8601></value>",
       "dateTime:20240131T08:15:00"},
      {"array with blanks around", "<value>\n <array>\n  <data>\n   <value><i4>1</i4></value>\n"
                                   "   <value>x</value>\n  </data>\n </array>\n</value>",
       "array[int:1,string:78]"},
      {"struct", "<value><struct><member><name>b</name><value><i4>2</i4></value></member>"
                 "<member><name> a </name><value><struct></struct></value></member></struct></value>",
       "struct{206120=struct{},62=int:2}"},
      {"a later member of the same name wins",
       "<value><struct><member><name>a</name><value>1</value></member>"
       "<member><name>a</name><value>2</value></member></struct></value>",
       "struct{61=string:32}"},
  };
  // Each value is read twice, as the parameter of a call and as a document of its own. Both must
  // give the same dump; the call adds a first line with the method name m, which is 6d in hex.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Dump(xmlrpc_testing::ReadCall(CallOf(ParamOf(row.value)))), "call 6d\n" + std::string(row.dump) + "\n");
    EXPECT_EQ(Dump(xmlrpc_testing::ReadValue(row.value)), row.dump);
  }
}

TEST(XmlRpcTextParserTest, ReadsCallsAndResponsesOfEveryShape) {
  // Declaring the prefix on the root element must not disturb the reading. The rows of the test
  // before use ex:i8 without any declaration, since names are compared as written.
  const std::string ns = " xmlns:ex=\"http://ws.apache.org/xmlrpc/namespaces/extensions\"";
  // A call may leave out params altogether; with an empty params element, as in the next check, it
  // equally has no parameters.
  EXPECT_EQ(Dump(xmlrpc_testing::ReadCall("<methodCall><methodName>a.b</methodName></methodCall>")), "call 612e62\n");
  EXPECT_EQ(Dump(xmlrpc_testing::ReadCall("<methodCall" + ns + "><methodName>x</methodName><params/></methodCall>")),
            "call 78\n");
  // An empty params element gives a response without a value, which is not an error and not a
  // fault.
  EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse("<methodResponse><params/></methodResponse>")), "response\n");
  EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse("<methodResponse" + ns +
                                              "><params><param><value><ex:i8>-1</ex:i8></value></param></params>"
                                              "</methodResponse>")),
            "response\ni8:-1\n");
  // The string member comes before the code here, so the order of the two members does not matter.
  // The dump puts the code first, then the string in hex: "no" is 6e6f.
  EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse(
                "<methodResponse><fault><value><struct><member><name>faultString</name><value>no</value></member>"
                "<member><name>faultCode</name><value><int>4</int></value></member></struct></value></fault>"
                "</methodResponse>")),
            "fault 4 6e6f\n");
  // A document in another encoding reads as UTF-8.
  EXPECT_EQ(Dump(xmlrpc_testing::ReadResponse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><methodResponse>"
                                              "<params><param><value>caf\xE9</value></param></params>"
                                              "</methodResponse>")),
            "response\nstring:636166c3a9\n");
}

TEST(XmlRpcTextParserTest, PiecesOfAnySizeGiveTheSameDocument) {
  ulxr::MethodCall call("pieces");
  // The two-byte character gives the smallest pieces something to cut in half besides the tags.
  call.addParam(xmlrpc_testing::MakeArray({ulxr::RpcString("t\xC3\xA9xt"), ulxr::Integer8(-9), ulxr::Base64("b")}));
  const std::string xml = call.getXml();
  // With pieces of one byte, every tag, number and multi-byte character is split, so the parser
  // has to carry its state from one parse call to the next.
  for (const std::size_t piece : {1u, 5u, 64u}) {
    SCOPED_TRACE(piece);
    ulxr::MethodCallParser parser;
    for (std::size_t at = 0; at < xml.size(); at += piece) {
      // The last piece is whatever is left. For 12 bytes in pieces of 5, the steps start at 0, 5
      // and 10, and the last one has n = 2.
      const std::size_t n = std::min(piece, xml.size() - at);
      // The done flag is true just for the piece that ends at the end of the text: in the example
      // 10 + 2 == 12, while 5 + 5 is not.
      parser.parse(xml.data() + at, n, at + n == xml.size());
    }
    EXPECT_EQ(Dump(parser.getMethodCall()), Dump(call));
  }
}

// Builds depth values inside one another: depth - 1 arrays around one string. Nested(1) is the
// lone string, and Nested(3) is two arrays around it. The limit counts values, not elements; each
// array level adds three elements, so Nested(200) has 199 * 3 + 1 = 598 elements open at its
// innermost point.
std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth - 1; ++i) xml += "<value><array><data>";
  xml += "<value>x</value>";
  for (int i = 0; i < depth - 1; ++i) xml += "</data></array></value>";
  return xml;
}

TEST(XmlRpcTextParserTest, ValuesNestUpToTheLimit) {
  // These two lines pin the limit from both sides: 200 values are read, one more is refused.
  EXPECT_NO_THROW(xmlrpc_testing::ReadValue(Nested(200)));
  EXPECT_THROW(xmlrpc_testing::ReadValue(Nested(201)), ulxr::XmlException);
  // Far beyond the limit the answer must still be an exception, not a call stack that runs out.
  EXPECT_THROW(xmlrpc_testing::ReadCall(CallOf(ParamOf(Nested(100000)))), ulxr::XmlException);
}

TEST(XmlRpcTextParserTest, CallErrorsNameTheirKind) {
  struct Row {
    const char* label;
    std::string xml;
    int code;
    int line;  // 0: not checked
  };
  // The first six rows break the rules of XML itself and give NotWellformedError. The rest are
  // well-formed but break the rules of XML-RPC. The range rows lie one step outside the type:
  // 2147483648 is one above the largest 32-bit integer, -2147483649 one below the smallest. 1e400
  // is a proper number but exceeds the largest double, about 1.8e308.
  const Row rows[] = {
      {"empty input", "", ulxr::NotWellformedError, 0},
      {"unclosed root", "<methodCall><methodName>m</methodName>", ulxr::NotWellformedError, 0},
      {"mismatched tags", "<methodCall>\n<methodName>m</methodName>\n<params></param>\n</methodCall>",
       ulxr::NotWellformedError, 3},
      {"a second root", "<methodCall><methodName>m</methodName></methodCall><methodCall/>",
       ulxr::NotWellformedError, 0},
      {"undefined entity", CallOf(ParamOf("<value>&nope;</value>")), ulxr::NotWellformedError, 0},
      {"control character", CallOf(ParamOf("<value>&#1;</value>")), ulxr::NotWellformedError, 0},
      {"unknown element", "<methodCall>\n<methodName>m</methodName>\n<foo/></methodCall>", ulxr::InvalidXmlRpcError, 3},
      {"binaryData has no text form", CallOf(ParamOf("<value><binaryData>AA</binaryData></value>")),
       ulxr::InvalidXmlRpcError, 0},
      {"i8 without its prefix", CallOf(ParamOf("<value><i8>1</i8></value>")), ulxr::InvalidXmlRpcError, 0},
      {"a response", "<methodResponse><params/></methodResponse>", ulxr::InvalidXmlRpcError, 0},
      {"no method name", "<methodCall><params/></methodCall>", ulxr::InvalidXmlRpcError, 0},
      {"name after params", "<methodCall><params/><methodName>m</methodName></methodCall>", ulxr::InvalidXmlRpcError, 0},
      {"two params", "<methodCall><methodName>m</methodName><params/><params/></methodCall>",
       ulxr::InvalidXmlRpcError, 0},
      {"element in the method name", "<methodCall><methodName><value/></methodName></methodCall>",
       ulxr::InvalidXmlRpcError, 0},
      {"text in params", CallOf("x"), ulxr::InvalidXmlRpcError, 0},
      {"param without value", CallOf("<param/>"), ulxr::InvalidXmlRpcError, 0},
      {"two values in a param", CallOf("<param><value/><value/></param>"), ulxr::InvalidXmlRpcError, 0},
      {"two types in a value", CallOf(ParamOf("<value><i4>1</i4><i4>2</i4></value>")), ulxr::InvalidXmlRpcError, 0},
      {"text before the type", CallOf(ParamOf("<value>x<i4>1</i4></value>")), ulxr::InvalidXmlRpcError, 0},
      {"text after the type", CallOf(ParamOf("<value><i4>1</i4>x</value>")), ulxr::InvalidXmlRpcError, 0},
      {"element in a scalar", CallOf(ParamOf("<value><i4><i4>1</i4></i4></value>")), ulxr::InvalidXmlRpcError, 0},
      {"i4 above the range", CallOf(ParamOf("<value><i4>2147483648</i4></value>")), ulxr::InvalidXmlRpcError, 0},
      {"int below the range", CallOf(ParamOf("<value><int>-2147483649</int></value>")), ulxr::InvalidXmlRpcError, 0},
      {"i4 with a fraction", CallOf(ParamOf("<value><i4>1.5</i4></value>")), ulxr::InvalidXmlRpcError, 0},
      {"empty i4", CallOf(ParamOf("<value><i4/></value>")), ulxr::InvalidXmlRpcError, 0},
      {"two signs", CallOf(ParamOf("<value><i4>+-1</i4></value>")), ulxr::InvalidXmlRpcError, 0},
      {"ex:i8 above the range", CallOf(ParamOf("<value><ex:i8>9223372036854775808</ex:i8></value>")),
       ulxr::InvalidXmlRpcError, 0},
      {"ex:i8 with letters", CallOf(ParamOf("<value><ex:i8>42abc</ex:i8></value>")), ulxr::InvalidXmlRpcError, 0},
      {"boolean 2", CallOf(ParamOf("<value><boolean>2</boolean></value>")), ulxr::InvalidXmlRpcError, 0},
      {"boolean true", CallOf(ParamOf("<value><boolean>true</boolean></value>")), ulxr::InvalidXmlRpcError, 0},
      {"double infinity", CallOf(ParamOf("<value><double>inf</double></value>")), ulxr::InvalidXmlRpcError, 0},
      {"double NaN", CallOf(ParamOf("<value><double>nan</double></value>")), ulxr::InvalidXmlRpcError, 0},
      {"double too large", CallOf(ParamOf("<value><double>1e400</double></value>")), ulxr::InvalidXmlRpcError, 0},
      {"double with letters", CallOf(ParamOf("<value><double>1.5x</double></value>")), ulxr::InvalidXmlRpcError, 0},
      {"bad base64", CallOf(ParamOf("<value><base64>@@@@</base64></value>")), ulxr::InvalidXmlRpcError, 0},
      {"array without data", CallOf(ParamOf("<value><array/></value>")), ulxr::InvalidXmlRpcError, 0},
      {"two data", CallOf(ParamOf("<value><array><data/><data/></array></value>")), ulxr::InvalidXmlRpcError, 0},
      {"member in data", CallOf(ParamOf("<value><array><data><member/></data></array></value>")),
       ulxr::InvalidXmlRpcError, 0},
      {"member without name", CallOf(ParamOf("<value><struct><member><value/></member></struct></value>")),
       ulxr::InvalidXmlRpcError, 0},
      {"member without value", CallOf(ParamOf("<value><struct><member><name>a</name></member></struct></value>")),
       ulxr::InvalidXmlRpcError, 0},
      {"member with two names",
       CallOf(ParamOf("<value><struct><member><name>a</name><name>b</name></member></struct></value>")),
       ulxr::InvalidXmlRpcError, 0},
      {"text in a struct", CallOf(ParamOf("<value><struct>x</struct></value>")), ulxr::InvalidXmlRpcError, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ulxr::MethodCallParser parser;
    // The parser is made outside the try block because it is used again after the error.
    try {
      parser.parse(row.xml.data(), row.xml.size(), true);
      // This records a failure without ending the test, so the remaining rows still run, and the
      // dump shows what was read by mistake.
      ADD_FAILURE() << "read: " << Dump(parser.getMethodCall());
    } catch (const ulxr::XmlException& e) {
      EXPECT_EQ(e.getFaultCode(), row.code) << e.why();
      if (row.line != 0) {
        EXPECT_EQ(e.getErrorLine(), row.line) << e.why();
      }
    }
    // An error is final. Even an empty last piece throws again, so a caller cannot go on with a
    // parser that has failed.
    EXPECT_THROW(parser.parse("", 0, true), ulxr::XmlException);
    // The document never became complete, so the getter throws RuntimeException and does not hand
    // out the part that was read before the error.
    EXPECT_THROW(parser.getMethodCall(), ulxr::RuntimeException);
  }
}

TEST(XmlRpcTextParserTest, ResponseErrorsNameTheirKind) {
  // These two wrap the value of a fault, so that the rows can vary its content alone.
  const std::string fault_start = "<methodResponse><fault><value>";
  const std::string fault_end = "</value></fault></methodResponse>";
  // A response holds either params with at most one param or a fault, not both and not neither.
  // The value of a fault must be a struct with a string faultString and an integer faultCode. In
  // the row with the code as text, the 1 stands without a type element, so it is a string and not
  // accepted as a code.
  const std::pair<const char*, std::string> rows[] = {
      {"empty response", "<methodResponse/>"},
      {"two params", "<methodResponse><params><param><value/></param><param><value/></param></params></methodResponse>"},
      {"params and fault", "<methodResponse><params/><fault><value/></fault></methodResponse>"},
      {"fault without value", "<methodResponse><fault/></methodResponse>"},
      {"fault of an int", fault_start + "<i4>1</i4>" + fault_end},
      {"fault without code", fault_start + "<struct><member><name>faultString</name><value/></member></struct>" +
                                 fault_end},
      {"fault code of text", fault_start +
                                 "<struct><member><name>faultString</name><value/></member><member><name>faultCode"
                                 "</name><value>1</value></member></struct>" +
                                 fault_end},
      {"fault string of an int", fault_start +
                                     "<struct><member><name>faultString</name><value><i4>1</i4></value></member>"
                                     "<member><name>faultCode</name><value><i4>1</i4></value></member></struct>" +
                                     fault_end},
      {"a call", "<methodCall><methodName>m</methodName></methodCall>"},
  };
  for (const auto& [label, xml] : rows) {
    SCOPED_TRACE(label);
    try {
      // The result is dropped, since reading alone has to throw.
      xmlrpc_testing::ReadResponse(xml);
      ADD_FAILURE() << "no exception";
    } catch (const ulxr::XmlException& e) {
      // Every row is well-formed XML, so NotWellformedError would mean that the document was
      // refused for the wrong reason.
      EXPECT_EQ(e.getFaultCode(), ulxr::InvalidXmlRpcError) << e.why();
    }
  }
}

}  // namespace
