// The ODBCDriver row: one ODBC driver that a component installs, with the
// attributes of its ODBCAttribute rows.
//
//   Msi::MsiODBCDriver* driver = package->GetODBCDriver(u"WidgetSql");
//   driver->SetFile(package->GetFile(u"sqlwid.dll"));   // written by the next commit
#pragma once

#include <memory>
#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/internal/odbc_library_row.h"
#include "msi/tables/msi_odbc_source_attribute.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiODBCDriver : public IMsiObject {
 public:
  virtual const std::u16string& Driver() = 0;
  // The rows the columns name, or null.
  virtual MsiComponent* Component() = 0;
  virtual const std::u16string& Description() = 0;
  virtual MsiFile* File() = 0;
  virtual MsiFile* SetupFile() = 0;
  // Setters register the row; a null row object stores the empty text.
  virtual void SetComponent(IMsiComponent* component) = 0;
  virtual void SetDescription(const std::u16string& description) = 0;
  virtual void SetFile(IMsiFile* file) = 0;
  virtual void SetSetupFile(IMsiFile* file) = 0;
  // The driver's attribute rows, read on first use and kept.
  virtual std::unique_ptr<IMsiIterator<IMsiODBCAttribute>> Attributes() = 0;
};

class MsiODBCDriver;

template <>
struct RowTraits<MsiODBCDriver> : RowTraitsBase<MsiODBCDriver> {
  using Description = ODBCDriverTableDescription;
  using Interface = IMsiODBCDriver;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column};
};

class MsiODBCDriver : public OdbcLibraryRow<MsiODBCDriver> {
 public:
  enum Column { kDriver = 0 };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiODBCDriver(MsiPackage* package = nullptr) : OdbcLibraryRow(package) {}

  const std::u16string& Driver() override { return Text(kDriver); }
  std::unique_ptr<IMsiIterator<IMsiODBCAttribute>> Attributes() override;

 private:
  LazyKeyList attributes_;
};

}  // namespace Msi
