// The detailed dump and the error format of error chains.
#include "foundation/error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/error_serialization.h"
#include "foundation/message_catalogue.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Compares rendered texts with expected ones put together from the program's own catalogue words
// and system messages, so the results do not hang on one language. A local record kind answers its
// getters from constants, without reading the record, and covers wide, narrow, numeric, empty and
// two-line values in one go. Win32 causes supply the system records, and an injected lookup
// failure brings out the second lookup of a message.
constexpr LineTag kErrorTextTestTag = 0xD18A9C757EF132F0;

// The running program's catalogue word for an id (empty without one).
std::u16string Word(TextId id) {
  const char16_t* text = CatalogueText(id);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// A record kind with a property of each type, a two-line text and an empty
// wide text.
const char* Names(const ErrorNode*) { return "function,path,,Hints,empty,note"; }
const char* Ansi(const ErrorNode*, const char* name) {
  if (std::strcmp(name, "function") == 0) return "CreateFileW";
  if (std::strcmp(name, "note") == 0) return "a\nb";
  return nullptr;
}
const char16_t* Wide(const ErrorNode*, const char* name) {
  if (std::strcmp(name, "path") == 0) return u"C:\\gr\u00fc\u00dfe.txt";
  // Empty but not null: the property counts as wide text with nothing in it, whereas null would
  // send the caller on to the other getters.
  if (std::strcmp(name, "empty") == 0) return u"";
  return nullptr;
}
std::uint64_t Number(const ErrorNode*, const char* name) { return std::strcmp(name, "Hints") == 0 ? 255 : 0; }
void Text(std::u16string& text, const ErrorNode*) { text = u"first line\nsecond line"; }
// None of these getters reads the record, so the tests can allocate it with 0 bytes for inline
// data.
const ErrorKind kKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, Text, Number, Ansi, Wide, Names};

class ErrorTextTest : public platform::testing::PlatformTest {};

TEST_F(ErrorTextTest, DumpOfNothingIsSuccess) {
  EXPECT_EQ(DumpErrorChain(Error()), Word(TextId::Success));
}

TEST_F(ErrorTextTest, DumpShowsEveryRecordWithContinuationLines) {
  Error error(AllocateErrorNode(&kKind, kErrorTextTestTag, 0x40002, 0));
  Error cause(0x1111222233334444, 0xBE0081, u"The subkey cannot be found.");
  // Has to come before SetCause. Once `error` holds the record too, adding a cause would go into a
  // private copy, and the chain under `error` would lack the system record.
  cause.AddWin32Cause(5);
  error.SetCause(cause);
  std::u16string system_text;
  cause.GetCause().GetText(system_text);

  // The empty name between the two commas in the property list gives no line, 255 is shown as
  // 0xff, and the line feeds in the text and in "note" each start a continuation line.
  std::u16string expected = Word(TextId::ErrorCaption) + u" 0x40002: first line\n| second line" + u"\n| " +
                            Word(TextId::LineInfo) + u": 0xd18a9c757ef132f0" +
                            u"\n| function: CreateFileW\n| path: C:\\gr\u00fc\u00dfe.txt\n| Hints: 0xff" +
                            u"\n| empty: \n| note: a\n| b";
  expected += u"\n|\n| " + Word(TextId::TraceWordError) + u" 0xbe0081: The subkey cannot be found.\n| " +
              Word(TextId::LineInfo) + u": 0x1111222233334444";
  expected += u"\n|\n| " + Word(TextId::TraceWordError) + u" 0xfff0: " + system_text + u"\n| " +
              Word(TextId::LineInfo) + u": 0xbd28fdbd64edb8c4\n| code: 0x80070005";
  EXPECT_EQ(DumpErrorChain(error), expected);
}

TEST_F(ErrorTextTest, DumpOfOneRecordNamesTheTraceLevel) {
  Error error(kErrorTextTestTag, 7, u"text");
  struct Case {
    std::uint32_t level;
    std::u16string name;
  } cases[] = {
      {1, Word(TextId::Debug)},         {2, Word(TextId::Information)},   {3, Word(TextId::Warning)},
      {4, Word(TextId::TraceLevelError)}, {5, Word(TextId::CriticalError)}, {9, u"9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(DumpErrorNode(error, true, c.level), Word(TextId::ErrorCaption) + u" 0x7: text\n| " +
                                                       Word(TextId::TraceLevel) + u": " + c.name + u"\n| " +
                                                       Word(TextId::LineInfo) + u": 0xd18a9c757ef132f0");
  }
  // With `top` false the text begins with a line break, ready to follow another record.
  EXPECT_EQ(DumpErrorNode(error, false, kNoTraceLevel),
            u"\n| " + Word(TextId::TraceWordError) + u" 0x7: text\n| " + Word(TextId::LineInfo) +
                u": 0xd18a9c757ef132f0");
}

