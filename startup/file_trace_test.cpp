// The trace log file: layout, records, error chains, appending and failures.
#include "startup/file_trace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/error_serialization.h"
#include "fs/file_object.h"
#include "platform/base/fault.h"
#include "startup/file_trace_test_support.h"

namespace Common {
namespace {

// Tests the trace log by what ends up in its files. A typical test opens a log with
// FileTrace::Create, writes records directly or through the trace dispatcher, closes it and reads
// the file back, as raw text or cut into lines by the fixture. In the cut form index 0 is the
// header, so in a log of plain messages event n is at index n. Times are replaced by T before
// comparison, as they change from run to run. The declaration takes 44 bytes: 3 of byte-order
// mark, 39 of text and 2 of line end.
constexpr char kDeclaration[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

class FileTraceTest : public testing::LogFolderTest {
 protected:
  // The lines after the declaration, each without its "\r\n".
  std::vector<std::string> Lines(const std::string& name) {
    std::string content = ReadLog(name);
    std::vector<std::string> lines;
    // Without the declaration the result is an empty vector and a recorded failure, but the
    // calling test runs on, so it has to check the size before it indexes.
    if (content.compare(0, 44, kDeclaration) != 0) {
      ADD_FAILURE() << "no declaration";
      return lines;
    }
    std::size_t start = 44;
    while (start < content.size()) {
      std::size_t end = content.find("\r\n", start);
      if (end == std::string::npos) {
        lines.push_back(content.substr(start) + "<unterminated>");
        break;
      }
      lines.push_back(content.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  // An event line with its time replaced by "T".
  static std::string WithoutTime(const std::string& line) {
    std::size_t start = line.find("time=\"");
    if (start == std::string::npos) return line;
    start += 6;
    std::size_t end = line.find('"', start);
    return line.substr(0, start) + "T" + line.substr(end);
  }
  static std::string TimeOf(const std::string& line) {
    std::size_t start = line.find("time=\"") + 6;
    return line.substr(start, line.find('"', start) - start);
  }
};

TEST_F(FileTraceTest, NewLogHasDeclarationHeaderAndClosingLine) {
  EXPECT_EQ(sizeof kDeclaration - 1, 44u);
  {
    auto log = FileTrace::Create(dir_.get(), u"a.log", false);
    ASSERT_NE(log, nullptr);
  }
  EXPECT_EQ(Lines("a.log"), (std::vector<std::string>{
                                "<log uuid=\"\" product=\"Brenmark Vaultkeep\" version=\"1.0\" build=\"100\" >",
                                "</log>"}));
}

TEST_F(FileTraceTest, HeaderTakesTheTraceEnvironmentEscaped) {
  SetTraceEnvironment(kTraceProcessGuid, u"{p\"1}");
  SetTraceEnvironment(kTraceProductName, u"Prod & <Co>");
  SetTraceEnvironment(kTraceTaskGuid, u"{t}");
  // Unescaped, this name would end the attribute and the element and start another one.
  SetTraceEnvironment(kTraceTaskName, u"\" /><x y=\"");
  { auto log = FileTrace::Create(dir_.get(), u"h.log", false); }
  std::vector<std::string> lines = Lines("h.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "<log uuid=\"{p&quot;1}\" product=\"Prod &amp; &lt;Co>\" version=\"1.0\" build=\"100\" task=\"{t}\" "
            "task_name=\"&quot; />&lt;x y=&quot;\" >");
}

TEST_F(FileTraceTest, TextRecordsAreNumberedEventLines) {
  auto log = FileTrace::Create(dir_.get(), u"t.log", false);
  ASSERT_NE(log, nullptr);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100 ns steps from 1601; taking off the steps up to 1970 and dividing by ten
  // million gives Unix seconds, the unit of the time attribute.
  std::uint64_t seconds = (((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
                           116444736000000000ull) / 10000000ull;
  log->WriteMessage(2, 3, 4, u"a  b");
  log->WriteMessageEx(5, 0xBE, 0x81, u" x ", 7, 8);
  log->WriteMessage(-1, 0, 0, u"line\nfeed \u00e9");
  log.reset();
  std::vector<std::string> lines = Lines("t.log");
  ASSERT_EQ(lines.size(), 5u);
  // The first of two blanks stays and the next becomes a character reference; a blank at either
  // end of the text is replaced as well.
  EXPECT_EQ(WithoutTime(lines[1]),
            "\t<event id=\"1\" level=\"2\" module=\"3\" code=\"4\" time=\"T\" message=\"a &#32;b\" />");
  EXPECT_EQ(WithoutTime(lines[2]),
            "\t<event id=\"2\" level=\"5\" module=\"190\" code=\"129\" time=\"T\" message=\"&#32;x&#32;\" />");
  // The level is printed as unsigned, so -1 shows as 4294967295. The line feed goes in as a
  // character reference because an XML reader turns a raw one in an attribute into a blank.
  EXPECT_EQ(WithoutTime(lines[3]), "\t<event id=\"3\" level=\"4294967295\" module=\"0\" code=\"0\" time=\"T\" "
                                   "message=\"line&#10;feed \xC3\xA9\" />");
  std::uint64_t written = std::stoull(TimeOf(lines[1]));
  EXPECT_GE(written, seconds);
  EXPECT_LE(written, seconds + 60);
}

TEST_F(FileTraceTest, NumbersAreWrittenWholeAtEveryLength) {
  struct Numbers {
    std::int32_t level;
    std::uint32_t module, code;
    const char* attributes;
  };
  // Between them the numbers have every length from one to ten digits, with values on both sides
  // of a change of length (9 and 10, 99999 and 100000) and zeros inside (909, 10001).
  const Numbers cases[] = {
      {0, 9, 10, "level=\"0\" module=\"9\" code=\"10\""},
      {99, 100, 909, "level=\"99\" module=\"100\" code=\"909\""},
      {1000, 9999, 10001, "level=\"1000\" module=\"9999\" code=\"10001\""},
      {99999, 100000, 1234567, "level=\"99999\" module=\"100000\" code=\"1234567\""},
      {10000000, 99999999, 100000000, "level=\"10000000\" module=\"99999999\" code=\"100000000\""},
      {999999999, 1000000000, 4294967295u, "level=\"999999999\" module=\"1000000000\" code=\"4294967295\""},
      {-2, 4000000000u, 2147483648u, "level=\"4294967294\" module=\"4000000000\" code=\"2147483648\""},
  };
  auto log = FileTrace::Create(dir_.get(), u"n.log", false);
  ASSERT_NE(log, nullptr);
  for (const Numbers& c : cases) log->WriteMessage(c.level, c.module, c.code, u"n");
  log.reset();
  std::vector<std::string> lines = Lines("n.log");
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(WithoutTime(lines[i + 1]), "\t<event id=\"" + std::to_string(i + 1) + "\" " + cases[i].attributes +
                                             " time=\"T\" message=\"n\" />");
  }
}

// Messages are measured eight units at a time from a 16-byte boundary: a
// message may start at any unit of a block, end in the same or a later
// block, and have zeros and other texts on both sides.
TEST_F(FileTraceTest, MessagesOfEveryStartAndLengthAreWrittenWhole) {
  // A 16-byte block holds eight units, so starts 0 to 7 cover each place in a block. The furthest
  // text, start 7 with length 40, has its zero at unit 47, which leaves room for more text after
  // it.
  alignas(16) char16_t room[64];
  std::vector<std::u16string> expected;
  auto log = FileTrace::Create(dir_.get(), u"m.log", false);
  ASSERT_NE(log, nullptr);
  for (std::size_t start = 0; start < 8; ++start) {
    // 7 - start puts the terminating zero in the last unit of the first block, 8 - start in the
    // first unit of the next: from start 3, length 4 has its zero at unit 7 and length 5 at unit
    // 8. The list's type is spelled out because it cannot be deduced from int and size_t together.
    for (std::size_t length : std::initializer_list<std::size_t>{0, 1, 7 - start, 8 - start, 9, 15, 16, 17, 40}) {
      std::fill(std::begin(room), std::end(room), u'\0');
      // Units before the message are zeros on even starts and text on odd.
      for (std::size_t i = 0; i < start; ++i) room[i] = start % 2 == 0 ? u'\0' : u'z';
      std::u16string text;
      // The letters run on with the position in the room, so a message read from a wrong start or
      // with units missing differs from the expected one.
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char16_t>(u'a' + (start + i) % 26);
      std::copy(text.begin(), text.end(), room + start);
      // And text again after the terminating zero.
      for (std::size_t i = start + length + 1; i < std::size(room); ++i) room[i] = u'y';
      log->WriteMessage(1, 2, 3, room + start);
      expected.push_back(text);
    }
  }
  log.reset();
  std::vector<std::string> lines = Lines("m.log");
  ASSERT_EQ(lines.size(), expected.size() + 2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(WithoutTime(lines[i + 1]), "\t<event id=\"" + std::to_string(i + 1) +
                                             "\" level=\"1\" module=\"2\" code=\"3\" time=\"T\" message=\"" +
                                             std::string(expected[i].begin(), expected[i].end()) + "\" />");
  }
}

TEST_F(FileTraceTest, ErrorRecordCarriesChainThenHiddenCauses) {
  Error error(0x00ABCDEF00000001, 0x40002);
  Error middle(0x0000000000000002, 0x40018);
  Error last(0x00000000000000FF, 0xBE0081, u"The <key>");
  // Linked from the innermost outwards, so that each record already has its cause when it is
  // itself attached.
  middle.SetCause(last);
  error.SetCause(middle);
  {
    auto log = FileTrace::Create(dir_.get(), u"e.log", false);
    ASSERT_NE(log, nullptr);
    log->WriteError(4, error);
    log->WriteError(4, Error());
  }
  std::vector<std::string> lines = Lines("e.log");
  // The header, five lines for the first error (event, chain, closing tag, two causes), three for
  // the empty one and the closing line.
  ASSERT_EQ(lines.size(), 10u);
  // No text was given, so the default for 0x40002 is shown. The tag is printed without leading
  // zeros, and the element stays open to take the chain.
  EXPECT_EQ(WithoutTime(lines[1]), "\t<event id=\"1\" level=\"4\" module=\"4\" code=\"2\" time=\"T\" "
                                   "message=\"The end of the file has been reached.\" line_tag=\"0xABCDEF00000001\" >");
  ASSERT_EQ(lines[2].compare(0, 9, "\t\t<error>"), 0);
  ASSERT_GE(lines[2].size(), 17u);
  EXPECT_EQ(lines[2].substr(lines[2].size() - 8), "</error>");
  EXPECT_EQ(lines[3], "\t</event>");
  // Causes follow the closed event as siblings; only the indent grows with the depth, by one tab
  // each. 0x40018 has no default text, hence the empty message.
  EXPECT_EQ(WithoutTime(lines[4]), "\t\t<event id=\"2\" level=\"4\" module=\"4\" code=\"24\" time=\"T\" message=\"\" "
                                   "line_tag=\"0x2\" hide=\"1\" />");
  EXPECT_EQ(WithoutTime(lines[5]), "\t\t\t<event id=\"3\" level=\"4\" module=\"190\" code=\"129\" time=\"T\" "
                                   "message=\"The &lt;key>\" line_tag=\"0xFF\" hide=\"1\" />");
  // An empty error is one event with tag 0 and the chain of just the
  // version byte.
  EXPECT_EQ(WithoutTime(lines[6]),
            "\t<event id=\"4\" level=\"4\" module=\"0\" code=\"0\" time=\"T\" message=\"\" line_tag=\"0x0\" >");
}

// A system-code record read back from another program's chain, with no
// text of its own: code 0xFFF0 and the property "code" (N) = value.
Error ForeignSystemRecord(std::uint64_t value) {
  std::vector<std::uint8_t> bytes = {1, 0xF0, 0xFF, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 'c', 'o', 'd', 'e', 0, 'N'};
  // Low byte first and eight bytes long: 5 goes in as 05 and seven zeros.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  bytes.push_back(0);
  return DeserializeErrorChain(bytes.data(), bytes.size());
}

TEST_F(FileTraceTest, LogTextsOfErrorsWithoutTexts) {
  std::u16string denied;
  {
    LPWSTR buffer = nullptr;
    // The expected wording is asked of the system, as it depends on it. ALLOCATE_BUFFER makes the
    // call allocate the text and store its address in buffer, which is why the pointer's own
    // address is passed and LocalFree has to follow the copy.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, 5, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    ASSERT_NE(n, 0u);
    denied.assign(buffer, n);
    LocalFree(buffer);
  }
  // Proves that the hand-made bytes are read as a system record; an empty error would give the
  // empty text expected for value 0 as well.
  ASSERT_EQ(ForeignSystemRecord(5).GetCode(), kErrorSystemCode);
  EXPECT_EQ(ErrorTextForLog(ForeignSystemRecord(5)), denied);
  EXPECT_EQ(ErrorTextForLog(ForeignSystemRecord(0)), u"");
  EXPECT_EQ(ErrorTextForLog(ForeignSystemRecord(0x2FFFFFFF)), u"Unknown Win32 error");
  // A record that describes itself keeps its own text.
  Error system(ErrorNode::CreateSystem(0x10, 5));
  std::u16string own;
  system.GetText(own);
  EXPECT_EQ(ErrorTextForLog(system), own);

  // The low 16 bits decide: 0x11 = 17 has a default text, 0x23 = 35 lies past the last one.
  EXPECT_EQ(ErrorTextForLog(Error(0x13, 0x40011)), std::u16string(FileErrorText(0x40011)));
  EXPECT_EQ(ErrorTextForLog(Error(0x14, 0x40023)), u"");
  EXPECT_EQ(ErrorTextForLog(Error(0x15, 0x40002, u"own text")), u"own text");
  EXPECT_EQ(ErrorTextForLog(Error()), u"");
  EXPECT_EQ(FileErrorDefaultText(0x40018), nullptr);
  EXPECT_NE(FileErrorDefaultText(0x4001A), nullptr);
}

// An existing file and the number its first new event must get. The number also selects the
// checks: 1 demands that the old content is gone, any other that it still stands at the front.
struct AppendCase {
  const char* what;
  std::string existing;
  std::uint32_t next_id;  // 1: started afresh
};

TEST_F(FileTraceTest, AppendGoesOnFromTheLastEventOrStartsAfresh) {
  const std::string head = std::string(kDeclaration) + "<log uuid=\"\" product=\"p\" version=\"1.0\" build=\"1\" >\r\n";
  // The number comes from the last event with a complete id: the cut id 4 is passed over for 41,
  // giving 42, and the search goes on past earlier closing lines to 6, giving 7. A file whose only
  // event has no id is started afresh.
  const AppendCase cases[] = {
      {"last event 41", head + "\t<event id=\"7\" />\r\n\t<event id=\"41\" message=\"x\" />\r\n</log>\r\n", 42},
      {"cut short after the last event", head + "\t<event id=\"41\" />\r\n\t<event id=\"4", 42},
      {"later runs after the first closing line",
       head + "\t<event id=\"3\" />\r\n</log>\r\n\t<event id=\"4\" />\r\n</log>\r\n\t<event id=\"5\" />\r\n"
              "\t\t<event id=\"6\" hide=\"1\" />\r\n</log>\r\n",
       7},
      {"no events", head + "</log>\r\n", 1},
      {"last event without an id", head + "\t<event level=\"1\" />\r\n</log>\r\n", 1},
      {"not XML", "just text\r\n", 1},
      {"empty file", "", 1},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(HostPath("ap.log"), c.existing);
    {
      auto log = FileTrace::Create(dir_.get(), u"ap.log", true);
      ASSERT_NE(log, nullptr);
      log->WriteMessage(2, 0, 0, u"next");
    }
    std::string content = ReadLog("ap.log");
    std::string event = "\t<event id=\"" + std::to_string(c.next_id) + "\" level=\"2\"";
    if (c.next_id == 1) {
      EXPECT_EQ(content.compare(0, 44, kDeclaration), 0);
      EXPECT_NE(content.find("<log uuid=\"\" product=\"Brenmark Vaultkeep\""), std::string::npos);
      // An empty string is found in any text, so for the empty file a byte the log does not
      // contain is searched for instead.
      EXPECT_EQ(content.find(c.existing.empty() ? "\x01" : c.existing), std::string::npos);
    } else {
      EXPECT_EQ(content.compare(0, c.existing.size(), c.existing), 0) << "the old content stays in front";
    }
    EXPECT_NE(content.find(event), std::string::npos) << content;
    EXPECT_EQ(content.substr(content.size() - 8), "</log>\r\n");
  }
}

TEST_F(FileTraceTest, ThreeRunsNumberOnWithTheirOwnClosingLines) {
  for (int run = 0; run < 3; ++run) {
    auto log = FileTrace::Create(dir_.get(), u"runs.log", true);
    ASSERT_NE(log, nullptr);
    log->WriteMessage(2, 0, 0, u"one");
    log->WriteError(4, Error(0x20, 0x40002, u"two"));
  }
  std::string content = ReadLog("runs.log");
  std::vector<std::string> ids;
  for (std::size_t at = content.find("<event id=\""); at != std::string::npos;
       at = content.find("<event id=\"", at + 1)) {
    std::size_t start = at + 11;
    ids.push_back(content.substr(start, content.find('"', start) - start));
  }
  // An error without a cause is one event, so each run adds two.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  std::size_t closings = 0;
  for (std::size_t at = content.find("</log>\r\n"); at != std::string::npos; at = content.find("</log>\r\n", at + 1)) {
    ++closings;
  }
  EXPECT_EQ(closings, 3u);
  EXPECT_EQ(content.find(kDeclaration, 1), std::string::npos) << "one declaration only";
}

TEST_F(FileTraceTest, LogsAppendingAtOnceKeepEveryRecordWhole) {
  // Two runs of a program with the log open at once: each record goes to
  // the file's end as it is then, not where its own handle last wrote.
  auto first = FileTrace::Create(dir_.get(), u"both.log", true);
  auto second = FileTrace::Create(dir_.get(), u"both.log", true);
  ASSERT_TRUE(first && second);
  Error error(0x20, 0x40002, u"outer");
  error.SetCause(Error(0x21, 0x40018, u"inner"));
  for (int i = 0; i < 3; ++i) {
    first->WriteMessage(2, 0, 0, (u"first " + std::u16string(1, char16_t(u'a' + i))).c_str());
    second->WriteMessage(2, 0, 0, (u"second " + std::u16string(1, char16_t(u'a' + i))).c_str());
    second->WriteError(4, error);
  }
  first.reset();
  second.reset();
  const std::string content = ReadLog("both.log");
  for (const char* text : {"first a", "first b", "first c", "second a", "second b", "second c", "outer"}) {
    EXPECT_NE(content.find(std::string("message=\"") + text + "\""), std::string::npos) << text << "\n" << content;
  }
  std::size_t inner = 0;
  // Only the causes carry hide, and the line end in the pattern shows that the line is whole;
  // three errors with one cause each make 3.
  for (std::size_t at = content.find("hide=\"1\" />\r\n"); at != std::string::npos;
       at = content.find("hide=\"1\" />\r\n", at + 1)) {
    ++inner;
  }
  EXPECT_EQ(inner, 3u) << content;
}

TEST_F(FileTraceTest, EveryOpenLogReceivesWhatPassesTheThreshold) {
  auto first = FileTrace::Create(dir_.get(), u"one.log", false);
  auto second = FileTrace::Create(dir_.get(), u"two.log", false);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Relies on a threshold of 2: level 1 is dropped and level 2 passes. A test that changes the
  // level has to put it back.
  TraceMessage(1, 0, 1, u"below the threshold");
  TraceMessage(2, 0, 2, u"information");
  TraceMessageEx(3, 0, 3, u"warning", 1, 2);
  TraceError(4, Error(0x30, 0x40002, u"failure"));
  second.reset();
  TraceMessage(2, 0, 4, u"only the first");
  first.reset();
  // Once both logs are closed the dispatcher must hold neither; a call through a closed log would
  // go to a destroyed object.
  TraceMessage(2, 0, 5, u"no log open");

  std::string one = ReadLog("one.log");
  std::string two = ReadLog("two.log");
  EXPECT_EQ(one.find("below the threshold"), std::string::npos);
  EXPECT_EQ(two.find("below the threshold"), std::string::npos);
  for (const char* text : {"information", "warning", "failure"}) {
    EXPECT_NE(one.find(text), std::string::npos) << text;
    EXPECT_NE(two.find(text), std::string::npos) << text;
  }
  EXPECT_NE(one.find("message=\"only the first\""), std::string::npos);
  EXPECT_EQ(two.find("only the first"), std::string::npos);
  EXPECT_EQ(one.find("no log open"), std::string::npos);
}

TEST_F(FileTraceTest, NoFileNoLog) {
  winnt_dir missing(u"C:\\missing\\");
  EXPECT_EQ(FileTrace::Create(&missing, u"x.log", false), nullptr);
  EXPECT_EQ(FileTrace::Create(&missing, u"x.log", true), nullptr);
  // Persistent, so the fault stays on for every CreateFileW until it is cleared; left on, it would
  // reach later opens as well.
  platform::InjectFaultForTesting("CreateFileW", ERROR_ACCESS_DENIED, {.persistent = true});
  EXPECT_EQ(FileTrace::Create(dir_.get(), u"denied.log", false), nullptr);
  platform::ClearFaultsForTesting();
}

TEST_F(FileTraceTest, FailedWriteSilencesTheLog) {
  auto log = FileTrace::Create(dir_.get(), u"w.log", false);
  ASSERT_NE(log, nullptr);
  log->WriteMessage(2, 0, 0, u"kept");
  // Not persistent, so later writes meet no fault, and what is missing after it is missing because
  // the log itself has stopped.
  platform::InjectFaultForTesting("WriteFile", ERROR_IO_DEVICE);
  log->WriteMessage(2, 0, 0, u"lost");
  log->WriteMessage(2, 0, 0, u"after the failure");
  log.reset();
  std::string content = ReadLog("w.log");
  EXPECT_NE(content.find("kept"), std::string::npos);
  EXPECT_EQ(content.find("after the failure"), std::string::npos);
  EXPECT_EQ(content.find("</log>"), std::string::npos);
}

// A writer killed without warning: each event the log had written before
// the kill is whole in the file, in order, with at most the one being
// written when the kill came after it, and the next run numbers on from the
// file. The child reports each event it has written through a pipe, so
// the parent knows which must be there; no buffer in the log may hold one.
TEST_F(FileTraceTest, KilledWriterLeavesEveryEventItWrote) {
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(acks[0]);
    auto log = FileTrace::Create(dir_.get(), u"killed.log", false);
    if (!log) ::_exit(1);
    for (std::uint32_t id = 1; id < 10000000; ++id) {
      // The id is also passed as the code, so the parent can check number and content together. It
      // is reported only after WriteMessage returns; thus a reported event was written, and at
      // most one written event is unreported.
      log->WriteMessage(2, 0, id, u"a step of the run");
      if (::write(acks[1], &id, sizeof id) != sizeof id) ::_exit(2);
    }
    ::_exit(3);
  }
  ::close(acks[1]);
  // Kill it in full flow, once it has written a few hundred events.
  std::uint32_t acked = 0;
  // Each read waits for one id. If the child ends early, read returns 0, because the parent has
  // closed its own writing end, and the check below fails instead of the test hanging.
  while (acked < 300 && ::read(acks[0], &acked, sizeof acked) == sizeof acked) {
  }
  ASSERT_GE(acked, 300u) << "the child stopped early";
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Ids still in the pipe outlive the child. Reading them after waitpid, when no more can come,
  // leaves acked at the last event reported.
  for (std::uint32_t id = 0; ::read(acks[0], &id, sizeof id) == sizeof id;) acked = id;
  ::close(acks[0]);

  std::vector<std::string> lines = Lines("killed.log");
  ASSERT_GE(lines.size(), 1 + acked);
  for (std::uint32_t id = 1; id <= acked; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(WithoutTime(lines[id]), "\t<event id=\"" + std::to_string(id) + "\" level=\"2\" module=\"0\" code=\"" +
                                          std::to_string(id) + "\" time=\"T\" message=\"a step of the run\" />");
  }
  ASSERT_LE(lines.size(), 2 + acked) << "nothing but the event under way may follow";
  // That one is whole, or (killed inside its write) cut short, which the
  // next run may or may not count.
  std::vector<std::uint32_t> next_ids = {acked + 1};
  if (lines.size() == 2 + acked) {
    const bool whole = lines.back().find("<unterminated>") == std::string::npos;
    // With 350 reported, a whole event 351 makes the next one 352. A cut one may have lost its id,
    // giving 351, or still have it, giving 352.
    next_ids = whole ? std::vector<std::uint32_t>{acked + 2} : std::vector<std::uint32_t>{acked + 1, acked + 2};
  }

  {
    auto log = FileTrace::Create(dir_.get(), u"killed.log", true);
    ASSERT_NE(log, nullptr);
    log->WriteMessage(2, 0, 0, u"after the restart");
  }
  const std::string content = ReadLog("killed.log");
  // The child's events have codes from 1 up, so code 0 matches only the one written after the
  // restart.
  const std::string tail = "\" level=\"2\" module=\"0\" code=\"0\"";
  bool found = false;
  for (std::uint32_t id : next_ids) found |= content.find("<event id=\"" + std::to_string(id) + tail) != std::string::npos;
  EXPECT_TRUE(found) << "the restart numbers on from event " << acked;
}

}  // namespace
}  // namespace Common
