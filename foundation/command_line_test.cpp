// The tokenizer and the parser, over the installer's option table, with
// case-sensitive and case-insensitive keywords.
#include "foundation/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"

namespace Common {
namespace {

namespace PP = ParametrizedParser;

std::vector<std::u16string> Tokens(const char16_t* text) {
  auto tokens = CreateTokenEnumerator(text);
  std::vector<std::u16string> out;
  while (tokens->HasMore()) {
    out.push_back(tokens->Current());
    tokens->Next();
  }
  return out;
}

TEST(TokenizerTest, SplitsAtBlanksAndJoinsQuotedParts) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {u"", {}},
      {u" \t  ", {}},
      {u"a  b\tc", {u"a", u"b", u"c"}},
      {u"a\"b c\"d", {u"ab cd"}},
      {u"\"b c\"d", {u"b cd"}},
      {u"\"\"x", {u"x"}},
      {u"\"a\"\"b\"", {u"a\"b"}},
      {u"\"\"", {u""}},
      {u"x \"\" y", {u"x", u"", u"y"}},
      {u"\"/x\"", {u"/x"}},
      {u"/log:\"C:\\Program Files\\a.log\" next", {u"/log:C:\\Program Files\\a.log", u"next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    EXPECT_EQ(Tokens(c.text), c.tokens);
  }
}

TEST(TokenizerTest, RefusesAnUnterminatedQuoteAndReadsPastTheEnd) {
  for (const char16_t* text : {u"\"abc", u"a \"b\"\"", u"x\""}) {
    SCOPED_TRACE(platform::ToUtf8(text));
    try {
      CreateTokenEnumerator(text);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.GetCode(), MakeErrorCode(0, 10));
      std::u16string message;
      error.GetText(message);
      EXPECT_EQ(message, u"Failed to parse command line.");
      // The record references the catalogue's text instead of a copy.
      EXPECT_EQ(error.Node()->text, reinterpret_cast<std::uintptr_t>(CatalogueText(TextId::CommandLineParseFailed)));
    }
  }
  auto tokens = CreateTokenEnumerator(u"only");
  EXPECT_TRUE(tokens->Next());
  EXPECT_FALSE(tokens->HasMore());
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call == 0 ? "Current" : "Next");
    try {
      if (call == 0) {
        tokens->Current();
      } else {
        tokens->Next();
      }
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.GetCode(), MakeErrorCode(0, 11));
      std::u16string message;
      error.GetText(message);
      EXPECT_EQ(message, u"Failed to get data. No data is available.");
      // The record references the catalogue's text instead of a copy.
      EXPECT_EQ(error.Node()->text, reinterpret_cast<std::uintptr_t>(CatalogueText(TextId::CommandLineNoData)));
    }
  }
}

// The installer's option table.
template <typename Traits>
std::unique_ptr<CommandLine> ParseWithInstallerOptions(const char16_t* text) {
  PP::PrefixBuilder prefixes;
  prefixes.Add(u"-").Add(u"/");
  PP::ValueSeparatorBuilder separators;
  separators.Add(u"=").Add(u":");
  PP::KeywordsBuilder<Traits> keywords;
  keywords.AddFlag(u"silent_installation")
      .AddFlag(u"wait_instance")
      .AddFlag(u"start_installation")
      .AddFlag(u"verbose")
      .AddFlag(u"extract_msi")
      .AddValued(u"msi_file_name")
      .AddValued(u"ext_tracking_id");
  auto tokens = CreateTokenEnumerator(text);
  auto parser = PP::CreateParser(prefixes, separators, keywords);
  EXPECT_EQ(parser->IsCaseSensitive(), Traits::kCaseSensitive);
  return ParseCommandLine(*tokens, *parser);
}

