// A signed 64-bit integer value, written in text XML as the `ex:i8` element
// of the XML-RPC vendor extensions and in binary XML with token 0x53.
//
//   ulxr::Value v = ulxr::Integer8(INT64_MIN);
//   v.getXml(1);   // " <value><ex:i8>-9223372036854775808</ex:i8></value>"
//   std::int64_t back = static_cast<const ulxr::Integer8&>(v).getInteger();
//
// Its value name and signature are "int", as for the 32-bit Integer: a
// method's signature does not tell the two apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "xmlrpc/export.h"
#include "xmlrpc/value.h"

namespace ulxr {

class ULXR_API Integer8 : public ValueBase {
 public:
  Integer8();
  explicit Integer8(std::int64_t value);
  // Decimal text, read as the run-time library's _strtoi64 reads it in base
  // 10: leading white space and a sign are skipped, reading stops at the
  // first other character, no digits give 0 and a value out of range gives
  // the nearest end of the range.
  explicit Integer8(const CppString& text);
  Integer8(const Integer8& other);
  Integer8& operator=(const Integer8& other);
  Integer8(Integer8&& other) noexcept;
  Integer8& operator=(Integer8&& other) noexcept;
  ~Integer8() override;

  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  CppString getXml(int level = 0) const override;

  std::int64_t getInteger() const;
  void setInteger(std::int64_t value);

 private:
  // The value as decimal text; `where` names the caller in the exception
  // thrown when the text does not fit the conversion buffer.
  std::string decimalText(const char* where) const;

  std::int64_t value_;
};

}  // namespace ulxr
