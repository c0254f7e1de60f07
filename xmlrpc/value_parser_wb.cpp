// The binary XML readers: the document builder fed by the binary XML reader.
#include "xmlrpc/value_parser_wb.h"

#include "xmlrpc/internal/document_builder.h"
#include "xmlrpc/internal/wbxml_reader.h"

namespace ulxr {

using parser_internal::DocumentBuilder;
using parser_internal::RpcDocument;
using parser_internal::WbXmlReader;

// Decodes binary XML into a call, a response or a lone value, with the same kind of builder that
// the text parsers use, so that just the reader differs. The flag given to the reader is false for
// the lone value, which comes without a header, and true for the call and the response. The reader
// keeps a reference to the builder, so builder_ is created first and destroyed last. Input enters
// through parse, and a getter may be used once the document is complete.
ValueParserWb::ValueParserWb()
    : builder_(std::make_unique<DocumentBuilder>(RpcDocument::Value)),
      reader_(std::make_unique<WbXmlReader>(*builder_, false)) {}
ValueParserWb::~ValueParserWb() = default;
void ValueParserWb::parse(const char* data, std::size_t size, bool done) { reader_->parse(data, size, done); }

Value ValueParserWb::getValue() const& {
  builder_->requireComplete();
  return builder_->value();
}

Value ValueParserWb::getValue() && {
  builder_->requireComplete();
  return builder_->takeValue();
}

MethodCallParserWb::MethodCallParserWb()
    : builder_(std::make_unique<DocumentBuilder>(RpcDocument::MethodCall)),
      reader_(std::make_unique<WbXmlReader>(*builder_, true)) {}
MethodCallParserWb::~MethodCallParserWb() = default;
void MethodCallParserWb::parse(const char* data, std::size_t size, bool done) { reader_->parse(data, size, done); }

MethodCall MethodCallParserWb::getMethodCall() const& {
  builder_->requireComplete();
  return builder_->methodCall();
}

MethodCall MethodCallParserWb::getMethodCall() && {
  // As in the other getters, completeness is checked first, so an unfinished call is reported by
  // an exception and never moved out.
  builder_->requireComplete();
  return builder_->takeMethodCall();
}

MethodResponseParserWb::MethodResponseParserWb()
    : builder_(std::make_unique<DocumentBuilder>(RpcDocument::MethodResponse)),
      reader_(std::make_unique<WbXmlReader>(*builder_, true)) {}
MethodResponseParserWb::~MethodResponseParserWb() = default;
void MethodResponseParserWb::parse(const char* data, std::size_t size, bool done) { reader_->parse(data, size, done); }

MethodResponse MethodResponseParserWb::getMethodResponse() const& {
  builder_->requireComplete();
  return builder_->methodResponse();
}

MethodResponse MethodResponseParserWb::getMethodResponse() && {
  builder_->requireComplete();
  return builder_->takeMethodResponse();
}

}  // namespace ulxr
