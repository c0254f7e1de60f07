// The MIME row: a content type and the extension and class it maps to.
// Read-only.
//
//   Msi::MsiMIME* type = package->GetMIME(u"application/x-widget");
//   use(type->Extension());   // ".wdg"
#pragma once

#include <string>

#include "msi/core/msi_storable.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/row_traits.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiMIME : public IMsiObject {
 public:
  virtual const std::u16string& ContentType() = 0;
  // The Extension_ and CLSID texts as they stand.
  virtual const std::u16string& Extension() = 0;
  virtual const std::u16string& CLSID() = 0;
};

class MsiMIME;

template <>
struct RowTraits<MsiMIME> : RowTraitsBase<MsiMIME> {
  using Description = MIMETableDescription;
  using Interface = IMsiMIME;
  static constexpr RowLayout kLayout{3, ColumnSet({0}), KeyPolicy::Column};
};

class MsiMIME : public TextRow<MsiMIME> {
 public:
  enum Column { kContentType = 0, kExtension = 1, kClsid = 2 };

  explicit MsiMIME(MsiPackage* package = nullptr) : TextRow(package) {}

  const std::u16string& ContentType() override { return Text(kContentType); }
  const std::u16string& Extension() override { return Text(kExtension); }
  const std::u16string& CLSID() override { return Text(kClsid); }
};

}  // namespace Msi
