// XML-RPC values: the value classes and the `Value` wrapper that holds any
// of them.
//
// Each class holds one value of its XML-RPC type and writes itself as text
// XML (getXml) or binary XML (getWbXml). A `Value` owns one of them and
// converts back to a reference of its class, throwing ParameterException
// when the type differs:
//
//   ulxr::Struct s;
//   s.addMember("size", ulxr::Integer(42));
//   ulxr::Value v = s;                            // a copy of s
//   ulxr::Value w = std::move(s);                 // s's members, not copied
//   const ulxr::Struct& back = v;                 // the same struct
//   const ulxr::Integer& size = back.getMember("size");
//   const ulxr::Double& d = v;                    // throws: it is a struct
//
// Copying a Value copies everything it holds; moving one hands it over and
// leaves a void value behind. Containers take their items either way.
//
// The 64-bit integer and the raw-bytes types are declared in integer8.h and
// binary_data.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xmlrpc/exception.h"
#include "xmlrpc/export.h"

namespace ulxr {

// The type ids; getTypeName gives each one's name.
enum ValueType {
  RpcInteger = 0,
  RpcDouble = 1,
  RpcBoolean = 2,
  RpcStrType = 3,
  RpcDateTime = 4,
  RpcBase64 = 5,
  RpcArray = 6,
  RpcStruct = 7,
  RpcVoid = 8,
  RpcExInteger8 = 9,
  RpcBinaryData = 10,
};

class Value;
class Array;
class Struct;
class Integer8;
class BinaryData;

namespace value_internal {
class Writer;
}  // namespace value_internal

class ULXR_API ValueBase {
 public:
  virtual ~ValueBase();
  virtual std::unique_ptr<ValueBase> cloneValue() const = 0;
  // The XML-RPC type name; for arrays and structs with `deep`, the
  // signatures of what they hold ("[int,string]", "{name:int}").
  virtual CppString getSignature(bool deep = false) const = 0;
  // The value's binary XML, starting with the value token.
  virtual std::string getWbXml() const = 0;
  // The value's text XML at indentation `level`, without a final line end.
  virtual CppString getXml(int level = 0) const = 0;

  ValueType getType() const;
  // "RpcInteger", "RpcDouble", ... by type id; "RpcValue" for any other.
  CppString getTypeName() const;

  bool isBoolean() const;
  bool isInteger() const;
  bool isDouble() const;
  bool isString() const;
  bool isDateTime() const;
  bool isBase64() const;
  bool isArray() const;
  bool isStruct() const;
  bool isVoid() const;
  bool isBinaryData() const;

 protected:
  explicit ValueBase(ValueType type);
  // Every copy of a value of any type passes here, and is counted for
  // valueCopiesForTesting; a move is not a copy.
  ValueBase(const ValueBase& other);
  ValueBase(ValueBase&& other) noexcept = default;
  ValueBase& operator=(const ValueBase& other);
  ValueBase& operator=(ValueBase&& other) noexcept = default;

  // Throws ParameterException (ApplicationError) naming both types when this
  // value is not of type `expected`.
  void checkType(ValueType expected) const;

 private:
  ValueType type_;
};

// The type-mismatch exception: "Value type mismatch.\nExpected: <expected>.\n
// Actually have: <actual>."
ULXR_API ParameterException typeMismatch(const CppString& expected, const CppString& actual);
// The type name of an id, "RpcValue" for an id outside the table.
ULXR_API CppString getTypeNameOf(int type);
// How many values (of any type, each container and each item counted) have
// been copied in this process, so that a test can tell a copy from a move.
ULXR_API std::uint64_t valueCopiesForTesting();

class ULXR_API Boolean : public ValueBase {
 public:
  Boolean();
  explicit Boolean(bool value);
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  bool getBoolean() const;
  void setBoolean(bool value);

 private:
  bool value_;
};

// A signed 32-bit integer, written as "i4".
class ULXR_API Integer : public ValueBase {
 public:
  Integer();
  explicit Integer(std::int32_t value);
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  std::int32_t getInteger() const;
  void setInteger(std::int32_t value);

 private:
  std::int32_t value_;
};

// A finite double. Written in plain decimal notation with as many digits as
// it takes to read back the same double; infinities and NaN have no XML-RPC
// form and throw ParameterException when written.
class ULXR_API Double : public ValueBase {
 public:
  Double();
  explicit Double(double value);
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  double getDouble() const;
  void setDouble(double value);

 private:
  double value_;
};

// UTF-8 text. Writing it throws ParameterException when it is not UTF-8,
// and in text XML when it holds what XML cannot carry (see xmlEscape), in
// binary XML when it holds a zero byte.
class ULXR_API RpcString : public ValueBase {
 public:
  RpcString();
  explicit RpcString(const CppString& text);
  RpcString(const RpcString& other);
  RpcString(RpcString&& other) noexcept;
  RpcString& operator=(const RpcString& other);
  RpcString& operator=(RpcString&& other) noexcept;
  ~RpcString() override;
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  CppString getString() const;
  void setString(const CppString& text);

