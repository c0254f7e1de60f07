// The trace dispatcher: threshold, console lines and streams, the sink table.
#include "foundation/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/output_stream.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/std_capture.h"
#include "platform/win32/kernel/error_codes.h"

namespace Common {
namespace {

// Exercises the trace dispatcher from outside: the tests send messages and error records through
// the trace functions and compare what reaches standard output, standard error and the registered
// sinks. The sink functions append one line of text per call to g_calls, so that both the
// arguments and the order of calls can be compared as one vector. Threshold, sink table and
// streams outlive a test, which is why the TraceTest fixture puts them back before and after its
// body. Captured redirects both streams and leaves their text in out_ and err_, while the console
// tests read from a terminal and count WriteConsoleW calls to tell which way a line went.
std::vector<std::string> g_calls;

// A null text is shown as "<null>", which keeps it apart from an empty one: the expected "B 4 0 0
// " says that a default Error reaches a message entry as empty text, not as null.
std::string Utf8(const char16_t* text) { return text == nullptr ? "<null>" : platform::ToUtf8(text); }
std::string Describe(const char* who, std::int32_t level, std::uint32_t module, std::uint32_t code,
                     const char16_t* text) {
  return std::string(who) + " " + std::to_string(level) + " " + std::to_string(module) + " " +
         std::to_string(code) + " " + Utf8(text);
}

void MessageA(std::int32_t l, std::uint32_t m, std::uint32_t c, const char16_t* t) {
  g_calls.push_back(Describe("A", l, m, c, t));
}
void MessageB(std::int32_t l, std::uint32_t m, std::uint32_t c, const char16_t* t) {
  g_calls.push_back(Describe("B", l, m, c, t));
}
// Passed to UnregisterTraceSink without ever being registered; were it called after all, the word
// "never" would turn up in g_calls.
void MessageNeverRegistered(std::int32_t l, std::uint32_t m, std::uint32_t c, const char16_t* t) {
  g_calls.push_back(Describe("never", l, m, c, t));
}
void ExtendedA(std::int32_t l, std::uint32_t m, std::uint32_t c, const char16_t* t, std::uint32_t v1,
               std::uint32_t v2) {
  g_calls.push_back(Describe("A-ex", l, m, c, t) + " " + std::to_string(v1) + " " + std::to_string(v2));
}
// Records the packed code as one decimal number: module 0xBE and code 0x81 give 190 * 65536 + 129
// = 12451969.
void ErrorA(std::int32_t l, const Error& e) {
  g_calls.push_back("A-error " + std::to_string(l) + " " + std::to_string(e.GetCode()));
}

class TraceTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Reset();
  }
  void TearDown() override {
    Reset();
    PlatformTest::TearDown();
  }
  // A test that registers a further sink must have it removed here too, or it would still be
  // called in the tests that follow. The streams are reset because a stream remembers that its
  // console writes failed.
  void Reset() {
    SetTraceLevel(2);
    UnregisterTraceSink(MessageA);
    UnregisterTraceSink(MessageB);
    g_calls.clear();
    Oem::CommandLine::OutputStream::StandardOutput().ResetForTesting();
    Oem::CommandLine::OutputStream::StandardError().ResetForTesting();
  }

  // Runs `body` with both standard streams captured.
  template <typename Body>
  void Captured(Body body) {
    // Both captures are in place before the body runs, and their text is read while they are still
    // in scope.
    platform::testing::StdCapture out(1);
    platform::testing::StdCapture err(2);
    body();
    out_ = out.Text();
    err_ = err.Text();
  }
  std::string out_, err_;
};

