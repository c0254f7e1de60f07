// Trace logs read by xmllint, Python's ElementTree and the independent reader
// of serialised error chains.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/interop_test_util.h"
#include "platform/base/utf.h"
#include "startup/file_trace.h"
#include "startup/file_trace_test_support.h"

namespace Common {
namespace {

// Writes trace logs, closes them and hands the files to outside readers: xmllint for well-formed
// XML, trace_log_check.py for the header attributes and events, error_chain_check.py for the
// Base64 chain inside an error event. What the two scripts print is compared line by line with
// expected lines built here. Texts travel as UTF-8 hex, so blanks and control characters in them
// cannot break that line form; Units makes texts with unpaired surrogates, and ReadBackHex gives
// what a reader must see for them. A log has to be closed before it is read, since closing writes
// the last line.
std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// What an XML reader gives back for a traced text: the characters XML
// cannot hold (controls but tab, line feed and carriage return; unpaired
// surrogates; U+FFFE and U+FFFF) as U+FFFD, as UTF-8 hex.
std::string ReadBackHex(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i keeps the low half from being taken again as an unpaired one.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF ||
               (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)) {
      c = 0xFFFD;
    }
    platform::AppendUtf8(&out, c);
  }
  return interop::Hex(out);
}

class FileTraceInteropTest : public testing::LogFolderTest {
 protected:
  // The chain's first record holds the running program's path as $module, so the expected value
  // has to be asked for at run time.
  std::string ModulePathHex() {
    char16_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return interop::Hex(platform::ToUtf8(std::u16string_view(buffer, n)));
  }
};

