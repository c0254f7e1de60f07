// Binary XML into the document builder.
#include "xmlrpc/internal/wbxml_reader.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "xmlrpc/internal/utf8_text.h"
#include "xmlrpc/wbxml.h"

namespace ulxr::parser_internal {
namespace {

constexpr unsigned char kSwitchPage = 0x00;
constexpr std::size_t kInputPiece = 64 * 1024;
constexpr std::uint32_t kCharsetUtf8 = 106;  // the IANA MIBenum of UTF-8
// WBXML 1.1 to 1.3; 1.0 has no character set in its header.
constexpr unsigned char kLowestVersion = 0x01;
constexpr unsigned char kHighestVersion = 0x03;

// The element of a tag token (content bit set).
bool WbXmlElementOf(unsigned char token, RpcElement* element) {
  static const struct {
    unsigned char token;
    RpcElement element;
  } kTokens[] = {
      {WbXmlValue, RpcElement::Value},
      {WbXmlArray, RpcElement::Array},
      {WbXmlData, RpcElement::Data},
      {WbXmlStruct, RpcElement::Struct},
      {WbXmlMember, RpcElement::Member},
      {WbXmlName, RpcElement::Name},
      {WbXmlBoolean, RpcElement::Boolean},
      {WbXmlInt, RpcElement::Int},
      {WbXmlI4, RpcElement::I4},
      {WbXmlDouble, RpcElement::Double},
      {WbXmlString, RpcElement::String},
      {WbXmlBase64, RpcElement::Base64},
      {WbXmlDateTime, RpcElement::DateTime},
      {WbXmlExInteger8, RpcElement::ExInteger8},
      {WbXmlBinaryData, RpcElement::BinaryData},
      {WbXmlMethodCall, RpcElement::MethodCall},
      {WbXmlMethodName, RpcElement::MethodName},
      {WbXmlParams, RpcElement::Params},
      {WbXmlParam, RpcElement::Param},
      {WbXmlMethodResponse, RpcElement::MethodResponse},
      {WbXmlFault, RpcElement::Fault},
  };
  for (const auto& entry : kTokens) {
    if (entry.token == token) {
      *element = entry.element;
      return true;
    }
  }
  return false;
}

std::string TokenText(unsigned char token) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", token);
  return text;
}

}  // namespace

// Without a header, the first byte of the input is already read as a token.
WbXmlReader::WbXmlReader(DocumentBuilder& builder, bool with_header)
    : builder_(builder), header_read_(!with_header) {}

void WbXmlReader::fail(int code, const std::string& what) const {
  // pos_ counts within buffer_ and offset_ counts the bytes erased before it, so the sum is a
  // position in the whole input: 65536 erased bytes and pos_ 10 give byte 65546.
  const std::string where = what + " at byte " + std::to_string(offset_ + pos_);
  throw XmlException(code, "Problem while parsing binary xml structure: " + where, 0, where);
}