// Module and code are four hexadecimal digits each, so 0xBE and 0x81 read 00BE0081. With stripping
// on, a tag disappears, "<<" stands for one "<", and an unclosed tag swallows the rest of the
// text. Without a line end a line feed becomes a space: "a <tag\nwith line> b" keeps the spaces on
// both sides of the tag and the one from the line feed, three in all.
TEST(TraceLineTest, FormatsLettersCodesAndText) {
  struct Case {
    std::int32_t level;
    std::uint32_t module, code;
    const char16_t* text;
    bool line_end, strip;
    std::u16string line;
  } cases[] = {
      {4, 0xBE, 0x81, u"The subkey cannot be found.", true, true, u"E00BE0081:The subkey cannot be found.\n"},
      {5, 0, 1, u"x", true, true, u"E00000001:x\n"},
      {7, 0, 1, u"x", true, true, u"?00000001:x\n"},
      {0, 0, 1, u"x", true, true, u"?00000001:x\n"},
      {1, 0x14, 0x3F4, u"", true, true, u"D001403F4:\n"},
      {2, 0xFFFF, 0xFFFF, nullptr, true, true, u"IFFFFFFFF:\n"},
      {3, 0, 0, u"<b>Error</b> in <<file>", true, true, u"W00000000:Error in <file>\n"},
      {3, 0, 0, u"<b>Error</b> in <<file>", false, false, u"W00000000:<b>Error</b> in <<file>"},
      {3, 0, 0, u"two\nlines", true, true, u"W00000000:two\nlines\n"},
      {3, 0, 0, u"two\nlines", false, true, u"W00000000:two lines"},
      // A line feed is kept even inside a tag.
      {3, 0, 0, u"a <tag\nwith line> b", false, true, u"W00000000:a   b"},
      {3, 0, 0, u"open <tag", true, true, u"W00000000:open \n"},
      {3, 0, 0, u"1 > 0", true, true, u"W00000000:1 > 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.line));
    // Old content shows that FormatLine replaces the string and does not append to it.
    std::u16string out = u"stale";
    EXPECT_EQ(ConsoleTrace::FormatLine(out, c.level, c.module, c.code, c.text, c.line_end, c.strip), c.line.size());
    EXPECT_EQ(out, c.line);
  }
  EXPECT_STREQ(TraceLevelLetter(1), "D");
  EXPECT_STREQ(TraceLevelLetter(2), "I");
  EXPECT_STREQ(TraceLevelLetter(3), "W");
  EXPECT_STREQ(TraceLevelLetter(4), "E");
  EXPECT_STREQ(TraceLevelLetter(-1), "?");
}

TEST_F(TraceTest, LevelsBelowThreeGoToStandardOutputTheRestToStandardError) {
  Captured([] {
    TraceMessage(1, 0, 1, u"dropped at the initial threshold");
    TraceMessage(2, 0, 2, u"info \u00fc");
    TraceMessage(3, 0, 3, u"warning");
    TraceMessage(4, 0xBE, 0x81, u"The subkey cannot be found.");
    TraceMessage(5, 0, 5, u"critical");
    // The threshold is changed between messages: 1 lets the debug line through, and 6 silences
    // even level 5.
    SetTraceLevel(1);
    TraceMessage(1, 0, 1, u"debug");
    SetTraceLevel(6);
    TraceMessage(5, 0, 5, u"silenced");
  });
  EXPECT_EQ(out_, "I00000002:info \xc3\xbc\nD00000001:debug\n");
  EXPECT_EQ(err_, "W00000003:warning\nE00BE0081:The subkey cannot be found.\nE00000005:critical\n");
}

TEST_F(TraceTest, ARedirectedStreamIsTriedAsAConsoleOnceAndThenWrittenAsUtf8) {
  // The call counter keeps running across tests, so the tests compare differences and not absolute
  // counts.
  std::uint64_t before = platform::FaultCallCountForTesting("WriteConsoleW");
  Captured([] {
    TraceMessage(2, 0, 1, u"first");
    TraceMessage(2, 0, 2, u"second");
    // The two extra values are meant for sinks; the console line shows nothing of them.
    TraceMessageEx(2, 0, 3, u"extended", 7, 8);
  });
  EXPECT_EQ(platform::FaultCallCountForTesting("WriteConsoleW") - before, 1u);
  EXPECT_EQ(out_, "I00000001:first\nI00000002:second\nI00000003:extended\n");
}

TEST_F(TraceTest, AConsoleGetsTheLineThroughWriteConsole) {
  std::string seen;
  std::uint64_t before = platform::FaultCallCountForTesting("WriteConsoleW");
  {
    platform::testing::StdTerminal terminal(2);
    ASSERT_TRUE(terminal.ok());
    TraceMessage(4, 0x14, 0x3F4, u"<i>WMI</i> query failed");
    TraceMessage(4, 0x14, 0x3F4, u"again");
    // The terminal has to be read before its scope ends.
    seen = terminal.Read();
  }
  EXPECT_EQ(platform::FaultCallCountForTesting("WriteConsoleW") - before, 2u);
  EXPECT_EQ(seen, "E001403F4:WMI query failed\nE001403F4:again\n");
}

TEST_F(TraceTest, ErrorRecordsShowTheirTextModuleAndCode) {
  Captured([] {
    // MakeErrorCode(4, 2) packs to 0x00040002, which the line shows as E00040002.
    TraceError(4, Error(0xD18A9C757EF132F0, MakeErrorCode(4, 2), u"The end of the file has been reached."));
    TraceError(3, Error());
    TraceError(1, Error(0xD18A9C757EF132F0, 9, u"dropped"));
  });
  EXPECT_EQ(err_, "E00040002:The end of the file has been reached.\nW00000000:\n");
  EXPECT_EQ(out_, "");
}

TEST_F(TraceTest, SinksAreCalledInAddressOrderAfterTheConsole) {
  RegisterTraceSink(MessageB, nullptr, nullptr);
  RegisterTraceSink(MessageA, nullptr, nullptr);
  RegisterTraceSink(MessageA, nullptr, nullptr);  // one sink per message entry
  RegisterTraceSink(nullptr, ExtendedA, ErrorA);  // ignored
  UnregisterTraceSink(MessageNeverRegistered);
  Captured([] {
    TraceMessage(2, 4, 2, u"text");
    TraceMessage(1, 4, 2, u"dropped");
  });
  // The order of the sinks follows the addresses of their functions, which the linker chooses, so
  // the expected order is worked out at run time.
  bool a_first = reinterpret_cast<std::uintptr_t>(MessageA) < reinterpret_cast<std::uintptr_t>(MessageB);
  std::vector<std::string> expected = {"A 2 4 2 text", "B 2 4 2 text"};
  if (!a_first) std::swap(expected[0], expected[1]);
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(out_, "I00040002:text\n");
}

TEST_F(TraceTest, ExtendedAndErrorEntriesAreUsedWhereASinkHasThem) {
  RegisterTraceSink(MessageA, nullptr, nullptr);
  RegisterTraceSink(MessageA, ExtendedA, ErrorA);  // updates the entries
  RegisterTraceSink(MessageB, nullptr, nullptr);
  Error error(0xD18A9C757EF132F0, MakeErrorCode(0xBE, 0x81), u"The subkey cannot be found.");
  Captured([&] {
    TraceMessageEx(3, 1, 2, u"ex", 7, 8);
    TraceError(4, error);
    TraceError(4, Error());
  });
  std::vector<std::string> a = {"A-ex 3 1 2 ex 7 8", "A-error 4 12451969", "A-error 4 0"};
  // A sink without an extended entry gets the message without its two values, and one without an
  // error entry gets the record taken apart: 0xBE becomes 190 and 0x81 becomes 129.
  std::vector<std::string> b = {"B 3 1 2 ex", "B 4 190 129 The subkey cannot be found.", "B 4 0 0 "};
  std::vector<std::string> expected;
  bool a_first = reinterpret_cast<std::uintptr_t>(MessageA) < reinterpret_cast<std::uintptr_t>(MessageB);
  // Both sinks are served for one message before the next is sent, so the two lists interleave.
  for (std::size_t i = 0; i < a.size(); ++i) {
    expected.push_back(a_first ? a[i] : b[i]);
    expected.push_back(a_first ? b[i] : a[i]);
  }
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(err_, "W00010002:ex\nE00BE0081:The subkey cannot be found.\nE00000000:\n");

  UnregisterTraceSink(MessageA);
  UnregisterTraceSink(MessageA);  // no longer there: nothing happens
  g_calls.clear();
  Captured([] { TraceMessage(2, 0, 1, u"after"); });
  EXPECT_EQ(g_calls, std::vector<std::string>{"B 2 0 1 after"});
}

TEST_F(TraceTest, AConsoleWriteThatFailsFallsBackForGood) {
  std::string seen;
  std::uint64_t before = platform::FaultCallCountForTesting("WriteConsoleW");
  {
    platform::testing::StdTerminal terminal(1);
    ASSERT_TRUE(terminal.ok());
    {
      // The fault covers the first line alone. The second is written when WriteConsoleW would work
      // again, and the count of 1, which includes the failed call, shows that it is not tried
      // again.
      platform::ScopedFault fault("WriteConsoleW", ERROR_GEN_FAILURE);
      TraceMessage(2, 0, 1, u"still shown");
    }
    TraceMessage(2, 0, 2, u"and this one too");
    seen = terminal.Read();
  }
  EXPECT_EQ(seen, "I00000001:still shown\nI00000002:and this one too\n");
  EXPECT_EQ(platform::FaultCallCountForTesting("WriteConsoleW") - before, 1u);
}

}  // namespace
}  // namespace Common
