// Tests of the per-program text tables and the lookup by symbolic id.
#include "foundation/message_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace Common {
namespace {

// Puts a program's table in place for one test and restores the previous one.
class CatalogueLookupTest : public ::testing::Test {
 protected:
  // The two fields below are initialised while the fixture is constructed, so they hold the
  // program and table in force before the test body starts. TearDown runs even when an ASSERT ends
  // the body early, so the next test never inherits this one's catalogue.
  void TearDown() override { UseCatalogueProgram(previous_program_, previous_table_); }
  const CatalogueProgram* previous_program_ = CurrentCatalogueProgram();
  const void* const* previous_table_ = CurrentCatalogueTable();
};

TEST_F(CatalogueLookupTest, GeneratedTablesPlaceTextsPerProgram) {
  struct Case {
    const CatalogueProgram& program;
    TextId id;
    std::uint32_t number;
    TextWidth width;
  };
  // BackupSourceNotFound is entry 0 in Palisor and absent in Wendlow. Number 0 is therefore a real
  // entry, and absence needs its own value, kNoCatalogueEntry.
  const Case cases[] = {
      {PalisorCatalogue(), TextId::BackupSourceNotFound, 0, TextWidth::kWide},
      {PalisorCatalogue(), TextId::FileEndReached, 2711, TextWidth::kWide},
      {PalisorCatalogue(), TextId::CodePageWindows1252, 1350, TextWidth::kNarrow},
      {WendlowCatalogue(), TextId::FileAccessDenied, 61, TextWidth::kWide},
      {WendlowCatalogue(), TextId::LocaleNameNarrow, 203, TextWidth::kNarrow},
      {OstrelCatalogue(), TextId::FileReadOnly, 478, TextWidth::kWide},
      {WendlowCatalogue(), TextId::BackupSourceNotFound, kNoCatalogueEntry, TextWidth::kWide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    const CatalogueTextRef& ref = c.program.ids[static_cast<std::size_t>(c.id)];
    EXPECT_EQ(ref.number, c.number);
    EXPECT_EQ(ref.width, c.width);
    // An absent text has no entry whose width could be asked for. For the others, the width kept
    // with the id must agree with what IsNarrowEntry says about the number.
    if (c.number != kNoCatalogueEntry) {
      EXPECT_EQ(IsNarrowEntry(c.program, c.number), c.width == TextWidth::kNarrow);
    }
  }
  EXPECT_STREQ(PalisorCatalogue().file_name, "Palisor.msg");
  EXPECT_EQ(PalisorCatalogue().entry_count, 4363u);
  EXPECT_EQ(WendlowCatalogue().entry_count, 236u);
  EXPECT_STREQ(WendlowCatalogue().file_name, "Wendlow_static.msg");
  EXPECT_EQ(OstrelCatalogue().entry_count, 1084u);
  // Entries run from 0 to 4362, so 4363 is the first number past the end and must count as not
  // narrow.
  EXPECT_FALSE(IsNarrowEntry(PalisorCatalogue(), 4363));
}

// Every program with a catalogue renders error chains, so each carries the
// words the renderer puts around the records.
TEST_F(CatalogueLookupTest, ErrorTextWordsAreInEveryCatalogue) {
  const TextId words[] = {TextId::ErrorCaption,    TextId::TraceWordError, TextId::LineInfo,    TextId::Success,
                          TextId::TraceLevel,      TextId::Debug,          TextId::Information, TextId::Warning,
                          TextId::TraceLevelError, TextId::CriticalError,  TextId::ErrorCode};
  for (const CatalogueProgram* program : {&PalisorCatalogue(), &WendlowCatalogue(), &OstrelCatalogue()}) {
    SCOPED_TRACE(program->program);
    for (TextId id : words) {
      SCOPED_TRACE(static_cast<int>(id));
      const CatalogueTextRef& ref = program->ids[static_cast<std::size_t>(id)];
      // The bound shows that the number can index the program's table.
      EXPECT_LT(ref.number, program->entry_count);
      EXPECT_EQ(ref.width, TextWidth::kWide);
    }
  }
}

TEST_F(CatalogueLookupTest, CorvaneReadsItsBuiltInTexts) {
  UseCatalogueProgram(&CorvaneCatalogue(), nullptr);
  EXPECT_EQ(CorvaneCatalogue().file_name, nullptr);
  // Fatal on failure, because the next line builds a std::u16string from the pointer and that must
  // not be null.
  ASSERT_NE(CatalogueText(TextId::FileNotSupported), nullptr);
  EXPECT_EQ(std::u16string(CatalogueText(TextId::FileNotSupported)), u"The operation is not supported.");
  EXPECT_EQ(std::u16string(CatalogueText(TextId::CommandOptionCommand)), u" /command:");
  EXPECT_EQ(std::u16string(CatalogueText(TextId::PublicFolderName)), u"\\Public\\");
  // Texts Corvane does not carry, and a width that does not match, give null.
  EXPECT_EQ(CatalogueText(TextId::BackupSourceNotFound), nullptr);
  EXPECT_EQ(CatalogueTextA(TextId::FileNotSupported), nullptr);
  // Corvane was put in place with a null table, so a lookup by number finds nothing although
  // lookups by id work.
  EXPECT_EQ(CatalogueEntry(0), nullptr);
}

TEST_F(CatalogueLookupTest, TableEntriesAreTheLoadedAddresses) {
  static const char16_t wide[] = u"zero";
  static const char narrow[] = "windows-1252";
  // Sized to Palisor's entry count, so every valid number indexes inside it; slots not set below
  // stay null.
  static const void* table[4363] = {};
  table[0] = wide;
  table[1350] = narrow;
  UseCatalogueProgram(&PalisorCatalogue(), table);
  // EXPECT_EQ on pointers compares addresses, so a copy with equal text would fail here.
  EXPECT_EQ(CatalogueText(TextId::BackupSourceNotFound), wide);
  EXPECT_EQ(CatalogueTextA(TextId::CodePageWindows1252), narrow);
  // Entry 1350 holds a narrow text; the wide lookup has to refuse it rather than hand out its
  // bytes as char16_t.
  EXPECT_EQ(CatalogueText(TextId::CodePageWindows1252), nullptr);
  EXPECT_EQ(CatalogueEntry(4363), nullptr);
}

}  // namespace
}  // namespace Common
