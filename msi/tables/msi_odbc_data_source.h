// The ODBCDataSource row: one ODBC data source that a component registers,
// with the attributes of its ODBCSourceAttribute rows.
//
//   Msi::MsiODBCDataSource* sales = package->GetODBCDataSource(u"Sales");
//   sales->SetDescription(u"Sales figures");   // written by the next commit
//   bool per_user = sales->Registration();
#pragma once

#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/msi_odbc_source_attribute.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiComponent;
class MsiComponent;

class IMsiODBCDataSource : public IMsiObject {
 public:
  virtual const std::u16string& DataSource() = 0;
  // The component Component_ names, or null.
  virtual MsiComponent* Component() = 0;
  virtual const std::u16string& Description() = 0;
  virtual const std::u16string& DriverDescription() = 0;
  // Registration 1 (per user) is true, 0 (per machine) false; anything else
  // raises Msi::Error 5.
  virtual bool Registration() = 0;
  // Setters register the row. Component_ becomes the component's key, or
  // empty for null.
  virtual void SetComponent(IMsiComponent* component) = 0;
  virtual void SetDescription(const std::u16string& description) = 0;
  virtual void SetDriverDescription(const std::u16string& description) = 0;
  // 0 or 1; anything else raises Msi::Error 5 and changes nothing.
  virtual void SetRegistration(std::int32_t registration) = 0;
  // The source's attribute rows, read on first use and kept.
  virtual std::unique_ptr<IMsiIterator<IMsiODBCSourceAttribute>> SourceAttributes() = 0;
};

class MsiODBCDataSource;

template <>
struct RowTraits<MsiODBCDataSource> : RowTraitsBase<MsiODBCDataSource> {
  using Description = ODBCDataSourceTableDescription;
  using Interface = IMsiODBCDataSource;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column, ColumnSet({4})};
};

class MsiODBCDataSource : public TextRow<MsiODBCDataSource> {
 public:
  // Component_ (1) names the owning component.
  enum Column {
    kDataSource = 0,
    kComponent = 1,
    kDescription = 2,
    kDriverDescription = 3,
    kRegistration = 4,
  };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiODBCDataSource(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& DataSource() override { return Text(kDataSource); }
  MsiComponent* Component() override;
  const std::u16string& Description() override { return Text(kDescription); }
  const std::u16string& DriverDescription() override { return Text(kDriverDescription); }
  bool Registration() override;
  void SetComponent(IMsiComponent* component) override;
  void SetDescription(const std::u16string& description) override { SetText(kDescription, description); }
  void SetDriverDescription(const std::u16string& description) override { SetText(kDriverDescription, description); }
  void SetRegistration(std::int32_t registration) override;
  std::unique_ptr<IMsiIterator<IMsiODBCSourceAttribute>> SourceAttributes() override;

 private:
  LazyKeyList attributes_;
};

}  // namespace Msi
