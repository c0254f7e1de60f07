// A value of raw bytes (any byte values, zero included) that only the
// binary XML form carries: token 0x75 with the bytes as opaque data.
//
//   ulxr::MethodResponse response{ulxr::Value(ulxr::BinaryData(std::string("\0\xff", 2)))};
//   std::string wire = response.getWbXml();   // fine
//   response.getXml();                        // throws RuntimeException
//
// Text XML has no form for it, so writing it there throws rather than
// silently leaving the value out.
#pragma once

#include <memory>
#include <string>

#include "xmlrpc/export.h"
#include "xmlrpc/value.h"

namespace ulxr {

class ULXR_API BinaryData : public ValueBase {
 public:
  BinaryData();
  explicit BinaryData(const std::string& bytes);
  BinaryData(const BinaryData& other);
  BinaryData& operator=(const BinaryData& other);
  BinaryData(BinaryData&& other) noexcept;
  BinaryData& operator=(BinaryData&& other) noexcept;
  ~BinaryData() override;

  static CppString getValueName();

  std::unique_ptr<ValueBase> cloneValue() const override;
  CppString getSignature(bool deep = false) const override;
  std::string getWbXml() const override;
  // Throws RuntimeException: the type has no text XML form.
  CppString getXml(int level = 0) const override;

  std::string getString() const;
  void setString(const std::string& bytes);

 private:
  std::string bytes_;
};

}  // namespace ulxr
