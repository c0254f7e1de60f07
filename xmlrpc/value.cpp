// The value classes of the library core and the Value wrapper.
#include "xmlrpc/value.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "xmlrpc/base64.h"
#include "xmlrpc/internal/utf8_text.h"
#include "xmlrpc/wbxml.h"
#include "xmlrpc/xml_form.h"

namespace ulxr {
namespace {

// Holds XML-RPC values in memory and writes them as text XML or binary XML. A Value owns at most
// one object derived from ValueBase, and a null pointer inside it stands for void, so its queries
// go through getValueBase, which puts a shared void object in place of the null. Scalars build
// their own output with the helpers below, while arrays and structs hand themselves to Writer,
// which walks the whole tree and appends to a single string. Copies are deep and go through
// cloneValue; each object copied this way adds to the counter here, which all threads share.
constinit std::atomic<std::uint64_t> value_copies{0};

// The one void value that every Value without a held value (null) stands for.
const Void& TheVoid() {
  // Built on the first call, and only once even when several threads call at the same time. It is
  // const because all void Values share it.
  static const Void the_void;
  return the_void;
}

// A text block: the length, then the bytes; none for the empty text.
std::unique_ptr<char[]> TextBlock(std::string_view text) {
  // Null is the only form of the empty text, and TextOfBlock turns it back into an empty view.
  if (text.empty()) return nullptr;
  const std::size_t size = text.size();
  // The block starts out uninitialised, which is fine because the two copies below fill every
  // byte. With an 8-byte size_t, "abc" takes 8 + 3 = 11 bytes.
  auto block = std::make_unique_for_overwrite<char[]>(sizeof size + size);
  std::memcpy(block.get(), &size, sizeof size);
  std::memcpy(block.get() + sizeof size, text.data(), size);
  return block;
}

// The view points into the block and owns nothing, so it must not outlive the block or be used
// after the block is replaced.
std::string_view TextOfBlock(const char* block) {
  if (block == nullptr) return std::string_view();
  std::size_t size;
  // The length is copied out rather than read through a cast pointer, since the block is an array
  // of char and holds no size_t object. The bytes have no terminating zero, so this length is the
  // only mark of where the text ends.
  std::memcpy(&size, block, sizeof size);
  return std::string_view(block + sizeof size, size);
}

// "<value><tag>text</tag></value>" at the level's indentation; `text` is
// already escaped.
CppString ScalarValueXml(int level, const char* tag, const CppString& text) {
  // Tag "i4" with text "42" gives "<value><i4>42</i4></value>" after the indentation. No line feed
  // follows; the container being written adds it.
  return getXmlIndent(level) + "<value><" + tag + ">" + text + "</" + tag + "></value>";
}

// The value token, the type token, the text as an inline string, two ENDs.
std::string ScalarValueWbXml(WbXmlToken type, std::string_view text) {
  // The first END closes the type element, the second the value element.
  return getWbXmlToken(WbXmlValue) + getWbXmlToken(type) + getWbXmlString(text) + getWbXmlToken(WbXmlEnd) +
         getWbXmlToken(WbXmlEnd);
}

// The double in plain decimal notation, as few digits as read back the same
// value.
std::string DoubleText(double value) {
  // This test has to come before the conversion, because to_chars does not fail on such values but
  // writes words like "inf" or "nan".
  if (!std::isfinite(value)) {
    throw ParameterException(ApplicationError, "XML-RPC has no form for an infinite or undefined double.");
  }
  // Fixed notation can get long: the smallest positive double, 5e-324, takes 326 characters ("0.",
  // 323 zeros and a 5), and the largest has 309 digits before the point.
  std::array<char, 512> buffer;
  // With no precision given, to_chars picks the shortest digits that read back exactly, and it
  // ignores the locale, so the decimal sign is a point. 0.1 becomes "0.1" and 1e21 becomes a 1
  // with 21 zeros, without an exponent.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (result.ec != std::errc()) {
    throw RuntimeException(ApplicationError, "Buffer for conversion too small in Double::getXml() ");
  }
  // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

namespace value_internal {

// Writes a value with everything it holds into one output. Each item goes
// straight where it stands, rather than into a text of its own that every
// enclosing container would copy once more.
class Writer {
 public:
  // Appends the value to `out` and calls itself for nested items, so the stack depth grows with
  // the nesting. If an item throws, `out` keeps the part written so far; getXml of Array and
  // Struct passes a local string, which is then dropped.
  static void Xml(const ValueBase& value, int level, CppString& out) {
    const CppString& lf = getXmlLinefeed();
    if (const Array* array = AsArray(value)) {
      out += getXmlIndent(level);
      out += "<value><array><data>";
      out += lf;
      for (const Value& item : array->items_) {
        // A void item arrives here as the shared Void, whose getXml throws, so one void item makes
        // the writing of the whole container fail.
        Xml(item.getValueBase(), level + 1, out);
        // An item ends without a line feed, so the container adds it. The container's own last
        // line gets none either, which leaves that to its caller in turn.
        out += lf;
      }
      out += getXmlIndent(level);
      out += "</data></array></value>";
    } else if (const Struct* members = AsStruct(value)) {
      out += getXmlIndent(level);
      out += "<value><struct>";
      out += lf;
      // The map is sorted by name, so the same members come out in the same order however they
      // were added.
      for (const auto& [name, item] : members->members_) {
        out += getXmlIndent(level + 1);
        out += "<member>";
        out += lf;
        out += getXmlIndent(level + 2);
        out += "<name>";
        // Names are the caller's text and may hold characters such as "<" or "&", so they need
        // escaping just as string values do.
        out += xmlEscape(name);
        out += "</name>";
        out += lf;
        // Two levels deeper than the struct, the value lines up with its name element inside the
        // member element.
        Xml(item.getValueBase(), level + 2, out);
        out += lf;
        out += getXmlIndent(level + 1);
        out += "</member>";
        out += lf;
      }
      out += getXmlIndent(level);
      out += "</struct></value>";
    } else {
      // Array and Struct must be caught by the branches above: their getXml calls this function,
      // so sending one there would recurse without end. A value that only claims one of their ids
      // does end up here and writes itself.
      out += value.getXml(level);
    }
  }