// Seven bits come from each byte, highest first, and a set top bit announces another: 81 20 gives
// 1 * 128 + 32 = 160. False means that the bytes ran out. *at has then moved but *value has not
// been set, so callers pass a copy of the position and drop it.
bool WbXmlReader::readMultiByte(std::size_t* at, std::uint32_t* value) const {
  std::uint32_t result = 0;
  for (int count = 0;; ++count) {
    if (*at >= buffer_.size()) return false;
    const auto byte = static_cast<unsigned char>(buffer_[(*at)++]);
    if (count == 4 && (byte & 0x80) != 0) fail(NotWellformedError, "a multi-byte integer longer than 5 bytes");
    // Tested before the shift: a result above 0x1FFFFFF would lose its top bits.
    if (result > (0xFFFFFFFFu >> 7)) fail(NotWellformedError, "a multi-byte integer beyond 32 bits");
    result = result << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  *value = result;
  return true;
}

// Reads through a copy of pos_, which moves once the header and its string table are there in
// full; until then each call starts again at the version byte. For example, 03 01 6A 00 is version
// 1.3, public identifier 1, character set 106 and an empty string table.
bool WbXmlReader::readHeader() {
  std::size_t at = pos_;
  if (at >= buffer_.size()) return false;
  const auto version = static_cast<unsigned char>(buffer_[at++]);
  std::uint32_t public_id = 0;
  std::uint32_t charset = 0;
  std::uint32_t table_length = 0;
  if (!readMultiByte(&at, &public_id)) return false;
  if (public_id == 0) {
    // The public identifier is a string of the string table: its index.
    std::uint32_t index = 0;
    if (!readMultiByte(&at, &index)) return false;
  }
  if (!readMultiByte(&at, &charset) || !readMultiByte(&at, &table_length)) return false;
  if (version < kLowestVersion || version > kHighestVersion) fail(NotWellformedError, "an unknown WBXML version " + TokenText(version));
  if (charset != kCharsetUtf8) {
    fail(UnsupportedEncodingError, "the character set " + std::to_string(charset) + ", not UTF-8 (106)");
  }
  if (buffer_.size() - at < table_length) return false;
  // No token of this form refers to the string table, so it is skipped.
  pos_ = at + table_length;
  header_read_ = true;
  return true;
}

void WbXmlReader::openElement(unsigned char token) {
  RpcElement element;
  // The table lists tokens with the content bit set, so the bit is added for the search, and an
  // element is found with or without content.
  if (!WbXmlElementOf(static_cast<unsigned char>(token | kWbXmlContentBit), &element)) {
    fail(InvalidXmlRpcError, "the unknown tag token " + TokenText(token));
  }
  builder_.startElement(element);
  // An element without content gets no END token. It is closed at once and not counted in open_.
  if ((token & kWbXmlContentBit) != 0) {
    ++open_;
  } else {
    closeElement();
  }
}

// open_ must already leave out the closing element, as zero here means that the root has ended.
// This holds for a root without content too, since it was not counted.
void WbXmlReader::closeElement() {
  builder_.endElement();
  if (open_ == 0) root_closed_ = true;
}

// Takes the header or one token and returns true, or returns false when more input is needed. In
// that case pos_ stays at the start of the token, which is read again with the next piece.
bool WbXmlReader::step() {
  if (!header_read_) return readHeader();
  if (pos_ >= buffer_.size()) return false;
  // Stands after the test for remaining bytes, so that a finished document may end here, while one
  // more byte of any kind is an error.
  if (root_closed_) fail(NotWellformedError, "data after the end of the document");
  const auto token = static_cast<unsigned char>(buffer_[pos_]);
  std::size_t at = pos_ + 1;
  switch (token) {
    case kSwitchPage: {
      if (at >= buffer_.size()) return false;
      // Page 0 is accepted and changes nothing, as the tags are looked up without a page.
      if (buffer_[at] != 0) fail(NotWellformedError, "a switch to code page " + TokenText(buffer_[at]));
      pos_ = at + 1;
      return true;
    }
    case WbXmlEnd:
      if (open_ == 0) fail(NotWellformedError, "END outside an element");
      pos_ = at;
      // Counted down before closeElement(), which tests open_ for zero.
      --open_;
      closeElement();
      return true;
    case WbXmlInlineString: {
      // A string that arrives in many pieces is searched once, not again
      // from its start with each piece.
      const std::size_t zero = buffer_.find('\0', at + string_scanned_);
      if (zero == std::string::npos) {
        string_scanned_ = buffer_.size() - at;
        return false;
      }
      string_scanned_ = 0;
      if (open_ == 0) fail(NotWellformedError, "a string outside an element");
      // Checked once the terminating zero is there, so a character split between two pieces is
      // whole again by now.
      if (!text_internal::IsUtf8(std::string_view(buffer_.data() + at, zero - at))) {
        fail(InvalidCharacterError, "a string that is not UTF-8");
      }
      builder_.characters(buffer_.data() + at, zero - at);
      pos_ = zero + 1;
      return true;
    }
    case WbXmlOpaque: {
      std::uint32_t length = 0;
      if (!readMultiByte(&at, &length)) return false;
      // The data is passed on in one go. Until all of it has arrived, the length is read again on
      // each call.
      if (buffer_.size() - at < length) return false;
      // open_ is tested first because currentElement() may be asked only while an element is open.
      if (open_ == 0 || builder_.currentElement() != RpcElement::BinaryData) {
        fail(InvalidXmlRpcError, "opaque data outside binaryData");
      }
      builder_.characters(buffer_.data() + at, length);
      pos_ = at + length;
      return true;
    }
    default:
      break;
  }
  // What is left: the other global tokens, and tags.
  const unsigned char code = token & 0x3F;
  if (code <= 0x04) fail(NotWellformedError, "the unsupported token " + TokenText(token));
  if ((token & kWbXmlAttributeBit) != 0) fail(NotWellformedError, "attributes, which no element has");
  pos_ = at;
  openElement(token);
  return true;
}

void WbXmlReader::parse(const char* data, std::size_t size, bool done) {
  // Unlike the text reader, this one does not keep its first error; later calls get this general
  // one.
  if (failed_) {
    throw XmlException(NotWellformedError, "Problem while parsing binary xml structure: the parser failed before",
                       0, "the parser failed before");
  }
  failed_ = true;
  try {
    // The input is taken in pieces, so that the buffer holds no more than a
    // piece and a token that has not ended yet.
    do {
      const std::size_t piece = std::min(size, kInputPiece);
      buffer_.append(data, piece);
      data += piece;
      size -= piece;
      // Runs until the header or a token lacks bytes, or nothing is left.
      while (step()) {
      }
      // What is read goes; a token cut by the end of this piece stays.
      buffer_.erase(0, pos_);
      offset_ += pos_;
      pos_ = 0;
    } while (size > 0);
    if (done) {
      // Bytes left over belong to a header or token that was cut. header_read_ catches input with
      // no bytes at all where a header was due.
      if (!buffer_.empty() || !header_read_) fail(NotWellformedError, "the document is cut short");
      if (!root_closed_) {
        // With no element open and the root not closed, no element has started, as after a header
        // alone.
        fail(NotWellformedError, open_ == 0 ? "an empty document" : "the document is cut short inside an element");
      }
    }
  } catch (...) {
    // The root may have ended before the error, as with data after the document, so the builder
    // has to be told that its result does not count.
    builder_.abandon();
    throw;
  }
  failed_ = false;
}

}  // namespace ulxr::parser_internal
