// The library's exceptions and the XML-RPC fault codes they carry.
//
// Every failure of the library is thrown as one of these, so a caller that
// catches `ulxr::Exception` sees them all:
//
//   try {
//     parser.parse(data.data(), data.size(), true);
//   } catch (const ulxr::Exception& e) {
//     return ulxr::MethodResponse(e.getFaultCode(), e.why());
//   }
//
// Where a text names what it was given, it quotes at most 40 bytes of it,
// cut between characters, with whatever is not printable text escaped
// (\xNN): every such fault can be written as text XML, whatever the input.
#pragma once

#include <exception>
#include <string>

#include "xmlrpc/export.h"

namespace ulxr {

// 8-bit text: UTF-8 in every document the library writes or reads.
using CppString = std::string;

// The fault codes the XML-RPC community agreed on for interoperable servers.
constexpr int NotWellformedError = -32700;
constexpr int UnsupportedEncodingError = -32701;
constexpr int InvalidCharacterError = -32702;
constexpr int InvalidXmlRpcError = -32600;
constexpr int ApplicationError = -32500;

class ULXR_API Exception : public std::exception {
 public:
  Exception(int fault_code, const CppString& why);
  ~Exception() override;

  CppString why() const;
  int getFaultCode() const;
  const char* what() const noexcept override;

 private:
  int fault_code_;
  CppString why_;
};

// A failure while doing what was asked: a missing member, a value that has
// no form in the requested document kind.
class ULXR_API RuntimeException : public Exception {
 public:
  using Exception::Exception;
  ~RuntimeException() override;
};

// A value of the wrong type, or text a value cannot carry.
class ULXR_API ParameterException : public Exception {
 public:
  using Exception::Exception;
  ~ParameterException() override;
};

// A document that cannot be read: not well-formed, or not an XML-RPC
// document. The line is the text line where reading stopped (0 for binary
// XML, whose message names the byte offset instead).
class ULXR_API XmlException : public Exception {
 public:
  XmlException(int fault_code, const CppString& why, int line, const CppString& error);
  ~XmlException() override;

  int getErrorLine() const;
  CppString getErrorString() const;

 private:
  int line_;
  CppString error_;
};

}  // namespace ulxr
