// Readers of binary XML documents (the form of wbxml.h): a method call, a
// method response, or a lone value (what Value::getWbXml writes, without a
// header).
//
//   ulxr::MethodResponseParserWb parser;
//   parser.parse(bytes.data(), bytes.size(), true);   // throws XmlException
//   ulxr::MethodResponse response = std::move(parser).getMethodResponse();
//
// They follow the same rules as the text readers (value_parser.h) and read
// two types more: raw binary data (token 0x75) and the 64-bit integer
// (token 0x53). Input that is not binary XML of this form, cut short or
// with data after its end, throws XmlException with NotWellformedError; a
// string that is not UTF-8 (which the text form cannot hold either) throws
// it with InvalidCharacterError.
#pragma once

#include <cstddef>
#include <memory>

#include "xmlrpc/export.h"
#include "xmlrpc/method_call.h"
#include "xmlrpc/method_response.h"
#include "xmlrpc/value.h"

namespace ulxr {

namespace parser_internal {
class DocumentBuilder;
class WbXmlReader;
}  // namespace parser_internal

class ULXR_API ValueParserWb {
 public:
  ValueParserWb();
  ~ValueParserWb();
  ValueParserWb(const ValueParserWb&) = delete;
  ValueParserWb& operator=(const ValueParserWb&) = delete;

  void parse(const char* data, std::size_t size, bool done);
  // The value read; RuntimeException before the document is complete.
  // A copy, or on a parser that is done with, the value itself.
  Value getValue() const&;
  Value getValue() &&;

 private:
  std::unique_ptr<parser_internal::DocumentBuilder> builder_;
  std::unique_ptr<parser_internal::WbXmlReader> reader_;
};

class ULXR_API MethodCallParserWb {
 public:
  MethodCallParserWb();
  ~MethodCallParserWb();
  MethodCallParserWb(const MethodCallParserWb&) = delete;
  MethodCallParserWb& operator=(const MethodCallParserWb&) = delete;

  void parse(const char* data, std::size_t size, bool done);
  // The call read; RuntimeException before the document is complete.
  // A copy, or on a parser that is done with, the call itself.
  MethodCall getMethodCall() const&;
  MethodCall getMethodCall() &&;

 private:
  std::unique_ptr<parser_internal::DocumentBuilder> builder_;
  std::unique_ptr<parser_internal::WbXmlReader> reader_;
};

class ULXR_API MethodResponseParserWb {
 public:
  MethodResponseParserWb();
  ~MethodResponseParserWb();
  MethodResponseParserWb(const MethodResponseParserWb&) = delete;
  MethodResponseParserWb& operator=(const MethodResponseParserWb&) = delete;

  void parse(const char* data, std::size_t size, bool done);
  // The response read; RuntimeException before the document is complete.
  // A copy, or on a parser that is done with, the response itself.
  MethodResponse getMethodResponse() const&;
  MethodResponse getMethodResponse() &&;

 private:
  std::unique_ptr<parser_internal::DocumentBuilder> builder_;
  std::unique_ptr<parser_internal::WbXmlReader> reader_;
};

}  // namespace ulxr
