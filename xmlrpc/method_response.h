// An XML-RPC method response: one result value, no value (void), or a
// fault, written as text XML or binary XML.
//
//   ulxr::MethodResponse ok(ulxr::Value(ulxr::Integer8(5)));
//   ulxr::MethodResponse failed(ulxr::ApplicationError, "No such backup.");
//   std::string xml = ok.getXml();   // "<?xml ...?>\n<methodResponse xmlns:ex=...>..."
//
// The root element always declares the extensions namespace for the prefix
// "ex", whether or not the response holds an `ex:i8` value.
#pragma once

#include <string>

#include "xmlrpc/export.h"
#include "xmlrpc/value.h"

namespace ulxr {

class ULXR_API MethodResponse {
 public:
  MethodResponse();  // void
  explicit MethodResponse(const Value& result);
  explicit MethodResponse(Value&& result);
  MethodResponse(int fault_code, const CppString& fault_string);

  void setResult(const Value& result);
  void setResult(Value&& result);
  void setFault(int fault_code, const CppString& fault_string);

  // False for a fault.
  bool isOK() const;
  // The result; for a fault, the struct of "faultCode" and "faultString".
  const Value& getResult() const;

  CppString getSignature(bool deep = false) const;
  // The whole document; `level` indents the root element.
  CppString getXml(int level = 0) const;
  std::string getWbXml() const;

 private:
  Value result_;
  bool fault_ = false;
};

}  // namespace ulxr
