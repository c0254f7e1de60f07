// Readers of text XML documents: a method call, a method response, or a
// lone value (what Value::getXml writes).
//
//   ulxr::MethodResponseParser parser;
//   parser.parse(text.data(), text.size(), true);   // throws XmlException
//   ulxr::MethodResponse response = std::move(parser).getMethodResponse();
//
// Reading takes time and memory in proportion to the document, however deep
// its values nest. A getter on a parser that is done with (std::move) hands
// over what was read without copying it; on a parser that is still needed
// it gives a copy, and may be called again.
//
// Input may come in pieces, the last one with `done`. The readers accept
// what the XML-RPC protocol allows (a value without a type element is
// a string; i4 and int are 32-bit integers), the 64-bit `ex:i8` and nothing
// else: an unknown element, text where none may stand, a value out of its
// type's range or values nested more than 200 deep throw XmlException with
// InvalidXmlRpcError; XML that is not well-formed throws it with
// NotWellformedError and the line. Element names are read as written, with
// namespaces off. An exception's text quotes at most 40 bytes of the input,
// as printable text, so that it can be sent back as a fault:
//
//   } catch (const ulxr::Exception& e) {
//     return ulxr::MethodResponse(e.getFaultCode(), e.why()).getXml();
//   }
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
class TextReader;
}  // namespace parser_internal

class ULXR_API ValueParser {
 public:
  ValueParser();
  ~ValueParser();
  ValueParser(const ValueParser&) = delete;
  ValueParser& operator=(const ValueParser&) = delete;

  void parse(const char* data, std::size_t size, bool done);
  // The value read; RuntimeException before the document is complete.
  // A copy, or on a parser that is done with, the value itself.
  Value getValue() const&;
  Value getValue() &&;

 private:
  std::unique_ptr<parser_internal::DocumentBuilder> builder_;
  std::unique_ptr<parser_internal::TextReader> reader_;
};

class ULXR_API MethodCallParser {
 public:
  MethodCallParser();
  ~MethodCallParser();
  MethodCallParser(const MethodCallParser&) = delete;
  MethodCallParser& operator=(const MethodCallParser&) = delete;

  void parse(const char* data, std::size_t size, bool done);
  // The call read; RuntimeException before the document is complete.
  // A copy, or on a parser that is done with, the call itself.
  MethodCall getMethodCall() const&;
  MethodCall getMethodCall() &&;

 private:
  std::unique_ptr<parser_internal::DocumentBuilder> builder_;
  std::unique_ptr<parser_internal::TextReader> reader_;
};

class ULXR_API MethodResponseParser {
 public:
  MethodResponseParser();
  ~MethodResponseParser();
  MethodResponseParser(const MethodResponseParser&) = delete;
  MethodResponseParser& operator=(const MethodResponseParser&) = delete;

  void parse(const char* data, std::size_t size, bool done);
  // The response read; RuntimeException before the document is complete.
  // A copy, or on a parser that is done with, the response itself.
  MethodResponse getMethodResponse() const&;
  MethodResponse getMethodResponse() &&;

 private:
  std::unique_ptr<parser_internal::DocumentBuilder> builder_;
  std::unique_ptr<parser_internal::TextReader> reader_;
};

}  // namespace ulxr
