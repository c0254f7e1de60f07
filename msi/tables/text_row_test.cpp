// The shared row machinery without a database: column reading and writing by
// the layout, the key policies with their digests, and the layouts against
// their table descriptions.
#include "msi/tables/text_row.h"

#include <gtest/gtest.h>

#include "msi/core/error.h"
#include "msi/core/table_descriptions.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/testing/test_rows.h"
#include "platform/base/fault.h"
#include "platform/win32/network/rpc.h"

namespace Msi {

class TestLateButton;
class TestBinary;

// The test rows' RadioButton layout with a key made only once both key
// columns hold a text.
template <>
struct RowTraits<TestLateButton> : RowTraitsBase<TestLateButton> {
  using Description = RadioButtonTableDescription;
  using Interface = IMsiTestRow;
  static constexpr RowLayout kLayout{9, ColumnSet({0, 1}), KeyPolicy::DigestWhenComplete, ColumnSet({1})};
};

template <>
struct RowTraits<TestBinary> : RowTraitsBase<TestBinary> {
  using Description = BinaryTableDescription;
  using Interface = IMsiTestRow;
  static constexpr RowLayout kLayout{2, ColumnSet({0}), KeyPolicy::Column, 0, ColumnSet({1})};
};

class TestLateButton : public TextRow<TestLateButton> {
 public:
  TestLateButton() : TextRow(nullptr) {}
  using TextRow::AssignText;
};

class TestBinary : public TextRow<TestBinary> {
 public:
  TestBinary() : TextRow(nullptr) {}
  using TextRow::AssignText;
  using TextRow::Text;
};

}  // namespace Msi

namespace {

// A row with the description's columns, for rows outside any table.
class DescribedRow {
 public:
  explicit DescribedRow(const Msi::MsiTableDescription& description) {
    for (std::int32_t i = 0;; ++i) {
      try {
        columns_.Add(description.GetColumn(i));
      } catch (const Msi::Error&) {
        break;
      }
    }
    row_ = std::make_unique<Msi::MsiRow>(columns_.Size(), &columns_);
  }
  Msi::MsiRow& operator*() { return *row_; }
  std::size_t Width() const { return columns_.Size(); }

 private:
  Msi::MsiColumnList columns_;
  std::unique_ptr<Msi::MsiRow> row_;
};

TEST(TextRowTest, ReadsAndWritesEveryColumnButStreams) {
  DescribedRow row(Msi::Singleton<Msi::RadioButtonTableDescription>::Instance());
  const char16_t* values[] = {u"Choice", u"2", u"B", u"10", u"20", u"100", u"15", u"&Second", u""};
  for (std::size_t i = 0; i < 9; ++i) (*row).Value(i) = values[i];
  Msi::TestRadioButton button;
  button.ReadRow(*row);
  EXPECT_EQ(button.Text(7), u"&Second");
  EXPECT_EQ(button.Integer(5), 100);
  EXPECT_TRUE(button.MatchesRow(*row));
  (*row).Value(2) = u"changed outside the key";
  EXPECT_TRUE(button.MatchesRow(*row));
  (*row).Value(1) = u"3";
  EXPECT_FALSE(button.MatchesRow(*row));

  DescribedRow out(Msi::Singleton<Msi::RadioButtonTableDescription>::Instance());
  button.WriteRow(*out);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ((*out).Value(i), values[i]) << i;

  // The stream column is neither read nor written.
  DescribedRow binary_row(Msi::Singleton<Msi::BinaryTableDescription>::Instance());
  (*binary_row).Value(0) = u"Icon1";
  (*binary_row).Value(1) = u"C:\\data\\icon.ico";
  Msi::TestBinary binary;
  binary.ReadRow(*binary_row);
  EXPECT_EQ(binary.Key(), u"Icon1");
  EXPECT_EQ(binary.Text(1), u"");
  binary.AssignText(1, u"kept in the object");
  binary.WriteRow(*binary_row);
  EXPECT_EQ((*binary_row).Value(1), u"C:\\data\\icon.ico");
}

TEST(TextRowTest, DigestKeysAreMadeOnceFromTheKeyColumns) {
  Msi::TestRadioButton button;
  button.AssignText(0, u"Choice");
  button.AssignText(1, u"2");
  button.AssignText(2, u"not part of the key");
  const std::u16string key = button.Key();
  EXPECT_EQ(key, Msi::DigestKey({Msi::DigestPart::Text(u"Choice"), Msi::DigestPart::Integer(2)}));
  EXPECT_EQ(key.size(), 32u);
  button.AssignText(0, u"Other");
  EXPECT_EQ(button.Key(), key);  // kept for the object's life

  // An integer key column that is not a number fails as the getters do.
  Msi::TestRadioButton bad;
  bad.AssignText(0, u"Choice");
  bad.AssignText(1, u"two");
  try {
    bad.Key();
    ADD_FAILURE() << "no error";
  } catch (const Msi::Error& e) {
    EXPECT_EQ(e.GetCode(), 5u);
  }

  Msi::TestLateButton late;
  late.AssignText(0, u"Choice");
  EXPECT_EQ(late.Key(), u"");
  late.AssignText(1, u"2");
  EXPECT_EQ(late.Key(), key);
}

TEST(TextRowTest, DigestPartsAreSeparated) {
  using Msi::DigestPart;
  EXPECT_NE(Msi::DigestKey({DigestPart::Text(u"AB"), DigestPart::Text(u"C")}),
            Msi::DigestKey({DigestPart::Text(u"A"), DigestPart::Text(u"BC")}));
  EXPECT_NE(Msi::DigestKey({DigestPart::Text(u"A"), DigestPart::Text(u"")}),
            Msi::DigestKey({DigestPart::Text(u"A")}));
}

TEST(TextRowTest, LayoutsCoverTheirDescriptions) {
  auto count = [](const Msi::MsiTableDescription& d) {
    std::int32_t n = 0;
    try {
      for (;; ++n) d.GetColumn(n);
    } catch (const Msi::Error&) {
    }
    return n;
  };
  EXPECT_EQ(Msi::RowTraits<Msi::MsiProperty>::kLayout.column_count,
            count(Msi::Singleton<Msi::PropertyTableDescription>::Instance()));
  EXPECT_EQ(Msi::RowTraits<Msi::TestRadioButton>::kLayout.column_count,
            count(Msi::Singleton<Msi::RadioButtonTableDescription>::Instance()));
}

// Counts its own end, to show who deletes it and how often.
class Mortal : public Msi::IMsiObject {
 public:
  explicit Mortal(int* ends) : ends_(ends) {}
  ~Mortal() override { ++*ends_; }

