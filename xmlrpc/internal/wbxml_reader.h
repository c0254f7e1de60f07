// Reads binary XML (the form described in wbxml.h) and hands its elements
// to a DocumentBuilder.
//
// Input may arrive in pieces: what is not yet a whole token waits for the
// next piece. Of the WBXML global tokens only END, STR_I, OPAQUE and a
// switch to code page 0 are read; attributes, entities, the string table's
// references, extensions and processing instructions are refused, as no
// writer of this form makes them. Opaque data stands only in binaryData,
// the one element that carries raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xmlrpc/internal/document_builder.h"

namespace ulxr::parser_internal {

class WbXmlReader {
 public:
  // `with_header`: the input starts with the document header (calls and
  // responses); a lone value has none.
  WbXmlReader(DocumentBuilder& builder, bool with_header);

  // Reads the next piece; `done` marks the last. Throws XmlException:
  // NotWellformedError for input that is not binary XML of this form (cut
  // short included), UnsupportedEncodingError for a character set other
  // than UTF-8, InvalidCharacterError for a string that is not UTF-8, the
  // builder's error for a document that is not XML-RPC.
  // After an error every call throws again.
  void parse(const char* data, std::size_t size, bool done);

 private:
  // Reads one header or token at pos_; false when the buffer ends first.
  bool step();
  bool readHeader();
  // A multi-byte integer at *at, advancing it; false when the buffer ends
  // first.
  bool readMultiByte(std::size_t* at, std::uint32_t* value) const;
  void openElement(unsigned char token);
  void closeElement();
  [[noreturn]] void fail(int code, const std::string& what) const;

  DocumentBuilder& builder_;
  bool header_read_;
  std::string buffer_;
  std::size_t pos_ = 0;     // next unread byte of buffer_
  std::size_t offset_ = 0;  // input offset of buffer_[0]
  std::size_t open_ = 0;    // elements open
  // Bytes after an inline string's token at pos_ known to hold no zero.
  std::size_t string_scanned_ = 0;
  bool root_closed_ = false;
  bool failed_ = false;
};

}  // namespace ulxr::parser_internal
