// The raw-bytes value and its place in the Value wrapper.
#include "xmlrpc/binary_data.h"

#include <utility>

#include "xmlrpc/wbxml.h"

namespace ulxr {

BinaryData::BinaryData() : ValueBase(RpcBinaryData) {}
// The base is given its type first because setString checks that type before it stores the bytes.
BinaryData::BinaryData(const std::string& bytes) : ValueBase(RpcBinaryData) { setString(bytes); }
BinaryData::BinaryData(const BinaryData& other) = default;
BinaryData& BinaryData::operator=(const BinaryData& other) = default;
BinaryData::BinaryData(BinaryData&& other) noexcept = default;
BinaryData& BinaryData::operator=(BinaryData&& other) noexcept = default;
BinaryData::~BinaryData() = default;

CppString BinaryData::getValueName() { return "binaryData"; }

std::unique_ptr<ValueBase> BinaryData::cloneValue() const {
  checkType(RpcBinaryData);
  return std::make_unique<BinaryData>(*this);
}

// The flag for a deep signature has no effect, as the value contains no others.
CppString BinaryData::getSignature(bool) const {
  checkType(RpcBinaryData);
  return getValueName();
}

// Writes the value token, the type token, the bytes as opaque data and two end tokens, the inner
// element's first. Opaque data states its length up front, so zero bytes inside need no escaping.
std::string BinaryData::getWbXml() const {
  checkType(RpcBinaryData);
  return getWbXmlToken(WbXmlValue) + getWbXmlToken(WbXmlBinaryData) + getWbXmlOpaque(bytes_) +
         getWbXmlToken(WbXmlEnd) + getWbXmlToken(WbXmlEnd);
}

// Containers and messages that write their values as text let this exception through, so one such
// value deep inside a call makes the whole text form fail.
CppString BinaryData::getXml(int) const {
  throw RuntimeException(ApplicationError, "BinaryData has no text XML form; send it in binary XML.");
}

std::string BinaryData::getString() const {
  checkType(RpcBinaryData);
  return bytes_;
}

void BinaryData::setString(const std::string& bytes) {
  checkType(RpcBinaryData);
  bytes_ = bytes;
}

Value::Value(const BinaryData& value) : base_(value.cloneValue()) {}
// Moves the bytes into the new value, where the constructor above copies them through cloneValue.
Value::Value(BinaryData&& value) : base_(std::make_unique<BinaryData>(std::move(value))) {}
// Refers to the value held in the wrapper, not to a copy: setString through it changes what the
// Value holds.
Value::operator BinaryData&() { return as<BinaryData>(RpcBinaryData, "RpcBinaryData"); }
Value::operator const BinaryData&() const { return as<BinaryData>(RpcBinaryData, "RpcBinaryData"); }

}  // namespace ulxr
