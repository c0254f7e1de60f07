// Text XML through expat into the document builder.
#include "xmlrpc/internal/text_reader.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "xmlrpc/internal/utf8_text.h"

namespace ulxr::parser_internal {
namespace {

XML_Parser AsExpat(void* parser) { return static_cast<XML_Parser>(parser); }

// The size also keeps every length within the int that XML_Parse takes.
constexpr std::size_t kExpatPiece = 64 * 1024;

// The element of a text XML name. binaryData has no text form, so its name
// is unknown here like any other. Names are told apart by their first
// letter first, as every element start asks.
bool TextElementOf(const char* name, RpcElement* element) {
  static const RpcElement kA[] = {RpcElement::Array};
  static const RpcElement kB[] = {RpcElement::Boolean, RpcElement::Base64};
  static const RpcElement kD[] = {RpcElement::Data, RpcElement::Double, RpcElement::DateTime};
  static const RpcElement kE[] = {RpcElement::ExInteger8};
  static const RpcElement kF[] = {RpcElement::Fault};
  static const RpcElement kI[] = {RpcElement::I4, RpcElement::Int};
  static const RpcElement kM[] = {RpcElement::Member, RpcElement::MethodName, RpcElement::MethodCall,
                                  RpcElement::MethodResponse};
  static const RpcElement kN[] = {RpcElement::Name};
  static const RpcElement kP[] = {RpcElement::Param, RpcElement::Params};
  static const RpcElement kS[] = {RpcElement::String, RpcElement::Struct};
  static const RpcElement kV[] = {RpcElement::Value};
  // A first letter without a case returns false at once, and so does an empty name, whose first
  // character is the terminating zero. For "struct" the letter s leaves String and Struct, so two
  // comparisons settle it. An element with a text form must stand in the list of its first letter,
  // or it is reported as unknown.
  std::span<const RpcElement> candidates;
  switch (name[0]) {
    case 'a': candidates = kA; break;
    case 'b': candidates = kB; break;
    case 'd': candidates = kD; break;
    case 'e': candidates = kE; break;
    case 'f': candidates = kF; break;
    case 'i': candidates = kI; break;
    case 'm': candidates = kM; break;
    case 'n': candidates = kN; break;
    case 'p': candidates = kP; break;
    case 's': candidates = kS; break;
    case 'v': candidates = kV; break;
    default: return false;
  }
  for (const RpcElement e : candidates) {
    // The whole name must match, case included: "params" fails against Param and then matches
    // Params.
    if (std::strcmp(name, elementName(e)) == 0) {
      *element = e;
      return true;
    }
  }
  return false;
}

}  // namespace

// The builder is held by reference and must outlive the reader. With a null encoding, expat goes
// by the document itself, its XML declaration or byte order mark.
TextReader::TextReader(DocumentBuilder& builder) : builder_(builder), parser_(XML_ParserCreate(nullptr)) {
  if (parser_ == nullptr) throw std::bad_alloc();
  // The callbacks get this pointer back as self, so the reader has to stay at its address while
  // the parser lives; the deleted copy operations see to that.
  XML_SetUserData(AsExpat(parser_), this);
  XML_SetElementHandler(AsExpat(parser_), &TextReader::OnStartElement, &TextReader::OnEndElement);
  XML_SetCharacterDataHandler(AsExpat(parser_), &TextReader::OnCharacters);
}

TextReader::~TextReader() { XML_ParserFree(AsExpat(parser_)); }

template <typename Step>
void TextReader::guarded(Step step) {
  // Expat may still deliver an event after it was told to stop, such as the end of an empty
  // element whose start failed. Such an event must neither reach the builder nor replace the first
  // error.
  if (error_) return;
  try {
    step();
  } catch (const XmlException& e) {
    // The builder knows nothing of positions, so its exception is built anew with the line expat
    // has reached; fault code and texts stay the same.
    const int line = static_cast<int>(XML_GetCurrentLineNumber(AsExpat(parser_)));
    error_ = std::make_exception_ptr(XmlException(e.getFaultCode(), e.why(), line, e.getErrorString()));
    // XML_FALSE makes the stop final. XML_Parse then returns an error, which leads parse() to the
    // exception kept here.
    XML_StopParser(AsExpat(parser_), XML_FALSE);
  } catch (...) {
    // Anything else, such as std::bad_alloc, is kept unchanged and without a line.
    error_ = std::current_exception();
    XML_StopParser(AsExpat(parser_), XML_FALSE);
  }
}

void TextReader::OnStartElement(void* self, const char* name, const char**) {
  auto* reader = static_cast<TextReader*>(self);
  reader->guarded([&] {
    RpcElement element;
    if (!TextElementOf(name, &element)) {
      // The name is the input's and may be of any length.
      const std::string what = "unknown element <" + text_internal::InputExcerpt(name) + ">";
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
  // Expat may split one text over several calls, and data has no terminating zero, so the size
  // goes along.
  reader->guarded([&] { reader->builder_.characters(data, static_cast<std::size_t>(size)); });
}

void TextReader::parse(const char* data, std::size_t size, bool done) {
  if (failed_) {
    // The first error is repeated as it was. error_ is empty if the earlier call was left by an
    // exception that was not stored, for example one thrown while a message was being put
    // together.
    if (error_) std::rethrow_exception(error_);
    throw XmlException(NotWellformedError, "Problem while parsing xml structure", 0, "the parser failed before");
  }
  // Set before the work and cleared after the last check, so that every exit by an exception
  // leaves the reader failed.
  failed_ = true;
  // expat copies what it is given into its own buffer before it reads it,
  // so the input goes in pieces: the buffer stays small however large the
  // document.
  do {
    const std::size_t piece = std::min(size, kExpatPiece);
    // With done set, 150000 bytes go as 65536, 65536 and 18928, and just the third is marked last.
    // An empty final call still passes through the loop once, which tells expat that the input has
    // ended.
    const bool last = done && piece == size;
    if (XML_Parse(AsExpat(parser_), data, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      // A stored error means that a callback stopped the parser. It goes first, as expat itself
      // would merely report that parsing was aborted.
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
  // While more input may follow, an unfinished document is no error, so this waits for done.
  if (done && !builder_.isComplete()) {
    error_ = std::make_exception_ptr(XmlException(InvalidXmlRpcError, "Invalid XML-RPC document: it is incomplete.",
                                                  0, "incomplete document"));
    std::rethrow_exception(error_);
  }
  failed_ = false;
}

}  // namespace ulxr::parser_internal