  // Follows the same walk as Xml, but without indentation or line feeds. Every start token needs
  // its own END, so the counts below must change together with the tokens.
  static void WbXml(const ValueBase& value, std::string& out) {
    if (const Array* array = AsArray(value)) {
      out += static_cast<char>(WbXmlValue);
      out += static_cast<char>(WbXmlArray);
      out += static_cast<char>(WbXmlData);
      for (const Value& item : array->items_) WbXml(item.getValueBase(), out);
      // Closes data, array and value.
      out.append(3, static_cast<char>(WbXmlEnd));
    } else if (const Struct* members = AsStruct(value)) {
      out += static_cast<char>(WbXmlValue);
      out += static_cast<char>(WbXmlStruct);
      for (const auto& [name, item] : members->members_) {
        out += static_cast<char>(WbXmlMember);
        out += static_cast<char>(WbXmlName);
        out += getWbXmlString(getLatin1(name));
        // Closes the name only; the END after the value closes the member.
        out += static_cast<char>(WbXmlEnd);
        WbXml(item.getValueBase(), out);
        out += static_cast<char>(WbXmlEnd);
      }
      // Closes struct and value; each member has already been closed in the loop.
      out.append(2, static_cast<char>(WbXmlEnd));
    } else {
      out += value.getWbXml();
    }
  }

