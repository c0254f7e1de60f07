// A row class of the tests: RadioButton rows, keyed by the digest of their
// two key columns (Property, Order), with the shared row machinery's
// protected parts opened up. Enough of a row class to drive the column
// reading and writing, the key policies, the child loader and the
// foreign-key lookup without a row class of the product.
//
//   Msi::TestRadioButton button;              // a prototype outside any package
//   button.AssignText(0, u"Choice");
//   Msi::TestRadioButton loaded(package);     // for a package
#pragma once

#include <string>

#include "msi/core/table_descriptions.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/text_row.h"

namespace Msi {

class IMsiTestRow : public IMsiObject {};
class TestRadioButton;

template <>
struct RowTraits<TestRadioButton> : RowTraitsBase<TestRadioButton> {
  using Description = RadioButtonTableDescription;
  using Interface = IMsiTestRow;
  static constexpr RowLayout kLayout{9, ColumnSet({0, 1}), KeyPolicy::Digest, ColumnSet({1, 3, 4, 5, 6})};
};

class TestRadioButton : public TextRow<TestRadioButton> {
 public:
  explicit TestRadioButton(MsiPackage* package = nullptr) : TextRow(package) {}
  using TextRow::AssignText;
  using TextRow::Auxiliary;
  using TextRow::Integer;
  using TextRow::SetAuxiliary;
  using TextRow::SetInteger;
  using TextRow::Text;

  const std::u16string& Value() const { return Text(2); }
  MsiProperty* Property() const { return Related<MsiProperty>(0); }
};

}  // namespace Msi
