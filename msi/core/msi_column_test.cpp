// Column types from type texts and codes, written back; column lists; number texts.
#include "msi/core/msi_column.h"

#include <gtest/gtest.h>

#include "msi/core/error.h"
#include "msi/core/msi_text.h"
#include "platform/testing/platform_test.h"

namespace {

using Msi::ColumnKind;

class MsiColumnTest : public platform::testing::PlatformTest {};

// The code of an Msi::Error thrown by f, and the code of its cause.
template <typename F>
std::pair<std::uint32_t, std::uint32_t> Raised(F f) {
  try {
    f();
  } catch (const Msi::Error& e) {
    return {e.GetCode(), e.GetCause().GetCode()};
  }
  return {0, 0};
}

TEST_F(MsiColumnTest, TypeTexts) {
  struct Case {
    const char16_t* text;
    ColumnKind kind;
    int width;
    bool nullable, localizable, key;
    const char16_t* written;
  };
  const Case cases[] = {
      {u"CHAR(72) NOT NULL PRIMARY KEY", ColumnKind::String, 72, false, false, true, u"CHAR(72) NOT NULL"},
      {u"LONGCHAR LOCALIZABLE", ColumnKind::String, 0, true, true, false, u"LONGCHAR LOCALIZABLE"},
      {u"LONGCHAR NOT NULL PRIMARY LOCALIZABLE", ColumnKind::String, 0, false, true, false,
       u"LONGCHAR NOT NULL LOCALIZABLE"},
      {u"CHARACTER(20)", ColumnKind::String, 20, true, false, false, u"CHAR(20)"},
      {u"CHAR(255) NOT NULL LOCALIZABLE", ColumnKind::String, 255, false, true, false,
       u"CHAR(255) NOT NULL LOCALIZABLE"},
      {u"INTEGER NOT NULL", ColumnKind::ShortInteger, 0, false, false, false, u"SHORT NOT NULL"},
      {u"SHORT PRIMARY KEY NOT NULL", ColumnKind::ShortInteger, 0, false, false, true, u"SHORT NOT NULL"},
      {u"LONG", ColumnKind::LongInteger, 0, true, false, false, u"LONG"},
      {u"OBJECT NOT NULL", ColumnKind::Binary, 0, false, false, false, u"OBJECT NOT NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    Msi::MsiColumn col = Msi::MsiColumn::FromTypeText(c.text);
    EXPECT_EQ(col.kind, c.kind);
    EXPECT_EQ(col.width, c.width);
    EXPECT_EQ(col.nullable, c.nullable);
    EXPECT_EQ(col.localizable, c.localizable);
    EXPECT_EQ(col.IsPrimaryKey(), c.key);
    EXPECT_TRUE(col.name.empty());
    EXPECT_EQ(col.TypeText(), c.written);
  }
  for (const char16_t* bad : {u"CHAR(72", u"CHAR(7a)", u"VARCHAR2", u"CHAR() NOT NULL"}) {
    SCOPED_TRACE(std::string(bad, bad + std::char_traits<char16_t>::length(bad)));
    EXPECT_EQ(Raised([&] { Msi::MsiColumn::FromTypeText(bad); }), std::make_pair(1132u, 1133u));
  }
}

TEST_F(MsiColumnTest, TypeCodesRoundTripAsTypeTexts) {
  struct Case {
    const char16_t* code;
    ColumnKind kind;
    int width;
    bool nullable, localizable;
    const char16_t* written;  // null: no type text exists
  };
  const Case cases[] = {
      {u"s72", ColumnKind::String, 72, false, false, u"CHAR(72) NOT NULL"},
      {u"s0", ColumnKind::String, 0, false, false, u"LONGCHAR NOT NULL"},
      {u"S255", ColumnKind::String, 255, true, false, u"CHAR(255)"},
      {u"l0", ColumnKind::String, 0, false, true, u"LONGCHAR NOT NULL LOCALIZABLE"},
      {u"L64", ColumnKind::String, 64, true, true, u"CHAR(64) LOCALIZABLE"},
      {u"i2", ColumnKind::ShortInteger, 0, false, false, u"SHORT NOT NULL"},
      {u"I2", ColumnKind::ShortInteger, 0, true, false, u"SHORT"},
      {u"i4", ColumnKind::LongInteger, 0, false, false, u"LONG NOT NULL"},
      {u"I4", ColumnKind::LongInteger, 0, true, false, u"LONG"},
      {u"v0", ColumnKind::Binary, 0, false, false, u"OBJECT NOT NULL"},
      {u"V0", ColumnKind::Binary, 0, true, false, u"OBJECT"},
      {u"g12", ColumnKind::TemporaryString, 12, false, false, u"CHAR(12) TEMPORARY NOT NULL"},
      {u"G0", ColumnKind::TemporaryString, 0, true, false, u"LONGCHAR TEMPORARY"},
      {u"j4", ColumnKind::TemporaryInteger, 0, false, false, nullptr},
      {u"J", ColumnKind::TemporaryInteger, 0, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code, c.code + std::char_traits<char16_t>::length(c.code)));
    Msi::MsiColumn col = Msi::MsiColumn::FromTypeCode(c.code);
    EXPECT_EQ(col.kind, c.kind);
    EXPECT_EQ(col.width, c.width);
    EXPECT_EQ(col.nullable, c.nullable);
    EXPECT_EQ(col.localizable, c.localizable);
    if (c.written != nullptr) {
      EXPECT_EQ(col.TypeText(), c.written);
      // A type text made from a code reads back to the same type.
      if (col.kind != ColumnKind::TemporaryString) {
        Msi::MsiColumn back = Msi::MsiColumn::FromTypeText(col.TypeText());
        EXPECT_EQ(back.kind, col.kind);
        EXPECT_EQ(back.width, col.width);
        EXPECT_EQ(back.nullable, col.nullable);
        EXPECT_EQ(back.localizable, col.localizable);
      }
    } else {
      EXPECT_EQ(Raised([&] { (void)col.TypeText(); }).first, 1132u);
    }
  }
  for (const char16_t* bad : {u"x5", u"i3", u"s", u"S7x", u"v1", u""}) {
    SCOPED_TRACE(std::string(bad, bad + std::char_traits<char16_t>::length(bad)));
    EXPECT_EQ(Raised([&] { Msi::MsiColumn::FromTypeCode(bad); }), std::make_pair(1132u, 1134u));
  }
}

TEST_F(MsiColumnTest, AssigningATypeKeepsTheKeyFlag) {
  Msi::MsiColumn key = Msi::MsiColumn::FromTypeText(u"CHAR(38) NOT NULL PRIMARY KEY");
  key.name = u"Feature";
  Msi::MsiColumn copy(key);
  EXPECT_TRUE(copy.IsPrimaryKey());
  copy = Msi::MsiColumn::FromTypeCode(u"S72");
  EXPECT_TRUE(copy.IsPrimaryKey());
  EXPECT_EQ(copy.width, 72);
  EXPECT_TRUE(copy.name.empty());
}

TEST_F(MsiColumnTest, Lists) {
  Msi::MsiColumnList list;
  Msi::MsiColumn a = Msi::MsiColumn::FromTypeText(u"CHAR(72) NOT NULL PRIMARY KEY");
  a.name = u"Property";
  Msi::MsiColumn b = Msi::MsiColumn::FromTypeText(u"LONGCHAR");
  b.name = u"Value";
  list.Add(a);
  list.Add(b);
  EXPECT_EQ(Raised([&] { list.Add(a); }).first, 1135u);
  EXPECT_EQ(list.Find(u"Value"), 1u);
  EXPECT_EQ(list.Find(u"value"), Msi::MsiColumnList::npos);
  EXPECT_EQ(Raised([&] { list.At(2); }).first, 1105u);
  ASSERT_EQ(list.PrimaryKeys().size(), 1u);
  EXPECT_EQ(list.PrimaryKeys()[0]->name, u"Property");

  Msi::MsiColumnList copy;
  copy.Add(b);
  copy = list;
  list.At(0).name = u"Changed";  // the copy owns columns of its own
  EXPECT_EQ(copy.Size(), 2u);
  EXPECT_EQ(copy.At(0).name, u"Property");
}

TEST_F(MsiColumnTest, NumberTexts) {
  struct Case {
    const char16_t* text;
    bool number;
  };
  for (const Case& c : {Case{u"12", true}, Case{u"-1", true}, Case{u"1-2", true}, Case{u"", false},
                        Case{u"1a", false}, Case{u" 1", false}}) {
    EXPECT_EQ(Msi::IsNumber(c.text), c.number);
  }
  EXPECT_EQ(Msi::StringToInt(u"-12"), -12);
  EXPECT_EQ(Msi::StringToInt(u"99999999999"), 2147483647);
  EXPECT_EQ(Msi::StringToInt(u"-99999999999"), -2147483647 - 1);
  // One leading minus sign only.
  for (const char16_t* bad : {u"abc", u"1-2", u"--1", u"-", u"", u"12-"}) {
    try {
      Msi::StringToInt(bad);
      ADD_FAILURE() << "no error";
    } catch (const Msi::Error& e) {
      EXPECT_EQ(e.GetCode(), 5u);
      EXPECT_EQ(e.Node()->line_tag(), 0x5058087B4A55D564u);
    }
  }
  EXPECT_EQ(Msi::IntToString(255, 16), u"ff");
  EXPECT_EQ(Msi::IntToString(-42, 10), u"-42");
  EXPECT_EQ(Msi::IntToString(0, 2), u"0");
  EXPECT_EQ(Msi::ToUpper(u"abc_Z9"), u"ABC_Z9");
  EXPECT_EQ(Msi::ToLower(u"{ABC}"), u"{abc}");

  EXPECT_EQ(Msi::FormatSystemMessage(1615), u"The SQL query syntax is not valid or not supported.");
  EXPECT_EQ(Msi::FormatSystemMessage(0xDEAD), u"");
}

}  // namespace
