// The value classes of the library core and the Value wrapper.
#include "xmlrpc/value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "xmlrpc/base64.h"
#include "xmlrpc/wbxml.h"
#include "xmlrpc/xml_form.h"

namespace ulxr {
namespace {

// "<value><tag>text</tag></value>" at the level's indentation; `text` is
// already escaped.
CppString ScalarValueXml(int level, const char* tag, const CppString& text) {
  return getXmlIndent(level) + "<value><" + tag + ">" + text + "</" + tag + "></value>";
}

// The value token, the type token, the text as an inline string, two ENDs.
std::string ScalarValueWbXml(WbXmlToken type, const std::string& text) {
  return getWbXmlToken(WbXmlValue) + getWbXmlToken(type) + getWbXmlString(text) + getWbXmlToken(WbXmlEnd) +
         getWbXmlToken(WbXmlEnd);
}

// The double in plain decimal notation, as few digits as read back the same
// value.
std::string DoubleText(double value) {
  if (!std::isfinite(value)) {
    throw ParameterException(ApplicationError, "XML-RPC has no form for an infinite or undefined double.");
  }
  std::array<char, 512> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (result.ec != std::errc()) {
    throw RuntimeException(ApplicationError, "Buffer for conversion too small in Double::getXml() ");
  }
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

CppString getTypeNameOf(int type) {
  switch (type) {
    case RpcInteger:
      return "RpcInteger";
    case RpcDouble:
      return "RpcDouble";
    case RpcBoolean:
      return "RpcBoolean";
    case RpcStrType:
      return "RpcString";
    case RpcDateTime:
      return "RpcDateTime";
    case RpcBase64:
      return "RpcBase64";
    case RpcArray:
      return "RpcArray";
    case RpcStruct:
      return "RpcStruct";
    case RpcVoid:
      return "RpcVoid";
    case RpcExInteger8:
      return "RpcExInteger8";
    case RpcBinaryData:
      return "RpcBinaryData";
    default:
      return "RpcValue";
  }
}

ParameterException typeMismatch(const CppString& expected, const CppString& actual) {
  return ParameterException(ApplicationError,
                            "Value type mismatch.\nExpected: " + expected + ".\nActually have: " + actual + ".");
}

// ValueBase

ValueBase::ValueBase(ValueType type) : type_(type) {}
ValueBase::~ValueBase() = default;
ValueType ValueBase::getType() const { return type_; }
CppString ValueBase::getTypeName() const { return getTypeNameOf(type_); }
bool ValueBase::isBoolean() const { return type_ == RpcBoolean; }
bool ValueBase::isInteger() const { return type_ == RpcInteger; }
bool ValueBase::isDouble() const { return type_ == RpcDouble; }
bool ValueBase::isString() const { return type_ == RpcStrType; }
bool ValueBase::isDateTime() const { return type_ == RpcDateTime; }
bool ValueBase::isBase64() const { return type_ == RpcBase64; }
bool ValueBase::isArray() const { return type_ == RpcArray; }
bool ValueBase::isStruct() const { return type_ == RpcStruct; }
bool ValueBase::isVoid() const { return type_ == RpcVoid; }
bool ValueBase::isBinaryData() const { return type_ == RpcBinaryData; }

void ValueBase::checkType(ValueType expected) const {
  if (type_ != expected) throw typeMismatch(getTypeNameOf(expected), getTypeName());
}

// Boolean

Boolean::Boolean() : Boolean(false) {}
Boolean::Boolean(bool value) : ValueBase(RpcBoolean), value_(value) {}
CppString Boolean::getValueName() { return "boolean"; }
std::unique_ptr<ValueBase> Boolean::cloneValue() const { return std::make_unique<Boolean>(*this); }
CppString Boolean::getSignature(bool) const { return getValueName(); }
std::string Boolean::getWbXml() const { return ScalarValueWbXml(WbXmlBoolean, value_ ? "1" : "0"); }
CppString Boolean::getXml(int level) const { return ScalarValueXml(level, "boolean", value_ ? "1" : "0"); }
bool Boolean::getBoolean() const { return value_; }
void Boolean::setBoolean(bool value) { value_ = value; }

// Integer

Integer::Integer() : Integer(0) {}
Integer::Integer(std::int32_t value) : ValueBase(RpcInteger), value_(value) {}
CppString Integer::getValueName() { return "int"; }
std::unique_ptr<ValueBase> Integer::cloneValue() const { return std::make_unique<Integer>(*this); }
CppString Integer::getSignature(bool) const { return getValueName(); }
std::string Integer::getWbXml() const { return ScalarValueWbXml(WbXmlI4, std::to_string(value_)); }
CppString Integer::getXml(int level) const { return ScalarValueXml(level, "i4", std::to_string(value_)); }
std::int32_t Integer::getInteger() const { return value_; }
void Integer::setInteger(std::int32_t value) { value_ = value; }

// Double

Double::Double() : Double(0.0) {}
Double::Double(double value) : ValueBase(RpcDouble), value_(value) {}
CppString Double::getValueName() { return "double"; }
std::unique_ptr<ValueBase> Double::cloneValue() const { return std::make_unique<Double>(*this); }
CppString Double::getSignature(bool) const { return getValueName(); }
std::string Double::getWbXml() const { return ScalarValueWbXml(WbXmlDouble, DoubleText(value_)); }
CppString Double::getXml(int level) const { return ScalarValueXml(level, "double", DoubleText(value_)); }
double Double::getDouble() const { return value_; }
void Double::setDouble(double value) { value_ = value; }

// RpcString

RpcString::RpcString() : ValueBase(RpcStrType) {}
RpcString::RpcString(const CppString& text) : ValueBase(RpcStrType), value_(text) {}
CppString RpcString::getValueName() { return "string"; }
std::unique_ptr<ValueBase> RpcString::cloneValue() const { return std::make_unique<RpcString>(*this); }
CppString RpcString::getSignature(bool) const { return getValueName(); }
std::string RpcString::getWbXml() const { return ScalarValueWbXml(WbXmlString, getLatin1(value_)); }
CppString RpcString::getXml(int level) const { return ScalarValueXml(level, "string", xmlEscape(value_)); }
CppString RpcString::getString() const { return value_; }
void RpcString::setString(const CppString& text) { value_ = text; }

// DateTime

DateTime::DateTime() : ValueBase(RpcDateTime) {}
DateTime::DateTime(const CppString& iso8601) : ValueBase(RpcDateTime), value_(iso8601) {}
CppString DateTime::getValueName() { return "dateTime.iso8601"; }
std::unique_ptr<ValueBase> DateTime::cloneValue() const { return std::make_unique<DateTime>(*this); }
CppString DateTime::getSignature(bool) const { return getValueName(); }
std::string DateTime::getWbXml() const { return ScalarValueWbXml(WbXmlDateTime, getLatin1(value_)); }
CppString DateTime::getXml(int level) const { return ScalarValueXml(level, "dateTime.iso8601", xmlEscape(value_)); }
CppString DateTime::getDateTime() const { return value_; }
void DateTime::setDateTime(const CppString& iso8601) { value_ = iso8601; }

// Base64

Base64::Base64() : ValueBase(RpcBase64) {}
Base64::Base64(const std::string& bytes) : ValueBase(RpcBase64), bytes_(bytes) {}
CppString Base64::getValueName() { return "base64"; }
std::unique_ptr<ValueBase> Base64::cloneValue() const { return std::make_unique<Base64>(*this); }
CppString Base64::getSignature(bool) const { return getValueName(); }
std::string Base64::getWbXml() const { return ScalarValueWbXml(WbXmlBase64, encodeBase64(bytes_)); }
CppString Base64::getXml(int level) const { return ScalarValueXml(level, "base64", encodeBase64(bytes_)); }
std::string Base64::getString() const { return bytes_; }
void Base64::setString(const std::string& bytes) { bytes_ = bytes; }
CppString Base64::getBase64() const { return encodeBase64(bytes_); }
void Base64::setBase64(const CppString& text) { bytes_ = decodeBase64(text); }

// Void

Void::Void() : ValueBase(RpcVoid) {}
CppString Void::getValueName() { return "void"; }
std::unique_ptr<ValueBase> Void::cloneValue() const { return std::make_unique<Void>(*this); }
CppString Void::getSignature(bool) const { return getValueName(); }
std::string Void::getWbXml() const {
  throw RuntimeException(ApplicationError, "A void value has no binary XML form.");
}
CppString Void::getXml(int) const { throw RuntimeException(ApplicationError, "A void value has no XML form."); }

// Array

Array::Array() : ValueBase(RpcArray) {}
CppString Array::getValueName() { return "array"; }
std::unique_ptr<ValueBase> Array::cloneValue() const { return std::make_unique<Array>(*this); }

CppString Array::getSignature(bool deep) const {
  if (!deep) return getValueName();
  CppString out = "[";
  for (std::size_t i = 0; i < items_.size(); ++i) out += (i ? "," : "") + items_[i].getSignature(true);
  return out + "]";
}

std::string Array::getWbXml() const {
  std::string out = getWbXmlToken(WbXmlValue) + getWbXmlToken(WbXmlArray) + getWbXmlToken(WbXmlData);
  for (const Value& item : items_) out += item.getWbXml();
  return out + getWbXmlToken(WbXmlEnd) + getWbXmlToken(WbXmlEnd) + getWbXmlToken(WbXmlEnd);
}

CppString Array::getXml(int level) const {
  CppString out = getXmlIndent(level) + "<value><array><data>" + getXmlLinefeed();
  for (const Value& item : items_) out += item.getXml(level + 1) + getXmlLinefeed();
  return out + getXmlIndent(level) + "</data></array></value>";
}

void Array::addItem(const Value& item) { items_.push_back(item); }
std::size_t Array::size() const { return items_.size(); }

Value& Array::getItem(std::size_t index) {
  if (index >= items_.size()) throw RuntimeException(ApplicationError, "Index too big for Array::getItem()");
  return items_[index];
}

const Value& Array::getItem(std::size_t index) const { return const_cast<Array*>(this)->getItem(index); }
void Array::clear() { items_.clear(); }

// Struct

Struct::Struct() : ValueBase(RpcStruct) {}
CppString Struct::getValueName() { return "struct"; }
std::unique_ptr<ValueBase> Struct::cloneValue() const { return std::make_unique<Struct>(*this); }

CppString Struct::getSignature(bool deep) const {
  if (!deep) return getValueName();
  CppString out = "{";
  bool first = true;
  for (const auto& [name, item] : members_) {
    out += (first ? "" : ",") + name + ":" + item.getSignature(true);
    first = false;
  }
  return out + "}";
}

std::string Struct::getWbXml() const {
  std::string out = getWbXmlToken(WbXmlValue) + getWbXmlToken(WbXmlStruct);
  for (const auto& [name, item] : members_) {
    out += getWbXmlToken(WbXmlMember) + getWbXmlToken(WbXmlName) + getWbXmlString(getLatin1(name)) +
           getWbXmlToken(WbXmlEnd) + item.getWbXml() + getWbXmlToken(WbXmlEnd);
  }
  return out + getWbXmlToken(WbXmlEnd) + getWbXmlToken(WbXmlEnd);
}

CppString Struct::getXml(int level) const {
  const CppString lf = getXmlLinefeed();
  CppString out = getXmlIndent(level) + "<value><struct>" + lf;
  for (const auto& [name, item] : members_) {
    out += getXmlIndent(level + 1) + "<member>" + lf;
    out += getXmlIndent(level + 2) + "<name>" + xmlEscape(name) + "</name>" + lf;
    out += item.getXml(level + 2) + lf;
    out += getXmlIndent(level + 1) + "</member>" + lf;
  }
  return out + getXmlIndent(level) + "</struct></value>";
}

void Struct::addMember(const CppString& name, const Value& item) { members_.insert_or_assign(name, item); }
bool Struct::hasMember(const CppString& name) const { return members_.count(name) != 0; }

Value& Struct::getMember(const CppString& name) {
  const auto found = members_.find(name);
  if (found == members_.end()) throw RuntimeException(ApplicationError, "Struct has no member named \"" + name + "\".");
  return found->second;
}

const Value& Struct::getMember(const CppString& name) const { return const_cast<Struct*>(this)->getMember(name); }

std::vector<CppString> Struct::getMemberNames() const {
  std::vector<CppString> names;
  for (const auto& member : members_) names.push_back(member.first);
  return names;
}

std::size_t Struct::size() const { return members_.size(); }
void Struct::clear() { members_.clear(); }

// Value

Value::Value() : base_(std::make_unique<Void>()) {}
Value::Value(const Boolean& value) : base_(value.cloneValue()) {}
Value::Value(const Integer& value) : base_(value.cloneValue()) {}
Value::Value(const Double& value) : base_(value.cloneValue()) {}
Value::Value(const RpcString& value) : base_(value.cloneValue()) {}
Value::Value(const DateTime& value) : base_(value.cloneValue()) {}
Value::Value(const Base64& value) : base_(value.cloneValue()) {}
Value::Value(const Array& value) : base_(value.cloneValue()) {}
Value::Value(const Struct& value) : base_(value.cloneValue()) {}
Value::Value(const Void& value) : base_(value.cloneValue()) {}
Value::Value(const Value& other) : base_(other.base_->cloneValue()) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) base_ = other.base_->cloneValue();
  return *this;
}

Value::~Value() = default;

Value::operator Boolean&() { return as<Boolean>(RpcBoolean, "RpcBoolean"); }
Value::operator const Boolean&() const { return as<Boolean>(RpcBoolean, "RpcBoolean"); }
Value::operator Integer&() { return as<Integer>(RpcInteger, "RpcInteger"); }
Value::operator const Integer&() const { return as<Integer>(RpcInteger, "RpcInteger"); }
Value::operator Double&() { return as<Double>(RpcDouble, "RpcDouble"); }
Value::operator const Double&() const { return as<Double>(RpcDouble, "RpcDouble"); }
Value::operator RpcString&() { return as<RpcString>(RpcStrType, "RpcString"); }
Value::operator const RpcString&() const { return as<RpcString>(RpcStrType, "RpcString"); }
Value::operator DateTime&() { return as<DateTime>(RpcDateTime, "RpcDateTime"); }
Value::operator const DateTime&() const { return as<DateTime>(RpcDateTime, "RpcDateTime"); }
Value::operator Base64&() { return as<Base64>(RpcBase64, "RpcBase64"); }
Value::operator const Base64&() const { return as<Base64>(RpcBase64, "RpcBase64"); }
Value::operator Array&() { return as<Array>(RpcArray, "RpcArray"); }
Value::operator const Array&() const { return as<Array>(RpcArray, "RpcArray"); }
Value::operator Struct&() { return as<Struct>(RpcStruct, "RpcStruct"); }
Value::operator const Struct&() const { return as<Struct>(RpcStruct, "RpcStruct"); }

ValueType Value::getType() const { return base_->getType(); }
CppString Value::getTypeName() const { return base_->getTypeName(); }
bool Value::isBoolean() const { return base_->isBoolean(); }
bool Value::isInteger() const { return base_->isInteger(); }
bool Value::isDouble() const { return base_->isDouble(); }
bool Value::isString() const { return base_->isString(); }
bool Value::isDateTime() const { return base_->isDateTime(); }
bool Value::isBase64() const { return base_->isBase64(); }
bool Value::isArray() const { return base_->isArray(); }
bool Value::isStruct() const { return base_->isStruct(); }
bool Value::isVoid() const { return base_->isVoid(); }
bool Value::isBinaryData() const { return base_->isBinaryData(); }
CppString Value::getSignature(bool deep) const { return base_->getSignature(deep); }
std::string Value::getWbXml() const { return base_->getWbXml(); }
CppString Value::getXml(int level) const { return base_->getXml(level); }
const ValueBase& Value::getValueBase() const { return *base_; }

}  // namespace ulxr
