// The text XML readers: the document builder fed by the text reader over expat.
#include "xmlrpc/value_parser.h"

#include "xmlrpc/internal/document_builder.h"
#include "xmlrpc/internal/text_reader.h"

namespace ulxr {

using parser_internal::DocumentBuilder;
using parser_internal::RpcDocument;
using parser_internal::TextReader;

// Feeds text XML to a document builder and hands out what was built, in three parsers that differ
// in the kind of document they expect. Input passes through parse to the reader, which works on
// the builder by reference, so builder_ has to be created before reader_ and destroyed after it.
// Each getter makes the builder confirm that the document is complete before it copies or takes
// the result, so the last piece must have been parsed by then.
ValueParser::ValueParser()
    : builder_(std::make_unique<DocumentBuilder>(RpcDocument::Value)), reader_(std::make_unique<TextReader>(*builder_)) {}
ValueParser::~ValueParser() = default;
void ValueParser::parse(const char* data, std::size_t size, bool done) { reader_->parse(data, size, done); }

Value ValueParser::getValue() const& {
  builder_->requireComplete();
  return builder_->value();
}

Value ValueParser::getValue() && {
  // The check comes before the take, so that a getter called too early throws before takeValue can
  // run.
  builder_->requireComplete();
  return builder_->takeValue();
}

MethodCallParser::MethodCallParser()
    : builder_(std::make_unique<DocumentBuilder>(RpcDocument::MethodCall)),
      reader_(std::make_unique<TextReader>(*builder_)) {}
MethodCallParser::~MethodCallParser() = default;
void MethodCallParser::parse(const char* data, std::size_t size, bool done) { reader_->parse(data, size, done); }

MethodCall MethodCallParser::getMethodCall() const& {
  builder_->requireComplete();
  return builder_->methodCall();
}

MethodCall MethodCallParser::getMethodCall() && {
  builder_->requireComplete();
  return builder_->takeMethodCall();
}

MethodResponseParser::MethodResponseParser()
    : builder_(std::make_unique<DocumentBuilder>(RpcDocument::MethodResponse)),
      reader_(std::make_unique<TextReader>(*builder_)) {}
MethodResponseParser::~MethodResponseParser() = default;
void MethodResponseParser::parse(const char* data, std::size_t size, bool done) { reader_->parse(data, size, done); }

MethodResponse MethodResponseParser::getMethodResponse() const& {
  builder_->requireComplete();
  return builder_->methodResponse();
}

MethodResponse MethodResponseParser::getMethodResponse() && {
  builder_->requireComplete();
  return builder_->takeMethodResponse();
}

}  // namespace ulxr