 private:
  std::string_view text() const;

  // The text's length and bytes in one block; none for the empty text, so
  // that an empty string costs no more than the object itself.
  std::unique_ptr<char[]> block_;
};

// A date and time as ISO 8601 text ("20240131T08:15:00"), kept as given.
class ULXR_API DateTime : public ValueBase {
 public:
  DateTime();
  explicit DateTime(const CppString& iso8601);
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  CppString getDateTime() const;
  void setDateTime(const CppString& iso8601);

 private:
  CppString value_;
};

// Bytes of any value, carried as base64 text.
class ULXR_API Base64 : public ValueBase {
 public:
  Base64();
  explicit Base64(const std::string& bytes);
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  std::string getString() const;  // the bytes
  void setString(const std::string& bytes);
  CppString getBase64() const;  // the bytes as base64 text
  // Throws ParameterException for text that is not base64.
  void setBase64(const CppString& text);

 private:
  std::string bytes_;
};

// The absence of a value: a method response without a result. It has no
// form inside a document; writing it throws RuntimeException.
class ULXR_API Void : public ValueBase {
 public:
  Void();
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;
};

class ULXR_API Value {
 public:
  Value();  // a Void
  // A copy of the value.
  Value(const Boolean& value);
  Value(const Integer& value);
  Value(const Double& value);
  Value(const RpcString& value);
  Value(const DateTime& value);
  Value(const Base64& value);
  Value(const Array& value);
  Value(const Struct& value);
  Value(const Void& value);
  Value(const Integer8& value);
  Value(const BinaryData& value);
  // The value itself, moved in: what it holds is not copied.
  Value(Boolean&& value);
  Value(Integer&& value);
  Value(Double&& value);
  Value(RpcString&& value);
  Value(DateTime&& value);
  Value(Base64&& value);
  Value(Array&& value);
  Value(Struct&& value);
  Value(Void&& value);
  Value(Integer8&& value);
  Value(BinaryData&& value);
  Value(const Value& other);
  Value& operator=(const Value& other);
  // `other` is left void.
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  // The held value as its class; ParameterException when it is another type.
  operator Boolean&();
  operator const Boolean&() const;
  operator Integer&();
  operator const Integer&() const;
  operator Double&();
  operator const Double&() const;
  operator RpcString&();
  operator const RpcString&() const;
  operator DateTime&();
  operator const DateTime&() const;
  operator Base64&();
  operator const Base64&() const;
  operator Array&();
  operator const Array&() const;
  operator Struct&();
  operator const Struct&() const;
  operator Integer8&();
  operator const Integer8&() const;
  operator BinaryData&();
  operator const BinaryData&() const;

  ValueType getType() const;
  CppString getTypeName() const;
  bool isBoolean() const;
  bool isInteger() const;
  bool isDouble() const;
  bool isString() const;
  bool isDateTime() const;
  bool isBase64() const;
  bool isArray() const;
  bool isStruct() const;
  bool isVoid() const;
  bool isBinaryData() const;

  CppString getSignature(bool deep = false) const;
  std::string getWbXml() const;
  CppString getXml(int level = 0) const;

  const ValueBase& getValueBase() const;

 private:
  // The held value as `T` after checking its type id.
  template <typename T>
  T& as(ValueType type, const char* name) const;

  // Null for a void value, which so costs no allocation: a default value,
  // and what a move leaves behind.
  std::unique_ptr<ValueBase> base_;
};

class ULXR_API Array : public ValueBase {
 public:
  Array();
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  void addItem(const Value& item);
  void addItem(Value&& item);
  std::size_t size() const;
  // Throws RuntimeException for an index past the end.
  Value& getItem(std::size_t index);
  const Value& getItem(std::size_t index) const;
  void clear();

 private:
  friend class value_internal::Writer;

  std::vector<Value> items_;
};

// Named members, kept in name order; a name occurs once.
class ULXR_API Struct : public ValueBase {
 public:
  Struct();
  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  // Adds the member, or replaces the value of the member of that name.
  void addMember(const CppString& name, const Value& item);
  void addMember(const CppString& name, Value&& item);
  bool hasMember(const CppString& name) const;
  // Throws RuntimeException when there is no member of that name.
  Value& getMember(const CppString& name);
  const Value& getMember(const CppString& name) const;
  std::vector<CppString> getMemberNames() const;
  std::size_t size() const;
  void clear();

 private:
  friend class value_internal::Writer;

  std::map<CppString, Value> members_;
};

template <typename T>
T& Value::as(ValueType type, const char* name) const {
  // No class has a conversion for the void type, so a match is never the
  // null of a void value.
  if (getType() != type) throw typeMismatch(name, getTypeName());
  return static_cast<T&>(*base_);
}

}  // namespace ulxr