 private:
  int* ends_;
};

TEST(TextRowTest, TheAuxiliaryObjectDiesWithItsRow) {
  int first_ends = 0;
  int second_ends = 0;
  {
    Msi::TestRadioButton button;
    EXPECT_EQ(button.Auxiliary(), nullptr);
    button.SetAuxiliary(std::make_unique<Mortal>(&first_ends));
    auto second = std::make_unique<Mortal>(&second_ends);
    Msi::IMsiObject* held = second.get();
    button.SetAuxiliary(std::move(second));  // the first one goes now
    EXPECT_EQ(first_ends, 1);
    EXPECT_EQ(button.Auxiliary(), held);
    EXPECT_EQ(second_ends, 0);
  }
  EXPECT_EQ(first_ends, 1);
  EXPECT_EQ(second_ends, 1);
}

TEST(TextRowTest, PropertiesOutsideAPackage) {
  DescribedRow row(Msi::Singleton<Msi::PropertyTableDescription>::Instance());
  (*row).Value(0) = u"ProductName";
  (*row).Value(1) = u"Widget";
  Msi::MsiProperty prototype;
  prototype.ReadRow(*row);
  EXPECT_EQ(prototype.Name(), u"ProductName");
  EXPECT_EQ(prototype.Value(), u"Widget");
  EXPECT_EQ(prototype.Key(), u"ProductName");
  EXPECT_TRUE(prototype.MatchesRow(*row));
  Msi::MsiProperty lower(nullptr, u"productname", u"");
  EXPECT_FALSE(lower.MatchesRow(*row));
  // Without a package nothing registers.
  prototype.SetValue(u"Other");
  EXPECT_FALSE(prototype.IsRegistered());
  prototype.Save(false);

  // A generated name: "_" and a packed GUID.
  Msi::MsiProperty generated(static_cast<Msi::MsiPackage*>(nullptr));
  EXPECT_EQ(generated.Name().size(), 33u);
  EXPECT_EQ(generated.Name()[0], u'_');
  platform::ScopedFault no_guid("UuidCreate", RPC_S_UUID_NO_ADDRESS);
  try {
    Msi::MsiProperty unnamed(static_cast<Msi::MsiPackage*>(nullptr));
    ADD_FAILURE() << "no error";
  } catch (const Msi::Error& e) {
    EXPECT_EQ(e.GetCode(), 110u);
    EXPECT_EQ(e.Node()->line_tag(), 0x3C5E21D700000A01u);
  }
}

}  // namespace
