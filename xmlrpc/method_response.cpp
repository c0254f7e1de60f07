// Method responses in text XML and binary XML.
#include "xmlrpc/method_response.h"

#include <utility>

#include "xmlrpc/wbxml.h"
#include "xmlrpc/xml_form.h"

namespace ulxr {

MethodResponse::MethodResponse() = default;
MethodResponse::MethodResponse(const Value& result) : result_(result) {}
MethodResponse::MethodResponse(Value&& result) : result_(std::move(result)) {}
MethodResponse::MethodResponse(int fault_code, const CppString& fault_string) { setFault(fault_code, fault_string); }

void MethodResponse::setResult(const Value& result) {
  result_ = result;
  fault_ = false;
}

void MethodResponse::setResult(Value&& result) {
  result_ = std::move(result);
  fault_ = false;
}

void MethodResponse::setFault(int fault_code, const CppString& fault_string) {
  Struct fault;
  fault.addMember("faultCode", Integer(fault_code));
  fault.addMember("faultString", RpcString(fault_string));
  result_ = std::move(fault);
  fault_ = true;
}

bool MethodResponse::isOK() const { return !fault_; }
const Value& MethodResponse::getResult() const { return result_; }
CppString MethodResponse::getSignature(bool deep) const { return result_.getSignature(deep); }

CppString MethodResponse::getXml(int level) const {
  const CppString lf = getXmlLinefeed();
  CppString out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + lf;
  out += getXmlIndent(level) + "<methodResponse xmlns:ex=\"" + kExtensionsNamespaceUri + "\">" + lf;
  if (fault_) {
    out += getXmlIndent(level + 1) + "<fault>" + lf;
    out += result_.getXml(level + 2) + lf;
    out += getXmlIndent(level + 1) + "</fault>" + lf;
  } else {
    out += getXmlIndent(level + 1) + "<params>" + lf;
    if (!result_.isVoid()) {
      out += getXmlIndent(level + 2) + "<param>" + lf;
      out += result_.getXml(level + 3) + lf;
      out += getXmlIndent(level + 2) + "</param>" + lf;
    }
    out += getXmlIndent(level + 1) + "</params>" + lf;
  }
  return out + getXmlIndent(level) + "</methodResponse>";
}

std::string MethodResponse::getWbXml() const {
  std::string out = getWbXmlHeader() + getWbXmlToken(WbXmlMethodResponse);
  if (fault_) {
    out += getWbXmlToken(WbXmlFault) + result_.getWbXml() + getWbXmlToken(WbXmlEnd);
  } else {
    out += getWbXmlToken(WbXmlParams);
    if (!result_.isVoid()) out += getWbXmlToken(WbXmlParam) + result_.getWbXml() + getWbXmlToken(WbXmlEnd);
    out += getWbXmlToken(WbXmlEnd);
  }
  return out + getWbXmlToken(WbXmlEnd);
}

}  // namespace ulxr
