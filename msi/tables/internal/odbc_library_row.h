// What an ODBC driver row and an ODBC translator row share: the same five
// columns (key, Component_, Description, File_, File_Setup) and the same
// getters and setters over them.
#pragma once

#include <string>

#include "msi/tables/text_row.h"

namespace Msi {

class IMsiComponent;
class IMsiFile;
class MsiComponent;
class MsiFile;

template <class T>
class OdbcLibraryRow : public TextRow<T> {
 public:
  enum Column { kKey = 0, kComponent = 1, kDescription = 2, kFile = 3, kFileSetup = 4 };

  // Defined with the driver, for both classes.
  MsiComponent* Component() override;
  const std::u16string& Description() override { return this->Text(kDescription); }
  MsiFile* File() override;
  MsiFile* SetupFile() override;
  void SetComponent(IMsiComponent* component) override;
  void SetDescription(const std::u16string& description) override { this->SetText(kDescription, description); }
  void SetFile(IMsiFile* file) override;
  void SetSetupFile(IMsiFile* file) override;

 protected:
  explicit OdbcLibraryRow(MsiPackage* package) : TextRow<T>(package) {}
};

}  // namespace Msi
