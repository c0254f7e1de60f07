// Method calls in text XML and binary XML.
#include "xmlrpc/method_call.h"

#include <utility>

#include "xmlrpc/wbxml.h"
#include "xmlrpc/xml_form.h"

namespace ulxr {

MethodCall::MethodCall() = default;
MethodCall::MethodCall(const CppString& name) : name_(name) {}

CppString MethodCall::getMethodName() const { return name_; }
void MethodCall::setMethodName(const CppString& name) { name_ = name; }
void MethodCall::addParam(const Value& param) { params_.push_back(param); }
void MethodCall::addParam(Value&& param) { params_.push_back(std::move(param)); }

void MethodCall::setParam(std::size_t index, const Value& param) {
  if (index >= params_.size()) throw RuntimeException(ApplicationError, "Index too big for MethodCall::setParam()");
  params_[index] = param;
}

const Value& MethodCall::getParam(std::size_t index) const {
  if (index >= params_.size()) throw RuntimeException(ApplicationError, "Index too big for MethodCall::getParam()");
  return params_[index];
}

std::size_t MethodCall::numParams() const { return params_.size(); }
void MethodCall::clear() { params_.clear(); }

CppString MethodCall::getSignature(bool deep) const {
  CppString out = name_ + "(";
  for (std::size_t i = 0; i < params_.size(); ++i) out += (i ? "," : "") + params_[i].getSignature(deep);
  return out + ")";
}

CppString MethodCall::getXml(int level) const {
  const CppString lf = getXmlLinefeed();
  CppString out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + lf;
  out += getXmlIndent(level) + "<methodCall xmlns:ex=\"" + kExtensionsNamespaceUri + "\">" + lf;
  out += getXmlIndent(level + 1) + "<methodName>" + xmlEscape(name_) + "</methodName>" + lf;
  out += getXmlIndent(level + 1) + "<params>" + lf;
  for (const Value& param : params_) {
    out += getXmlIndent(level + 2) + "<param>" + lf;
    out += param.getXml(level + 3) + lf;
    out += getXmlIndent(level + 2) + "</param>" + lf;
  }
  out += getXmlIndent(level + 1) + "</params>" + lf;
  return out + getXmlIndent(level) + "</methodCall>";
}

std::string MethodCall::getWbXml() const {
  std::string out = getWbXmlHeader() + getWbXmlToken(WbXmlMethodCall);
  out += getWbXmlToken(WbXmlMethodName) + getWbXmlString(getLatin1(name_)) + getWbXmlToken(WbXmlEnd);
  out += getWbXmlToken(WbXmlParams);
  for (const Value& param : params_) out += getWbXmlToken(WbXmlParam) + param.getWbXml() + getWbXmlToken(WbXmlEnd);
  return out + getWbXmlToken(WbXmlEnd) + getWbXmlToken(WbXmlEnd);
}

}  // namespace ulxr