TEST_F(ErrorTextTest, ErrorFormatOfAPlainRecord) {
  Error error(kErrorTextTestTag, 0x40002, u"The end of the file has been reached.");
  std::u16string out = u"stale";
  std::unique_ptr<TextFormat::ErrorFormat> format = TextFormat::CreateErrorFormat();
  EXPECT_EQ(&format->Format(out, error), &out);
  EXPECT_EQ(out, u"The end of the file has been reached.\n    " + Word(TextId::ErrorCode) +
                     u"0x40002\n    Tag: 0xD18A9C757EF132F0");
  format->Format(out, Error());
  EXPECT_EQ(out, u"");
}

TEST_F(ErrorTextTest, ErrorFormatShowsPropertiesAndCauses) {
  Error error(AllocateErrorNode(&kKind, kErrorTextTestTag, 0x40002, 0));
  error.AddWin32Cause(5);
  std::u16string system_text;
  error.GetCause().GetText(system_text);
  std::u16string out;
  TextFormat::ErrorFormatImpl().Format(out, error);
  // This format keeps line feeds as they are, puts no quotes around an empty text and ends a
  // property with a comma when another one follows. 0x80070005 is 2147942405 in decimal.
  std::u16string expected = u"first line\nsecond line\n    " + Word(TextId::ErrorCode) + u"0x40002" +
                            u"\n    function = \"CreateFileW\"," + u"\n    path = \"C:\\gr\u00fc\u00dfe.txt\"," +
                            u"\n    Hints = 255 (0xFF)," + u"\n    empty = ," + u"\n    note = \"a\nb\"" +
                            u"\n    Tag: 0xD18A9C757EF132F0\n" + system_text + u"\n    " +
                            Word(TextId::ErrorCode) + u"0xFFF0\n    code = 2147942405 (0x80070005)" +
                            u"\n    Tag: 0xBD28FDBD64EDB8C4";
  EXPECT_EQ(out, expected);
}

TEST_F(ErrorTextTest, ASystemRecordWithoutTextAsksForTheUsersMessage) {
  // No message at all: the fixed words.
  Error unknown(kErrorTextTestTag, 1);
  // This value has no message in either lookup, so the fixed words remain.
  unknown.AddHResultCause(0x7FFFABCD);
  std::u16string out;
  TextFormat::ErrorFormatImpl().Format(out, unknown);
  EXPECT_NE(out.find(u"\nUnknown Win32 error\n    "), std::u16string::npos) << platform::ToUtf8(out);

  // The record's own text could not be had (its lookup fails once), the
  // second lookup in the user's language gives the message, trimmed.
  Error known(kErrorTextTestTag, 1);
  known.AddWin32Cause(5);
  std::u16string system_text;
  known.GetCause().GetText(system_text);
  ASSERT_FALSE(system_text.empty());
  {
    // With nth = 1 the first call fails, the one behind the record's own Describe; the second, in
    // SystemMessage, goes through.
    platform::ScopedFault fault("FormatMessageW", ERROR_NOT_ENOUGH_MEMORY, {.nth = 1});
    TextFormat::ErrorFormatImpl().Format(out, known.GetCause());
  }
  // The record's own text drops the final full stop, while SystemMessage trims blanks alone, hence
  // the added stop.
  EXPECT_EQ(out.substr(0, out.find(u"\n    ")), system_text + u".") << platform::ToUtf8(out);
}

TEST_F(ErrorTextTest, LongChainsRenderWithoutRecursion) {
  constexpr int kRecords = 200000;
  Error chain;
  // Counting down puts code 1 at the head and keeps 0 out of the chain, where it would end the
  // error format early. `chain` is replaced by a move, so each record ends up held by the one
  // before it, and the first by `chain`.
  for (int i = kRecords; i > 0; --i) {
    Error e(kErrorTextTestTag, static_cast<std::uint32_t>(i));
    e.SetCause(chain);
    chain = std::move(e);
  }
  std::u16string out;
  TextFormat::ErrorFormatImpl().Format(out, chain);
  // A lower bound: 20 characters for each of 200000 records make 4,000,000, so a text that stopped
  // after the first records would fall far short.
  EXPECT_GT(out.size(), static_cast<std::size_t>(kRecords) * 20);
  std::u16string dump = DumpErrorChain(chain);
  EXPECT_GT(dump.size(), static_cast<std::size_t>(kRecords) * 20);
  ByteBuffer bytes = SerializeErrorChain(chain);
  EXPECT_GT(bytes.size(), static_cast<std::size_t>(kRecords) * 14);
}

}  // namespace
}  // namespace Common
