// Text XML through expat into the document builder.
#include "xmlrpc/internal/text_reader.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace ulxr::parser_internal {
namespace {

XML_Parser AsExpat(void* parser) { return static_cast<XML_Parser>(parser); }

// The element of a text XML name. binaryData has no text form, so its name
// is unknown here like any other.
bool TextElementOf(const char* name, RpcElement* element) {
  static const RpcElement kTextElements[] = {
      RpcElement::MethodCall, RpcElement::MethodName, RpcElement::Params,   RpcElement::Param,
      RpcElement::MethodResponse, RpcElement::Fault, RpcElement::Value,    RpcElement::Array,
      RpcElement::Data,       RpcElement::Struct,     RpcElement::Member,   RpcElement::Name,
      RpcElement::Boolean,    RpcElement::Int,        RpcElement::I4,       RpcElement::Double,
      RpcElement::String,     RpcElement::Base64,     RpcElement::DateTime, RpcElement::ExInteger8,
  };
  for (const RpcElement e : kTextElements) {
    if (std::strcmp(name, elementName(e)) == 0) {
      *element = e;
      return true;
    }
  }
  return false;
}

}  // namespace

TextReader::TextReader(DocumentBuilder& builder) : builder_(builder), parser_(XML_ParserCreate(nullptr)) {
  if (parser_ == nullptr) throw std::bad_alloc();
  XML_SetUserData(AsExpat(parser_), this);
  XML_SetElementHandler(AsExpat(parser_), &TextReader::OnStartElement, &TextReader::OnEndElement);
  XML_SetCharacterDataHandler(AsExpat(parser_), &TextReader::OnCharacters);
}

TextReader::~TextReader() { XML_ParserFree(AsExpat(parser_)); }

template <typename Step>
void TextReader::guarded(Step step) {
  if (error_) return;
  try {
    step();
  } catch (const XmlException& e) {
    const int line = static_cast<int>(XML_GetCurrentLineNumber(AsExpat(parser_)));
    error_ = std::make_exception_ptr(XmlException(e.getFaultCode(), e.why(), line, e.getErrorString()));
    XML_StopParser(AsExpat(parser_), XML_FALSE);
  } catch (...) {
    error_ = std::current_exception();
    XML_StopParser(AsExpat(parser_), XML_FALSE);
  }
}

void TextReader::OnStartElement(void* self, const char* name, const char**) {
  auto* reader = static_cast<TextReader*>(self);
  reader->guarded([&] {
    RpcElement element;
    if (!TextElementOf(name, &element)) {
      const std::string what = std::string("unknown element <") + name + ">";
      throw XmlException(InvalidXmlRpcError, "Invalid XML-RPC document: " + what + ".", 0, what);
    }
    reader->builder_.startElement(element);
  });
}

void TextReader::OnEndElement(void* self, const char*) {
  auto* reader = static_cast<TextReader*>(self);
  reader->guarded([&] { reader->builder_.endElement(); });
}

void TextReader::OnCharacters(void* self, const char* data, int size) {
  auto* reader = static_cast<TextReader*>(self);
  reader->guarded([&] { reader->builder_.characters(data, static_cast<std::size_t>(size)); });
}

void TextReader::parse(const char* data, std::size_t size, bool done) {
  if (failed_) {
    if (error_) std::rethrow_exception(error_);
    throw XmlException(NotWellformedError, "Problem while parsing xml structure", 0, "the parser failed before");
  }
  failed_ = true;
  // expat takes an int length; larger input goes in pieces.
  do {
    const std::size_t piece = size > INT_MAX ? static_cast<std::size_t>(INT_MAX) : size;
    const bool last = done && piece == size;
    if (XML_Parse(AsExpat(parser_), data, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      if (error_) {
        builder_.abandon();
        std::rethrow_exception(error_);
      }
      const XML_Parser p = AsExpat(parser_);
      const std::string what = XML_ErrorString(XML_GetErrorCode(p));
      const int line = static_cast<int>(XML_GetCurrentLineNumber(p));
      error_ = std::make_exception_ptr(XmlException(
          NotWellformedError, "Problem while parsing xml structure, line " + std::to_string(line) + ": " + what,
          line, what));
      builder_.abandon();
      std::rethrow_exception(error_);
    }
    data += piece;
    size -= piece;
  } while (size > 0);
  if (done && !builder_.isComplete()) {
    error_ = std::make_exception_ptr(XmlException(InvalidXmlRpcError, "Invalid XML-RPC document: it is incomplete.",
                                                  0, "incomplete document"));
    std::rethrow_exception(error_);
  }
  failed_ = false;
}

}  // namespace ulxr::parser_internal