TEST_F(FileTraceInteropTest, HostileTextsGiveWellFormedXmlThatReadsBack) {
  const std::u16string product = u"P&<>\"' \u00e9";
  const std::u16string task_guid = u"{\"/><x y=\"}";
  const std::u16string task_name = u"\"><evil a=\"1\"/>&amp;\x01\x1f\u007f " + Units({0xD800}) + u" \U0001F600 ";
  const std::u16string process_guid = u"{5B0E2F6A-1C3D-4E5F-8A9B-0C1D2E3F4A5B}";
  SetTraceEnvironment(kTraceProductName, product.c_str());
  SetTraceEnvironment(kTraceTaskGuid, task_guid.c_str());
  SetTraceEnvironment(kTraceTaskName, task_name.c_str());
  SetTraceEnvironment(kTraceProcessGuid, process_guid.c_str());

  std::u16string controls;
  // Starts at 1 because WriteMessage takes a zero-terminated text, which a zero unit would end
  // early.
  for (char16_t c = 1; c < 0x20; ++c) controls += c;
  const std::vector<std::u16string> messages = {
      u"<a href=\"x\">&amp;</a> ]]> <!-- --> <?pi?>",
      controls,
      u"\U0001F600\U00010000\U0010FFFF",
      Units({0xD800}) + u"x" + Units({0xDC00, u'y', 0xDBFF}),
      Units({0xDE00, 0xD83D}),
      u"  lead  and   trail  ",
      Units({0xFFFE, 0xFFFF, 0xFFFD}),
      u"",
  };
  const std::u16string error_text = u"<b>&\"\x01 \U0001F600" + Units({0xD800});
  Error error(0x7A11F00D00000001, 0xBE0081, error_text.c_str());
  // No text of its own: the event must show the default text of its code, while the chain keeps
  // the empty text.
  Error cause(0x7A11F00D00000002, 0x40002);
  cause.AddWin32Cause(5);
  error.SetCause(cause);
  std::u16string system_text;
  cause.GetCause().GetText(system_text);

  {
    auto log = FileTrace::Create(dir_.get(), u"hostile.log", false);
    ASSERT_NE(log, nullptr);
    for (const std::u16string& m : messages) log->WriteMessage(2, 1, 2, m.c_str());
    log->WriteError(4, error);
  }

  std::string path = HostPath("hostile.log");
  std::string command = std::string(XMLLINT_PATH) + " --noout " + path;
  EXPECT_EQ(::system(command.c_str()), 0) << command;

  std::vector<std::string> got = interop::Lines(interop::RunChecker("trace_log_check.py", "events", ReadLog("hostile.log")));
  // The checker lists the header attributes by name, not in file order.
  std::vector<std::string> expected = {
      "bom",
      "log build " + interop::Hex("100"),
      "log product " + ReadBackHex(product),
      "log task " + ReadBackHex(task_guid),
      "log task_name " + ReadBackHex(task_name),
      "log uuid " + ReadBackHex(process_guid),
      "log version " + interop::Hex("1.0"),
  };
  int id = 0;
  for (const std::u16string& m : messages) {
    // Fields are id, level, module, code, line tag, hide and text, with - for an attribute the
    // event lacks.
    expected.push_back("event " + std::to_string(++id) + " 2 1 2 - - " + ReadBackHex(m));
  }
  // The messages took ids 1 to 8. The error's code is split into its halves: 0xBE0081 gives module
  // 0xBE = 190 and code 0x81 = 129.
  expected.push_back("event 9 4 190 129 0x7A11F00D00000001 - " + ReadBackHex(error_text));
  std::size_t error_line = expected.size();
  expected.push_back("error");  // compared below, through the chain reader
  expected.push_back("event 10 4 4 2 0x7A11F00D00000002 1 " + interop::Hex("The end of the file has been reached."));
  char system_tag[24];
  std::snprintf(system_tag, sizeof system_tag, "0x%llX",
                static_cast<unsigned long long>(cause.GetCause().Node()->line_tag()));
  expected.push_back("event 11 4 0 65520 " + std::string(system_tag) + " 1 " + ReadBackHex(system_text));
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == error_line) {
      EXPECT_EQ(got[i].compare(0, 6, "error "), 0);
    } else {
      EXPECT_EQ(got[i], expected[i]);
    }
  }

  // The Base64 chain, read by the chain reader, is the chain that was traced.
  ASSERT_GT(got.size(), error_line);
  std::vector<std::string> chain =
      interop::Lines(interop::RunChecker("error_chain_check.py", "read", got[error_line].substr(6)));
  // The chain keeps texts as they were given: 0x01 stays 01 and the lone 0xD800 becomes the bytes
  // eda080, where the event shows U+FFFD for both. Win32 code 5 is held as 0x80070005 =
  // 2147942405.
  std::vector<std::string> expected_chain = {
      "record 12451969 " + std::to_string(0x7A11F00D00000001ull),
      "text 3c623e262201" "20" "f09f9880" "eda080",
      "prop $module W " + ModulePathHex(),
      "end",
      "record 262146 " + std::to_string(0x7A11F00D00000002ull),
      "text ",
      "end",
      "record 65520 " + std::to_string(cause.GetCause().Node()->line_tag()),
      "text " + interop::Hex(platform::ToUtf8(system_text)),
      "prop code N 2147942405",
      "end",
  };
  EXPECT_EQ(chain, expected_chain);
}

TEST_F(FileTraceInteropTest, ContinuedLogNumbersOnOverThreeRuns) {
  // Each run adds four events, since the error has one cause: ids 1-4, 5-8 and 9-12.
  for (int run = 0; run < 3; ++run) {
    auto log = FileTrace::Create(dir_.get(), u"continued.log", true);
    ASSERT_NE(log, nullptr);
    log->WriteMessage(2, 0, 0, u"start");
    Error error(0x7A11F00D00000010, 0x40002, u"failed");
    error.AddWin32Cause(2);
    log->WriteError(4, error);
    log->WriteMessage(2, 0, 0, u"end");
  }
  std::vector<std::string> ids =
      interop::Lines(interop::RunChecker("trace_log_check.py", "ids", ReadLog("continued.log")));
  std::vector<std::string> expected;
  for (int id = 1; id <= 12; ++id) expected.push_back(std::to_string(id));
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace Common
