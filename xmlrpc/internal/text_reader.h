// Reads text XML with expat (namespaces off, so "ex:i8" is one element
// name) and hands its elements to a DocumentBuilder.
#pragma once

#include <cstddef>
#include <exception>

#include "xmlrpc/internal/document_builder.h"

namespace ulxr::parser_internal {

class TextReader {
 public:
  explicit TextReader(DocumentBuilder& builder);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Reads the next piece; `done` marks the last. Throws XmlException:
  // NotWellformedError for XML that expat rejects, the builder's error for
  // a document that is not XML-RPC. After an error every call throws again.
  void parse(const char* data, std::size_t size, bool done);

 private:
  static void OnStartElement(void* self, const char* name, const char** attributes);
  static void OnEndElement(void* self, const char* name);
  static void OnCharacters(void* self, const char* data, int size);
  // Runs a builder step inside an expat callback: an exception is kept and
  // parsing stopped, as it must not unwind through expat.
  template <typename Step>
  void guarded(Step step);

  DocumentBuilder& builder_;
  void* parser_;  // XML_Parser, kept out of this header
  std::exception_ptr error_;
  bool failed_ = false;
};

}  // namespace ulxr::parser_internal
