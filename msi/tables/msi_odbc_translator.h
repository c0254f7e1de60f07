// The ODBCTranslator row: one ODBC translator that a component installs.
//
//   Msi::MsiODBCTranslator* t = package->GetODBCTranslator(u"Latin1");
//   use(t->File());   // the File row of File_
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/internal/odbc_library_row.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiODBCTranslator : public IMsiObject {
 public:
  virtual const std::u16string& Translator() = 0;
  // As for a driver.
  virtual MsiComponent* Component() = 0;
  virtual const std::u16string& Description() = 0;
  virtual MsiFile* File() = 0;
  virtual MsiFile* SetupFile() = 0;
  virtual void SetComponent(IMsiComponent* component) = 0;
  virtual void SetDescription(const std::u16string& description) = 0;
  virtual void SetFile(IMsiFile* file) = 0;
  virtual void SetSetupFile(IMsiFile* file) = 0;
};

class MsiODBCTranslator;

template <>
struct RowTraits<MsiODBCTranslator> : RowTraitsBase<MsiODBCTranslator> {
  using Description = ODBCTranslatorTableDescription;
  using Interface = IMsiODBCTranslator;
  static constexpr RowLayout kLayout{5, ColumnSet({0}), KeyPolicy::Column};
};

class MsiODBCTranslator : public OdbcLibraryRow<MsiODBCTranslator> {
 public:
  enum Column { kTranslator = 0 };

  // For a package (every column empty, filled by ReadRow), or without one for
  // a prototype that only reads and matches rows.
  explicit MsiODBCTranslator(MsiPackage* package = nullptr) : OdbcLibraryRow(package) {}

  const std::u16string& Translator() override { return Text(kTranslator); }
};

}  // namespace Msi
