// The 64-bit integer value and its place in the Value wrapper.
#include "xmlrpc/integer8.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "xmlrpc/wbxml.h"
#include "xmlrpc/xml_form.h"

namespace ulxr {
namespace {

// The six characters are spelled out so that the result does not depend on the locale, as isspace
// would.
bool IsStrtoi64Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Skips white space, takes at most one sign, then gathers digits until another character or the
// limit. It has no failure result: text without digits leaves the magnitude at 0.
std::int64_t ParseLikeStrtoi64(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && IsStrtoi64Space(text[at])) ++at;
  bool negative = false;
  // A second sign is not a digit, so "+-5" ends the digit loop at once and gives 0.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Accumulated as a magnitude; the negative end of the range is one larger
  // than the positive one.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  std::uint64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    // Tests magnitude * 10 + digit > limit without computing it, as the product could wrap. At the
    // positive limit, after 922337203685477580, a digit 7 gives (limit - 7) / 10 =
    // 922337203685477580 and passes; a digit 8 gives 922337203685477579, so the value is set to
    // the limit.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The magnitude 2^63 has no positive std::int64_t counterpart to negate, so the minimum is
  // returned directly. That covers both the exact minimum and anything clamped to it.
  return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

}  // namespace

Integer8::Integer8() : Integer8(std::int64_t{0}) {}
Integer8::Integer8(std::int64_t value) : ValueBase(RpcExInteger8), value_(value) {}
// The text goes through getLatin1 before parsing; text that is not a number is no error here.
Integer8::Integer8(const CppString& text) : ValueBase(RpcExInteger8), value_(ParseLikeStrtoi64(getLatin1(text))) {}
Integer8::Integer8(const Integer8& other) = default;
Integer8& Integer8::operator=(const Integer8& other) = default;
Integer8::Integer8(Integer8&& other) noexcept = default;
Integer8& Integer8::operator=(Integer8&& other) noexcept = default;
Integer8::~Integer8() = default;

CppString Integer8::getValueName() { return "int"; }

std::unique_ptr<ValueBase> Integer8::cloneValue() const {
  checkType(RpcExInteger8);
  return std::make_unique<Integer8>(*this);
}

CppString Integer8::getSignature(bool) const {
  checkType(RpcExInteger8);
  return getValueName();
}

// The longest text is a minus sign and 19 digits, 20 characters, so the buffer has ample room. The
// check still has to come before the cast, because a negative result from snprintf would become a
// huge length.
std::string Integer8::decimalText(const char* where) const {
  char buffer[100];
  const int length = std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value_));
  if (length < 0 || length >= static_cast<int>(sizeof buffer)) {
    throw RuntimeException(ApplicationError, std::string("Buffer for conversion too small in ") + where + " ");
  }
  return getLatin1(std::string(buffer, static_cast<std::size_t>(length)));
}

// The number travels as decimal text in a string, not as binary digits: 0 is written as the
// character "0" and a terminating zero between the type token and the two end tokens.
std::string Integer8::getWbXml() const {
  checkType(RpcExInteger8);
  return getWbXmlToken(WbXmlValue) + getWbXmlToken(WbXmlExInteger8) +
         getWbXmlString(decimalText("Integer8::getWbXml()")) + getWbXmlToken(WbXmlEnd) + getWbXmlToken(WbXmlEnd);
}

CppString Integer8::getXml(int level) const {
  checkType(RpcExInteger8);
  // The indent goes in front of the value element only, so the number stands between its tags
  // without blanks.
  return getXmlIndent(level) + "<value><ex:i8>" + decimalText("Integer8::getXml()") + "</ex:i8></value>";
}

std::int64_t Integer8::getInteger() const {
  checkType(RpcExInteger8);
  return value_;
}

void Integer8::setInteger(std::int64_t value) {
  checkType(RpcExInteger8);
  value_ = value;
}

Value::Value(const Integer8& value) : base_(value.cloneValue()) {}
Value::Value(Integer8&& value) : base_(std::make_unique<Integer8>(std::move(value))) {}
// Refers to the held value itself, so setInteger through it changes the Value.
Value::operator Integer8&() { return as<Integer8>(RpcExInteger8, "RpcExInteger8"); }
Value::operator const Integer8&() const { return as<Integer8>(RpcExInteger8, "RpcExInteger8"); }

}  // namespace ulxr
