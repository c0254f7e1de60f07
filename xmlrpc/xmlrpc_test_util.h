// Helpers of the library's tests: a canonical one-line dump of values,
// calls and responses, parsing in one call, and counting value copies.
//
// The dump is the text that xmlrpc_check.py prints for what Python
// reads, so a test compares the two directly: "int:42", "bool:1",
// "double:<IEEE bits, 16 hex digits>", "string:<hex of the bytes>",
// "dateTime:<text>", "base64:<hex>", "array[<item>,...]",
// "struct{<hex of name>=<item>,...}" with members in name order. Python has
// one integer type; with `integers_apart` a 64-bit integer dumps as "i8:"
// to tell it from a 32-bit one. Raw binary data ("binary:<hex>") and void
// exist only here.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/testing/test_bytes.h"
#include "xmlrpc/binary_data.h"
#include "xmlrpc/integer8.h"
#include "xmlrpc/method_call.h"
#include "xmlrpc/method_response.h"
#include "xmlrpc/value.h"
#include "xmlrpc/value_parser.h"
#include "xmlrpc/value_parser_wb.h"

namespace xmlrpc_testing {

inline std::string Dump(const ulxr::Value& v, bool integers_apart = true) {
  using platform::testing::HexDump;
  switch (v.getType()) {
    case ulxr::RpcBoolean:
      return std::string("bool:") + (static_cast<const ulxr::Boolean&>(v).getBoolean() ? "1" : "0");
    case ulxr::RpcInteger:
      return "int:" + std::to_string(static_cast<const ulxr::Integer&>(v).getInteger());
    case ulxr::RpcExInteger8:
      return (integers_apart ? "i8:" : "int:") + std::to_string(static_cast<const ulxr::Integer8&>(v).getInteger());
    case ulxr::RpcDouble: {
      char bits[17];
      std::snprintf(bits, sizeof bits, "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(static_cast<const ulxr::Double&>(v).getDouble())));
      return std::string("double:") + bits;
    }
    case ulxr::RpcStrType:
      return "string:" + HexDump(static_cast<const ulxr::RpcString&>(v).getString());
    case ulxr::RpcDateTime:
      return "dateTime:" + static_cast<const ulxr::DateTime&>(v).getDateTime();
    case ulxr::RpcBase64:
      return "base64:" + HexDump(static_cast<const ulxr::Base64&>(v).getString());
    case ulxr::RpcBinaryData:
      return "binary:" + HexDump(static_cast<const ulxr::BinaryData&>(v).getString());
    case ulxr::RpcArray: {
      const ulxr::Array& a = v;
      std::string out = "array[";
      for (std::size_t i = 0; i < a.size(); ++i) out += (i ? "," : "") + Dump(a.getItem(i), integers_apart);
      return out + "]";
    }
    case ulxr::RpcStruct: {
      const ulxr::Struct& s = v;
      std::string out = "struct{";
      bool first = true;
      for (const std::string& name : s.getMemberNames()) {
        out += (first ? "" : ",") + HexDump(name) + "=" + Dump(s.getMember(name), integers_apart);
        first = false;
      }
      return out + "}";
    }
    case ulxr::RpcVoid:
      return "void";
    default:
      return "?";
  }
}

// "call <hex of name>" and one line per parameter.
inline std::string Dump(const ulxr::MethodCall& call, bool integers_apart = true) {
  std::string out = "call " + platform::testing::HexDump(call.getMethodName()) + "\n";
  for (std::size_t i = 0; i < call.numParams(); ++i) out += Dump(call.getParam(i), integers_apart) + "\n";
  return out;
}

// "response" and a line with the value (none for void), or
// "fault <code> <hex of text>".
inline std::string Dump(const ulxr::MethodResponse& response, bool integers_apart = true) {
  if (!response.isOK()) {
    const ulxr::Struct& fault = response.getResult();
    const ulxr::Integer& code = fault.getMember("faultCode");
    const ulxr::RpcString& text = fault.getMember("faultString");
    return "fault " + std::to_string(code.getInteger()) + " " + platform::testing::HexDump(text.getString()) + "\n";
  }
  if (response.getResult().isVoid()) return "response\n";
  return "response\n" + Dump(response.getResult(), integers_apart) + "\n";
}

// The values copied in the process since it was made.
class CopyCount {
 public:
  CopyCount() : start_(ulxr::valueCopiesForTesting()) {}
  std::uint64_t operator()() const { return ulxr::valueCopiesForTesting() - start_; }

 private:
  std::uint64_t start_;
};

template <typename Parser>
Parser& Feed(Parser& parser, const std::string& document) {
  parser.parse(document.data(), document.size(), true);
  return parser;
}

inline ulxr::MethodCall ReadCall(const std::string& xml) {
  ulxr::MethodCallParser parser;
  return std::move(Feed(parser, xml)).getMethodCall();
}
inline ulxr::MethodResponse ReadResponse(const std::string& xml) {
  ulxr::MethodResponseParser parser;
  return std::move(Feed(parser, xml)).getMethodResponse();
}
inline ulxr::Value ReadValue(const std::string& xml) {
  ulxr::ValueParser parser;
  return std::move(Feed(parser, xml)).getValue();
}
inline ulxr::MethodCall ReadCallWb(const std::string& wb) {
  ulxr::MethodCallParserWb parser;
  return std::move(Feed(parser, wb)).getMethodCall();
}
inline ulxr::MethodResponse ReadResponseWb(const std::string& wb) {
  ulxr::MethodResponseParserWb parser;
  return std::move(Feed(parser, wb)).getMethodResponse();
}
inline ulxr::Value ReadValueWb(const std::string& wb) {
  ulxr::ValueParserWb parser;
  return std::move(Feed(parser, wb)).getValue();
}

// Bytes written as hex digits with blanks between them for reading.
inline std::string Bytes(const std::string& spaced_hex) {
  std::string digits;
  for (const char c : spaced_hex) {
    if (c != ' ') digits += c;
  }
  return platform::testing::Unhex(digits);
}

// A struct with members given in order.
inline ulxr::Struct MakeStruct(std::initializer_list<std::pair<std::string, ulxr::Value>> members) {
  ulxr::Struct s;
  for (const auto& [name, value] : members) s.addMember(name, value);
  return s;
}

inline ulxr::Array MakeArray(std::initializer_list<ulxr::Value> items) {
  ulxr::Array a;
  for (const ulxr::Value& item : items) a.addItem(item);
  return a;
}

}  // namespace xmlrpc_testing
