// An XML-RPC method call: the method's name and its parameters, written as
// text XML or binary XML.
//
//   ulxr::MethodCall call("backup.status");
//   call.addParam(ulxr::Integer8(1));
//   std::string xml = call.getXml();     // "<?xml ...?>\n<methodCall xmlns:ex=...>..."
//   std::string wb = call.getWbXml();
//
// The root element declares the extensions namespace for the prefix "ex",
// so a call holding `ex:i8` values is well-formed for readers that check
// namespaces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "xmlrpc/export.h"
#include "xmlrpc/value.h"

namespace ulxr {

class ULXR_API MethodCall {
 public:
  MethodCall();
  explicit MethodCall(const CppString& name);

  CppString getMethodName() const;
  void setMethodName(const CppString& name);

  void addParam(const Value& param);
  void addParam(Value&& param);
  // Replaces parameter `index`; RuntimeException past the end.
  void setParam(std::size_t index, const Value& param);
  // RuntimeException past the end.
  const Value& getParam(std::size_t index) const;
  std::size_t numParams() const;
  void clear();

  // "name(sig1,sig2)" with the parameters' signatures.
  CppString getSignature(bool deep = false) const;
  // The whole document; `level` indents the root element.
  CppString getXml(int level = 0) const;
  std::string getWbXml() const;

 private:
  CppString name_;
  std::vector<Value> params_;
};

}  // namespace ulxr
