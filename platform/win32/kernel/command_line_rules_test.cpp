// Command lines split and quoted by the Windows rules.
#include "platform/win32/kernel/command_line_rules.h"

#include <gtest/gtest.h>

#include "platform/base/utf.h"

namespace platform {
namespace {

// Pins the splitting and quoting rules with tables of literal lines. The first test lists lines
// with the arguments expected from them, including runs of one, two and three backslashes before a
// quote. The second checks the quoted form itself, then sends it through SplitCommandLine, so that
// the two functions are held to be inverses.
TEST(CommandLineRulesTest, SplitsAsWindowsProgramsDo) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"", {}},
      {u"prog", {u"prog"}},
      {u"prog  a\tb ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\p.exe\" x", {u"C:\\Program Files\\p.exe", u"x"}},
      {u"\"C:\\a b\\p.exe\"x", {u"C:\\a b\\p.exe", u"x"}},
      {u"\"C:\\unterminated", {u"C:\\unterminated"}},
      // Backslashes are literal in the program's name.
      {u"C:\\dir\\\"p x", {u"C:\\dir\\\"p", u"x"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"\"", {u"p", u""}},
      {u"p a\\\\b", {u"p", u"a\\\\b"}},
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p \"C:\\dir\\\\\" next", {u"p", u"C:\\dir\\", u"next"}},
      {u"p \"a\"\"b\" c", {u"p", u"a\"b", u"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.line));
    EXPECT_EQ(SplitCommandLine(c.line), c.args);
  }
}

TEST(CommandLineRulesTest, QuotedArgumentsSurviveTheSplit) {
  struct Case {
    std::u16string arg;
    std::u16string quoted;
  } cases[] = {
      {u"plain", u"plain"},
      {u"", u"\"\""},
      {u"a b", u"\"a b\""},
      {u"tab\there", u"\"tab\there\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"C:\\my dir\\", u"\"C:\\my dir\\\\\""},
      {u"a\\\"b", u"\"a\\\\\\\"b\""},
      {u"a\\b", u"a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.arg));
    // In the case of a backslash followed by a quote, one backslash becomes 2 * 1 + 1 = 3.
    EXPECT_EQ(QuoteCommandLineArgument(c.arg), c.quoted);
    // The "p" in front takes the program's place, where backslashes are not escapes; the argument
    // under test comes back at index 1.
    auto back = SplitCommandLine(u"p " + QuoteCommandLineArgument(c.arg));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1], c.arg);
  }
  // Quoted whatever it holds: a closing backslash is doubled before the quote.
  EXPECT_EQ(QuoteCommandLineArgument(u"C:\\dir\\", true), u"\"C:\\dir\\\\\"");
  EXPECT_EQ(SplitCommandLine(u"p " + QuoteCommandLineArgument(u"SYNC:\\", true))[1], u"SYNC:\\");
  // Only the argument with a blank gains quotes.
  EXPECT_EQ(JoinCommandLine({u"/bin/sleep", u"30", u"a b"}), u"/bin/sleep 30 \"a b\"");
}

}  // namespace
}  // namespace platform