 private:
  // The type id alone does not make a value one of these classes: a class
  // of a caller's may claim any id.
  static const Array* AsArray(const ValueBase& value) {
    // Comparing the id first spares all other types the dynamic_cast, which then confirms that the
    // object really is an Array.
    return value.getType() == RpcArray ? dynamic_cast<const Array*>(&value) : nullptr;
  }
  static const Struct* AsStruct(const ValueBase& value) {
    return value.getType() == RpcStruct ? dynamic_cast<const Struct*>(&value) : nullptr;
  }
};

}  // namespace value_internal

// Takes an int rather than a ValueType, so that an id without a name of its own can be passed and
// gets the default.
CppString getTypeNameOf(int type) {
  switch (type) {
    case RpcInteger:
      return "RpcInteger";
    case RpcDouble:
      return "RpcDouble";
    case RpcBoolean:
      return "RpcBoolean";
    // The name is that of the class, not of the enumerator. Value's conversions pass the same
    // spelling to typeMismatch, so both have to stay alike.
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

// Only builds the exception; the caller throws it.
ParameterException typeMismatch(const CppString& expected, const CppString& actual) {
  return ParameterException(ApplicationError,
                            "Value type mismatch.\nExpected: " + expected + ".\nActually have: " + actual + ".");
}

// ValueBase

std::uint64_t valueCopiesForTesting() { return value_copies.load(std::memory_order_relaxed); }

ValueBase::ValueBase(ValueType type) : type_(type) {}

// Copying an array of three integers adds 4: one for the array and one for each item. A void item
// adds nothing, as there is no object to copy.
ValueBase::ValueBase(const ValueBase& other) : type_(other.type_) {
  value_copies.fetch_add(1, std::memory_order_relaxed);
}

// Written out only for the count; otherwise it does what the default would. It counts a
// self-assignment too, unless the derived class returns first, as RpcString does.
ValueBase& ValueBase::operator=(const ValueBase& other) {
  type_ = other.type_;
  value_copies.fetch_add(1, std::memory_order_relaxed);
  return *this;
}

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
// Goes through the copy constructor and so is counted. A class derived from this one has to
// override it, or its clones would be plain Booleans. The same holds for the other value classes.
std::unique_ptr<ValueBase> Boolean::cloneValue() const { return std::make_unique<Boolean>(*this); }
// The `deep` flag has no meaning for a scalar, which holds no other values.
CppString Boolean::getSignature(bool) const { return getValueName(); }
std::string Boolean::getWbXml() const { return ScalarValueWbXml(WbXmlBoolean, value_ ? "1" : "0"); }
CppString Boolean::getXml(int level) const { return ScalarValueXml(level, "boolean", value_ ? "1" : "0"); }
bool Boolean::getBoolean() const { return value_; }
void Boolean::setBoolean(bool value) { value_ = value; }

// Integer

Integer::Integer() : Integer(0) {}
Integer::Integer(std::int32_t value) : ValueBase(RpcInteger), value_(value) {}
// Signatures say "int" while the XML element is "i4", so this name cannot be used as the tag.
CppString Integer::getValueName() { return "int"; }
std::unique_ptr<ValueBase> Integer::cloneValue() const { return std::make_unique<Integer>(*this); }
CppString Integer::getSignature(bool) const { return getValueName(); }
std::string Integer::getWbXml() const { return ScalarValueWbXml(WbXmlI4, std::to_string(value_)); }
CppString Integer::getXml(int level) const { return ScalarValueXml(level, "i4", std::to_string(value_)); }
std::int32_t Integer::getInteger() const { return value_; }
void Integer::setInteger(std::int32_t value) { value_ = value; }

// Double

Double::Double() : Double(0.0) {}
// Accepts infinities and NaN; the exception comes only when the value is written.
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
RpcString::RpcString(const CppString& text) : ValueBase(RpcStrType), block_(TextBlock(text)) {}
// The block has a single owner and cannot be shared, so a copy builds its own from the other's
// text.
RpcString::RpcString(const RpcString& other) : ValueBase(other), block_(TextBlock(other.text())) {}
// Leaves `other` with a null block, which is a valid empty string.
RpcString::RpcString(RpcString&& other) noexcept = default;

RpcString& RpcString::operator=(const RpcString& other) {
  if (this != &other) {
    ValueBase::operator=(other);
    // The new block is complete before the old one is released, so a failed allocation leaves the
    // old text in place.
    block_ = TextBlock(other.text());
  }
  return *this;
}

RpcString& RpcString::operator=(RpcString&& other) noexcept = default;
RpcString::~RpcString() = default;
CppString RpcString::getValueName() { return "string"; }
std::unique_ptr<ValueBase> RpcString::cloneValue() const { return std::make_unique<RpcString>(*this); }
CppString RpcString::getSignature(bool) const { return getValueName(); }
std::string RpcString::getWbXml() const { return ScalarValueWbXml(WbXmlString, text()); }
// The text is stored raw and escaped only here, since ScalarValueXml expects escaped text.
CppString RpcString::getXml(int level) const { return ScalarValueXml(level, "string", xmlEscape(text())); }
CppString RpcString::getString() const { return CppString(text()); }
void RpcString::setString(const CppString& text) { block_ = TextBlock(text); }
std::string_view RpcString::text() const { return TextOfBlock(block_.get()); }

// DateTime

DateTime::DateTime() : ValueBase(RpcDateTime) {}
// The text is not checked, so a malformed date is stored and written as it is.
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
// Needs no xmlEscape, since the base64 alphabet has no character that is special in XML.
CppString Base64::getXml(int level) const { return ScalarValueXml(level, "base64", encodeBase64(bytes_)); }
std::string Base64::getString() const { return bytes_; }
void Base64::setString(const std::string& bytes) { bytes_ = bytes; }
CppString Base64::getBase64() const { return encodeBase64(bytes_); }
// Decoding finishes before the assignment, so text that is refused leaves the old bytes unchanged.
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
// Copying the vector copies each Value, which clones what it holds, so nested containers are
// copied to the full depth.
std::unique_ptr<ValueBase> Array::cloneValue() const { return std::make_unique<Array>(*this); }

CppString Array::getSignature(bool deep) const {
  if (!deep) return getValueName();
  CppString out = "[";
  // The recursion passes true, so inner containers are spelled out as well: an integer and an
  // array of one string give "[int,[string]]". An empty array gives "[]".
  for (std::size_t i = 0; i < items_.size(); ++i) out += (i ? "," : "") + items_[i].getSignature(true);
  return out + "]";
}

std::string Array::getWbXml() const {
  std::string out;
  value_internal::Writer::WbXml(*this, out);
  return out;
}

CppString Array::getXml(int level) const {
  CppString out;
  value_internal::Writer::Xml(*this, level, out);
  return out;
}

// The item may be an element of this same array, as push_back allows for that. Adding may move the
// storage, which ends the validity of references taken from getItem earlier.
void Array::addItem(const Value& item) { items_.push_back(item); }
void Array::addItem(Value&& item) { items_.push_back(std::move(item)); }
std::size_t Array::size() const { return items_.size(); }

Value& Array::getItem(std::size_t index) {
  // Valid indexes run from 0 to size() - 1, so an empty array throws for every index.
  if (index >= items_.size()) throw RuntimeException(ApplicationError, "Index too big for Array::getItem()");
  return items_[index];
}

// Casting const away is sound because the other overload only reads the vector, and the result
// becomes const again on return.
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
    // Members appear in name order, for example "{a:int,b:[string]}", and the names go in
    // unescaped.
    out += (first ? "" : ",") + name + ":" + item.getSignature(true);
    first = false;
  }
  return out + "}";
}

std::string Struct::getWbXml() const {
  std::string out;
  value_internal::Writer::WbXml(*this, out);
  return out;
}

CppString Struct::getXml(int level) const {
  CppString out;
  value_internal::Writer::Xml(*this, level, out);
  return out;
}

// Replacing keeps the map node, so a reference to the member's Value stays valid and shows the new
// value. A reference to the object held inside it, such as an Integer&, does not survive.
void Struct::addMember(const CppString& name, const Value& item) { members_.insert_or_assign(name, item); }
void Struct::addMember(const CppString& name, Value&& item) { members_.insert_or_assign(name, std::move(item)); }
bool Struct::hasMember(const CppString& name) const { return members_.count(name) != 0; }

Value& Struct::getMember(const CppString& name) {
  // Uses find because operator[] would silently add a void member under a missing name.
  const auto found = members_.find(name);
  if (found == members_.end()) {
    throw RuntimeException(ApplicationError,
                           "Struct has no member named \"" + text_internal::InputExcerpt(name) + "\".");
  }
  // Map nodes stay where they are, so this reference remains valid while other members are added,
  // unlike one from Array::getItem.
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

Value::Value() = default;
// cloneValue is virtual, so an object of a derived class that overrides it keeps its own class
// inside the Value.
Value::Value(const Boolean& value) : base_(value.cloneValue()) {}
Value::Value(const Integer& value) : base_(value.cloneValue()) {}
Value::Value(const Double& value) : base_(value.cloneValue()) {}
Value::Value(const RpcString& value) : base_(value.cloneValue()) {}
Value::Value(const DateTime& value) : base_(value.cloneValue()) {}
Value::Value(const Base64& value) : base_(value.cloneValue()) {}
Value::Value(const Array& value) : base_(value.cloneValue()) {}
Value::Value(const Struct& value) : base_(value.cloneValue()) {}
// Leaves the pointer null, so an explicit Void and a default Value are in the same state.
Value::Value(const Void&) {}
Value::Value(Boolean&& value) : base_(std::make_unique<Boolean>(std::move(value))) {}
Value::Value(Integer&& value) : base_(std::make_unique<Integer>(std::move(value))) {}
Value::Value(Double&& value) : base_(std::make_unique<Double>(std::move(value))) {}
Value::Value(RpcString&& value) : base_(std::make_unique<RpcString>(std::move(value))) {}
Value::Value(DateTime&& value) : base_(std::make_unique<DateTime>(std::move(value))) {}
Value::Value(Base64&& value) : base_(std::make_unique<Base64>(std::move(value))) {}
// Moves the vector of items over whole, so the cost does not depend on their number and the copy
// counter stays unchanged.
Value::Value(Array&& value) : base_(std::make_unique<Array>(std::move(value))) {}
Value::Value(Struct&& value) : base_(std::make_unique<Struct>(std::move(value))) {}
Value::Value(Void&&) {}
Value::Value(const Value& other) : base_(other.base_ ? other.base_->cloneValue() : nullptr) {}

Value& Value::operator=(const Value& other) {
  // The clone is made before the old object is destroyed. So a Value can be assigned an item from
  // inside the array it holds, and a failed copy leaves it as it was.
  if (this != &other) base_ = other.base_ ? other.base_->cloneValue() : nullptr;
  return *this;
}

// Being noexcept matters to Array: a growing std::vector then moves its Values, where it would
// otherwise make deep copies of them.
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

// The id must match exactly and nothing is converted: asking for a Double& from a held Integer
// throws. The id and the class have to belong together in each of these lines, since `as` relies
// on the id alone for its static_cast.
Value::operator Boolean&() { return as<Boolean>(RpcBoolean, "RpcBoolean"); }
// `as` returns a reference that is not const even from a const Value; the return type here makes
// it const again.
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
// The reference is to the held array itself, so adding items through it changes this Value without
// a copy.
Value::operator Array&() { return as<Array>(RpcArray, "RpcArray"); }
Value::operator const Array&() const { return as<Array>(RpcArray, "RpcArray"); }
Value::operator Struct&() { return as<Struct>(RpcStruct, "RpcStruct"); }
Value::operator const Struct&() const { return as<Struct>(RpcStruct, "RpcStruct"); }

// A null pointer reports RpcVoid here, and that is also why the conversions above refuse a void
// Value before they touch the pointer.
ValueType Value::getType() const { return getValueBase().getType(); }
CppString Value::getTypeName() const { return getValueBase().getTypeName(); }
bool Value::isBoolean() const { return getValueBase().isBoolean(); }
bool Value::isInteger() const { return getValueBase().isInteger(); }
bool Value::isDouble() const { return getValueBase().isDouble(); }
bool Value::isString() const { return getValueBase().isString(); }
bool Value::isDateTime() const { return getValueBase().isDateTime(); }
bool Value::isBase64() const { return getValueBase().isBase64(); }
bool Value::isArray() const { return getValueBase().isArray(); }
bool Value::isStruct() const { return getValueBase().isStruct(); }
bool Value::isVoid() const { return getValueBase().isVoid(); }
bool Value::isBinaryData() const { return getValueBase().isBinaryData(); }
CppString Value::getSignature(bool deep) const { return getValueBase().getSignature(deep); }
// For a void Value this throws, as does getXml, while getSignature returns "void".
std::string Value::getWbXml() const { return getValueBase().getWbXml(); }
CppString Value::getXml(int level) const { return getValueBase().getXml(level); }
// The reference lasts only while this Value keeps the same object. For a void Value it is the
// shared one, and it goes on saying void after something is assigned to this Value.
const ValueBase& Value::getValueBase() const {
  if (base_) return *base_;
  return TheVoid();
}

}  // namespace ulxr
