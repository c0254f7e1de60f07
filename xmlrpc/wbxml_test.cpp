// The binary XML form: every value type against bytes written by hand from
// the token table, the forms the reader accepts beyond what the writer
// makes, reading in pieces, and the errors of input that is not this form.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xmlrpc/wbxml.h"
#include "xmlrpc/xmlrpc_test_util.h"

namespace {

using xmlrpc_testing::Bytes;
using xmlrpc_testing::Dump;
using xmlrpc_testing::MakeArray;
using xmlrpc_testing::MakeStruct;

// Compares writer output and parser results with WBXML given as hex text, which Bytes turns into
// raw bytes; Dump renders what a parser read as one line of text. The first two tests work on lone
// values or single pieces. The later ones add whole documents, a header followed by a root
// element, and feed them to the push parsers, whose last call must carry true. kHeader is hex text
// too, so it goes through Bytes before it is joined to a body.
const char kHeader[] = "01 01 6a 00";

// The reader is given the hand-written bytes, not the writer's output, so a mistake shared by
// writer and reader cannot cancel itself out.
TEST(XmlRpcWbXmlValueTest, EveryTypeEqualsTheTokenTableAndReadsBack) {
  struct Row {
    const char* label;
    ulxr::Value value;
    const char* bytes;
    const char* dump;
  };
  // In the integer row, 45 opens the value and 4d the i4, 03 starts an inline string, 2d 35 is
  // "-5", 00 ends the string and 01 01 close i4 and value. The struct row is built with b before a
  // but expects a first, so the order of members in the bytes is by name, not by insertion.
  // Literals with a zero byte carry an explicit length, since a plain C string would stop there.
  const Row rows[] = {
      {"boolean", ulxr::Boolean(true), "45 4b 03 31 00 01 01", "bool:1"},
      {"integer", ulxr::Integer(-5), "45 4d 03 2d 35 00 01 01", "int:-5"},
      {"double", ulxr::Double(0.5), "45 4e 03 30 2e 35 00 01 01", "double:3fe0000000000000"},
      {"string", ulxr::RpcString("h\xC3\xA9"), "45 4f 03 68 c3 a9 00 01 01", "string:68c3a9"},
      {"empty string", ulxr::RpcString(""), "45 4f 03 00 01 01", "string:"},
      {"date-time", ulxr::DateTime("20240131T08:15:00"),
       "45 51 03 32 30 32 34 30 31 33 31 54 30 38 3a 31 35 3a 30 30 00 01 01", "dateTime:20240131T08:15:00"},
      {"base64", ulxr::Base64(std::string("\0\xff", 2)), "45 50 03 41 50 38 3d 00 01 01", "base64:00ff"},
      {"64-bit integer", ulxr::Integer8(-2), "45 53 03 2d 32 00 01 01", "i8:-2"},
      {"binary data", ulxr::BinaryData(std::string("\0\x03", 2)), "45 75 c3 02 00 03 01 01", "binary:0003"},
      {"array", MakeArray({ulxr::Integer(1), ulxr::Boolean(false)}),
       "45 46 47  45 4d 03 31 00 01 01  45 4b 03 30 00 01 01  01 01 01", "array[int:1,bool:0]"},
      {"empty array", ulxr::Array(), "45 46 47 01 01 01", "array[]"},
      {"struct", MakeStruct({{"b", ulxr::Integer8(2)}, {"a", ulxr::RpcString("")}}),
       "45 48  49 4a 03 61 00 01 45 4f 03 00 01 01 01  49 4a 03 62 00 01 45 53 03 32 00 01 01 01  01 01",
       "struct{61=string:,62=i8:2}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.value.getWbXml(), Bytes(row.bytes));
    EXPECT_EQ(Dump(xmlrpc_testing::ReadValueWb(Bytes(row.bytes))), row.dump);
  }
}

TEST(XmlRpcWbXmlValueTest, WhatTheFormCannotCarryThrows) {
  // The length 2 keeps the zero byte in the string; built from the bare literal it would be "a",
  // which is valid.
  EXPECT_THROW(ulxr::RpcString(std::string("a\0", 2)).getWbXml(), ulxr::ParameterException);
  EXPECT_THROW(MakeStruct({{std::string("\0", 1), ulxr::Integer(1)}}).getWbXml(), ulxr::ParameterException);
  // Every string of the form is UTF-8, as the header declares.
  ulxr::MethodCall latin1_name("caf\xE9");
  // Each write is wrapped in a function so that it throws inside the loop's try block and not
  // while the array is built. E9 and C3 are lead bytes with no continuation after them, FF occurs
  // nowhere in UTF-8, and ED A0 80 has the three-byte pattern but encodes the surrogate U+D800.
  const std::function<std::string()> not_utf8[] = {
      [] { return ulxr::RpcString("caf\xE9").getWbXml(); },
      [] { return ulxr::RpcString("\xED\xA0\x80").getWbXml(); },
      [] { return MakeStruct({{"\xC3", ulxr::Integer(1)}}).getWbXml(); },
      [] { return ulxr::DateTime("\xFF").getWbXml(); },
      [&] { return latin1_name.getWbXml(); },
  };
  for (const auto& write : not_utf8) {
    // A plain try block is used because the fault code is checked as well as the type; a write
    // that returns is recorded as a failure and the loop goes on.
    try {
      write();
      ADD_FAILURE() << "no exception";
    } catch (const ulxr::ParameterException& e) {
      EXPECT_EQ(e.getFaultCode(), ulxr::InvalidCharacterError);
    }
  }
  EXPECT_THROW(ulxr::Value().getWbXml(), ulxr::RuntimeException);
  // 2097152 is 128 to the power 3, the smallest length that needs four groups of 7 bits. The
  // groups are 1, 0, 0, 0, and all but the last get the high bit: 81 80 80 00 after the opaque
  // token c3.
  EXPECT_EQ(ulxr::getWbXmlOpaque(std::string(2097152, 'x')).substr(0, 5), Bytes("c3 81 80 80 00"));
}

TEST(XmlRpcWbXmlReaderTest, ReadsFormsTheWriterDoesNotMake) {
  struct Row {
    const char* label;
    std::string bytes;
    const char* dump;
  };
  // The int row uses token 4c where the writer makes 4d, and its text is "+9". Tokens 05 and 0f
  // are 45 and 4f without the content bit 40, so no END belongs to them. In the page row, 00 00 is
  // the switch token followed by page number 0.
  const Row rows[] = {
      {"int token", Bytes("45 4c 03 2b 39 00 01 01"), "int:9"},
      {"value without type", Bytes("45 03 61 62 00 01"), "string:6162"},
      {"value without content", Bytes("05"), "string:"},
      {"string without content", Bytes("45 0f 01"), "string:"},
      {"text in several strings", Bytes("45 4f 03 61 00 03 62 00 01 01"), "string:6162"},
      {"switch to page 0", Bytes("45 00 00 4d 03 31 00 01 01"), "int:1"},
      {"blanks between elements", Bytes("45 46 03 20 0a 00 47 01 01 01"), "array[]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Dump(xmlrpc_testing::ReadValueWb(row.bytes)), row.dump);
  }
  // Headers of WBXML 1.3, a public identifier from the string table, and a
  // string table to skip.
  const std::string body = Bytes("64 62 63 45 4d 03 31 00 01 01 01 01 01");
  EXPECT_EQ(Dump(xmlrpc_testing::ReadResponseWb(Bytes("03 01 6a 00") + body)), "response\nint:1\n");
  // Here 00 says that the public identifier is an index into the string table, 02 is that index,
  // 6a the character set, 03 the length of the table and 61 00 62 its three bytes. The reader must
  // skip exactly those three to find the root.
  EXPECT_EQ(Dump(xmlrpc_testing::ReadResponseWb(Bytes("01 00 02 6a 03 61 00 62") + body)), "response\nint:1\n");
}

TEST(XmlRpcWbXmlReaderTest, PiecesOfAnySizeGiveTheSameDocument) {
  ulxr::MethodCall call("pieces");
  // A long string that pieces cut, then short ones.
  call.addParam(MakeArray({ulxr::BinaryData(std::string(300, '\0')), ulxr::RpcString(std::string(100, 's')),
                           ulxr::RpcString("text"), ulxr::Integer8(-9)}));
  const std::string wb = call.getWbXml();
  const std::string whole = Dump(xmlrpc_testing::ReadCallWb(wb));
  // Size 1 cuts at every possible place, also inside multi-byte numbers: the 300 bytes of binary
  // data have the length 82 2c, as 2 * 128 + 44 is 300. Even at 64 that data spans several calls,
  // so the parser has to keep its state from one call to the next.
  for (const std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
    SCOPED_TRACE(piece);
    ulxr::MethodCallParserWb parser;
    for (std::size_t at = 0; at < wb.size(); at += piece) {
      // The last piece may be shorter than the rest. The final flag is true just for the piece
      // that reaches the end of the bytes.
      const std::size_t n = std::min(piece, wb.size() - at);
      parser.parse(wb.data() + at, n, at + n == wb.size());
    }
    EXPECT_EQ(Dump(parser.getMethodCall()), whole);
  }
}

TEST(XmlRpcWbXmlReaderTest, InputThatIsNotThisFormThrows) {
  // A complete response holding the integer 1, without a header. The five END bytes close i4,
  // value, param, params and methodResponse, so dropping the last byte leaves the root open.
  const std::string response = Bytes("64 62 63 45 4d 03 31 00 01 01 01 01 01");
  struct Row {
    const char* label;
    std::string bytes;
    int code;
  };
  // The code tells how far the reader got: broken or unsupported WBXML is not well-formed, while
  // sound WBXML with the wrong elements is invalid XML-RPC. The length 90 80 80 80 00 is 16 *
  // 2^28, or 2^32, one more than 32 bits hold. The six-byte length is only 1 but has too many
  // bytes. In the split character, c3 and a9 would be valid together, yet each inline string must
  // be UTF-8 by itself. The 64-bit row is 2^63, one above the largest value.
  const Row rows[] = {
      {"empty input", "", ulxr::NotWellformedError},
      {"header only", Bytes(kHeader), ulxr::NotWellformedError},
      {"cut header", Bytes("01 01"), ulxr::NotWellformedError},
      {"WBXML 1.0", Bytes("00 01 00") + response, ulxr::NotWellformedError},
      {"unknown version", Bytes("04 01 6a 00") + response, ulxr::NotWellformedError},
      {"Latin-1", Bytes("01 01 04 00") + response, ulxr::UnsupportedEncodingError},
      {"string table cut short", Bytes("01 01 6a 05 61"), ulxr::NotWellformedError},
      {"cut inside an element", Bytes(kHeader) + response.substr(0, response.size() - 1), ulxr::NotWellformedError},
      {"cut inside a string", Bytes(kHeader) + Bytes("64 62 63 45 4d 03 31"), ulxr::NotWellformedError},
      {"cut opaque length", Bytes(kHeader) + Bytes("64 62 63 45 75 c3 81"), ulxr::NotWellformedError},
      {"cut opaque data", Bytes(kHeader) + Bytes("64 62 63 45 75 c3 05 00"), ulxr::NotWellformedError},
      {"length beyond 32 bits", Bytes(kHeader) + Bytes("64 62 63 45 75 c3 90 80 80 80 00"), ulxr::NotWellformedError},
      {"length of 6 bytes", Bytes(kHeader) + Bytes("64 62 63 45 75 c3 80 80 80 80 80 01"), ulxr::NotWellformedError},
      {"END outside an element", Bytes(kHeader) + Bytes("01"), ulxr::NotWellformedError},
      {"data after the end", Bytes(kHeader) + response + Bytes("01"), ulxr::NotWellformedError},
      {"second root", Bytes(kHeader) + response + response, ulxr::NotWellformedError},
      {"string before the root", Bytes(kHeader) + Bytes("03 61 00") + response, ulxr::NotWellformedError},
      {"attributes", Bytes(kHeader) + Bytes("e4 01 01"), ulxr::NotWellformedError},
      {"entity", Bytes(kHeader) + Bytes("64 62 63 45 4f 02 41 01 01 01 01 01"), ulxr::NotWellformedError},
      {"string table reference", Bytes(kHeader) + Bytes("64 62 63 45 4f 83 00 01 01 01 01 01"),
       ulxr::NotWellformedError},
      {"literal tag", Bytes(kHeader) + Bytes("64 04 00 01"), ulxr::NotWellformedError},
      {"extension", Bytes(kHeader) + Bytes("64 62 63 45 4f 40 61 00 01 01 01 01 01"), ulxr::NotWellformedError},
      {"processing instruction", Bytes(kHeader) + Bytes("43 61 00 01") + response, ulxr::NotWellformedError},
      {"switch to page 1", Bytes(kHeader) + Bytes("00 01") + response, ulxr::NotWellformedError},
      {"unknown tag", Bytes(kHeader) + Bytes("64 62 63 45 7f 01 01 01 01 01"), ulxr::InvalidXmlRpcError},
      {"opaque in a string", Bytes(kHeader) + Bytes("64 62 63 45 4f c3 01 61 01 01 01 01 01"),
       ulxr::InvalidXmlRpcError},
      {"a string that is not UTF-8", Bytes(kHeader) + Bytes("64 62 63 45 4f 03 63 61 66 e9 00 01 01 01 01 01"),
       ulxr::InvalidCharacterError},
      {"a surrogate in a string", Bytes(kHeader) + Bytes("64 62 63 45 4f 03 ed a0 80 00 01 01 01 01 01"),
       ulxr::InvalidCharacterError},
      {"a character split between two strings",
       Bytes(kHeader) + Bytes("64 62 63 45 4f 03 c3 00 03 a9 00 01 01 01 01 01"), ulxr::InvalidCharacterError},
      {"an untyped value that is not UTF-8", Bytes(kHeader) + Bytes("64 62 63 45 03 80 00 01 01 01 01"),
       ulxr::InvalidCharacterError},
      {"a member name that is not UTF-8",
       Bytes(kHeader) + Bytes("64 62 63 45 48 49 4a 03 ff 00 01 45 4d 03 31 00 01 01 01 01 01 01 01 01 01"),
       ulxr::InvalidCharacterError},
      {"64-bit integer out of range", Bytes(kHeader) + Bytes("64 62 63 45 53 03") + "9223372036854775808" +
       Bytes("00 01 01 01 01 01"), ulxr::InvalidXmlRpcError},
      {"binary data outside a value", Bytes(kHeader) + Bytes("64 62 63 75 c3 00 01 01 01 01"),
       ulxr::InvalidXmlRpcError},
      {"a call", ulxr::MethodCall("m").getWbXml(), ulxr::InvalidXmlRpcError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row needs its own parser, because one that has failed refuses everything after it.
    ulxr::MethodResponseParserWb parser;
    try {
      // The whole input goes in as the final piece, so a document that is cut short must be
      // reported here and cannot wait for more bytes.
      parser.parse(row.bytes.data(), row.bytes.size(), true);
      ADD_FAILURE() << "read: " << Dump(parser.getMethodResponse());
    } catch (const ulxr::XmlException& e) {
      EXPECT_EQ(e.getFaultCode(), row.code) << e.why();
    }
    // A parser that failed stays failed.
    EXPECT_THROW(parser.parse("", 0, true), ulxr::XmlException);
    // After a failure no partly read response may be handed out.
    EXPECT_THROW(parser.getMethodResponse(), ulxr::RuntimeException);
  }
}

}  // namespace
