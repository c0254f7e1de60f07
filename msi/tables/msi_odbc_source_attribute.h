// The ODBCSourceAttribute and ODBCAttribute rows: one attribute of an ODBC
// data source or of an ODBC driver. They are reached only through their
// owner's list (SourceAttributes, Attributes); the key is a digest of the
// owner and the attribute name, made once both are set.
//
//   for (auto it = source->SourceAttributes(); it->IsValid(); it->Next()) {
//     use(it->Current()->Attribute(), it->Current()->Value());   // "Server", "db.example.com"
//   }
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiODBCDataSource;
class IMsiODBCDriver;
class MsiODBCDataSource;
class MsiODBCDriver;

class IMsiODBCSourceAttribute : public IMsiObject {
 public:
  // The data source DataSource_ names, or null.
  virtual MsiODBCDataSource* DataSource() = 0;
  virtual const std::u16string& Attribute() = 0;
  // The value evaluated as a formatted text, a new text on every call.
  virtual std::u16string Value() = 0;
  // Setters register the row. DataSource_ becomes the data source's key.
  virtual void SetDataSource(IMsiODBCDataSource* source) = 0;
  virtual void SetAttribute(const std::u16string& attribute) = 0;
  virtual void SetValue(const std::u16string& value) = 0;
};

class IMsiODBCAttribute : public IMsiObject {
 public:
  // The driver Driver_ names, or null.
  virtual MsiODBCDriver* Driver() = 0;
  virtual const std::u16string& Attribute() = 0;
  virtual std::u16string Value() = 0;
  virtual void SetDriver(IMsiODBCDriver* driver) = 0;
  virtual void SetAttribute(const std::u16string& attribute) = 0;
  virtual void SetValue(const std::u16string& value) = 0;
};

class MsiODBCSourceAttribute;
class MsiODBCAttribute;

template <>
struct RowTraits<MsiODBCSourceAttribute> : RowTraitsBase<MsiODBCSourceAttribute> {
  using Description = ODBCSourceAttributeTableDescription;
  using Interface = IMsiODBCSourceAttribute;
  static constexpr RowLayout kLayout{3, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

template <>
struct RowTraits<MsiODBCAttribute> : RowTraitsBase<MsiODBCAttribute> {
  using Description = ODBCAttributeTableDescription;
  using Interface = IMsiODBCAttribute;
  static constexpr RowLayout kLayout{3, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete};
};

class MsiODBCSourceAttribute : public TextRow<MsiODBCSourceAttribute> {
 public:
  // DataSource_ (0) names the owning data source.
  enum Column { kDataSource = 0, kAttribute = 1, kValue = 2 };

  explicit MsiODBCSourceAttribute(MsiPackage* package = nullptr) : TextRow(package) {}

  MsiODBCDataSource* DataSource() override;
  const std::u16string& Attribute() override { return Text(kAttribute); }
  std::u16string Value() override { return Formatted(kValue); }
  void SetDataSource(IMsiODBCDataSource* source) override;
  void SetAttribute(const std::u16string& attribute) override { SetText(kAttribute, attribute); }
  void SetValue(const std::u16string& value) override { SetText(kValue, value); }
};

class MsiODBCAttribute : public TextRow<MsiODBCAttribute> {
 public:
  // Driver_ (0) names the owning driver.
  enum Column { kDriver = 0, kAttribute = 1, kValue = 2 };

  explicit MsiODBCAttribute(MsiPackage* package = nullptr) : TextRow(package) {}

  MsiODBCDriver* Driver() override;
  const std::u16string& Attribute() override { return Text(kAttribute); }
  std::u16string Value() override { return Formatted(kValue); }
  void SetDriver(IMsiODBCDriver* driver) override;
  void SetAttribute(const std::u16string& attribute) override { SetText(kAttribute, attribute); }
  void SetValue(const std::u16string& value) override { SetText(kValue, value); }
};

}  // namespace Msi