// What a parse gave, in one comparable text: the flags set, then each valued
// option's values, then the free arguments; or "error N".
template <typename Traits>
std::string Outcome(const char16_t* text) {
  std::unique_ptr<CommandLine> line;
  try {
    line = ParseWithInstallerOptions<Traits>(text);
  } catch (const Error& error) {
    return "error " + std::to_string(ErrorCodeNumber(error.GetCode()));
  }
  std::string out;
  for (const char16_t* flag :
       {u"silent_installation", u"wait_instance", u"start_installation", u"verbose", u"extract_msi"}) {
    if (line->HasFlag(flag)) out += platform::ToUtf8(flag) + " ";
  }
  for (const char16_t* name : {u"msi_file_name", u"ext_tracking_id"}) {
    for (const auto& value : line->Values(name)) out += platform::ToUtf8(name) + "=" + platform::ToUtf8(value) + " ";
  }
  for (std::size_t i = 0; i < line->FreeArgumentCount(); ++i) out += "[" + platform::ToUtf8(line->FreeArgument(i)) + "] ";
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(CommandLineParserTest, InstallerOptionsCaseSensitiveAndNot) {
  struct Case {
    const char16_t* text;
    const char* sensitive;
    const char* insensitive;
  } cases[] = {
      {u"", "", ""},
      {u"/silent_installation -verbose", "silent_installation verbose", "silent_installation verbose"},
      {u"--verbose", "error 10", "error 10"},  // "--" is no prefix here; "-verbose" is no flag name
      {u"/verbose=1", "error 10", "error 10"},
      {u"-msi_file_name", "error 10", "error 10"},
      {u"/", "error 10", "error 10"},
      {u"/SILENT_INSTALLATION", "error 10", "silent_installation"},
      {u"/Verbose C:\\Temp", "error 10", "verbose [c:\\temp]"},
      {u"setup.exe /verbose C:\\Temp", "verbose [setup.exe] [C:\\Temp]", "verbose [setup.exe] [c:\\temp]"},
      {u"/ext_tracking_id=abc /ext_tracking_id:def", "ext_tracking_id=abc ext_tracking_id=def",
       "ext_tracking_id=abc ext_tracking_id=def"},
      {u"/EXT_TRACKING_ID=AbC", "error 10", "ext_tracking_id=AbC"},
      // The separator tried first wins wherever it stands.
      {u"/extract_msi /msi_file_name:C:\\x.msi", "extract_msi msi_file_name=C:\\x.msi",
       "extract_msi msi_file_name=C:\\x.msi"},
      {u"/msi_file_name:C:\\a=b.msi", "error 10", "error 10"},  // splits at "=": "msi_file_name:C:\a"
      {u"/ext_tracking_id:key=value", "error 10", "error 10"},
      {u"/ext_tracking_id=key:value", "ext_tracking_id=key:value", "ext_tracking_id=key:value"},
      {u"\"/verbose\" \"/msi_file_name=C:\\Program Files\\p.msi\"", "verbose msi_file_name=C:\\Program Files\\p.msi",
       "verbose msi_file_name=C:\\Program Files\\p.msi"},
      {u"/log:C:\\x.log", "error 10", "error 10"},
      {u"/start_installation /wait_instance", "wait_instance start_installation",
       "wait_instance start_installation"},
      {u"/verbose \"unterminated", "error 10", "error 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    EXPECT_EQ(Outcome<PP::KeywordTraits>(c.text), c.sensitive);
    EXPECT_EQ(Outcome<PP::CaseInsensitiveKeywordTraits>(c.text), c.insensitive);
  }
}

TEST(CommandLineParserTest, QueriesKeepFlagsAndValuesApart) {
  auto line = ParseWithInstallerOptions<PP::KeywordTraits>(u"/verbose /ext_tracking_id=1 /ext_tracking_id=2");
  EXPECT_EQ(line->Value(u"ext_tracking_id", u"none"), u"2");
  EXPECT_EQ(line->Values(u"ext_tracking_id"), (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(line->Value(u"msi_file_name", u"none"), u"none");
  EXPECT_TRUE(line->Values(u"verbose").empty());
  EXPECT_FALSE(line->HasFlag(u"ext_tracking_id"));
  EXPECT_EQ(line->FreeArgumentCount(), 0u);

  auto insensitive = ParseWithInstallerOptions<PP::CaseInsensitiveKeywordTraits>(u"/EXT_tracking_ID=V");
  EXPECT_EQ(insensitive->Value(u"Ext_Tracking_Id", u""), u"V");
  EXPECT_TRUE(ParseWithInstallerOptions<PP::CaseInsensitiveKeywordTraits>(u"/verbose")->HasFlag(u"VERBOSE"));
}

TEST(CommandLineParserTest, LongerPrefixesAndGreaterSeparatorsAreTriedFirst) {
  PP::PrefixBuilder prefixes;
  prefixes.Add(u"-").Add(u"--");
  std::u16string rest;
  ASSERT_TRUE(prefixes.Match(u"--x", &rest));
  EXPECT_EQ(rest, u"x");
  ASSERT_TRUE(prefixes.Match(u"-x", &rest));
  EXPECT_EQ(rest, u"x");
  EXPECT_FALSE(prefixes.Match(u"x-", &rest));

  PP::ValueSeparatorBuilder separators;
  separators.Add(u":").Add(u"=");
  std::u16string name, value;
  ASSERT_TRUE(separators.Split(u"key:a=b", &name, &value));
  EXPECT_EQ(name, u"key:a");
  EXPECT_EQ(value, u"b");
  ASSERT_TRUE(separators.Split(u"msi_file_name:C:\\x.msi", &name, &value));
  EXPECT_EQ(name, u"msi_file_name");
  EXPECT_EQ(value, u"C:\\x.msi");
  EXPECT_FALSE(separators.Split(u"plain", &name, &value));
}

}  // namespace
}  // namespace Common
