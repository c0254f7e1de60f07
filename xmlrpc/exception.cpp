// The library's exceptions.
#include "xmlrpc/exception.h"

namespace ulxr {

Exception::Exception(int fault_code, const CppString& why) : fault_code_(fault_code), why_(why) {}
Exception::~Exception() = default;
CppString Exception::why() const { return why_; }
int Exception::getFaultCode() const { return fault_code_; }
// Points into why_, so the text is valid only as long as the exception object lives.
const char* Exception::what() const noexcept { return why_.c_str(); }

// Defining the destructors here instead of in the header gives each class's virtual table and type
// information one home, in the library.
RuntimeException::~RuntimeException() = default;
ParameterException::~ParameterException() = default;

// The full message goes to the base class; error is kept beside it as the bare reason.
XmlException::XmlException(int fault_code, const CppString& why, int line, const CppString& error)
    : Exception(fault_code, why), line_(line), error_(error) {}
XmlException::~XmlException() = default;
int XmlException::getErrorLine() const { return line_; }
CppString XmlException::getErrorString() const { return error_; }

}  // namespace ulxr
