// The console writers and PrintLine, on a terminal and redirected.
#include "foundation/output_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "foundation/error_text.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/std_capture.h"
#include "platform/win32/kernel/error_codes.h"

namespace Oem::CommandLine {
namespace {

// Drives the two writers and PrintLine with the process's own descriptors 1 and 2 pointed at a
// capture, a pipe or a terminal, then compares the bytes that arrive. The writers live as long as
// the process and remember their handle and whether it is a console. The fixture therefore resets
// both before and after each test, so that what one test put behind a stream does not decide how
// the next one is written.
class OutputStreamTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    OutputStream::StandardOutput().ResetForTesting();
    OutputStream::StandardError().ResetForTesting();
  }
  void TearDown() override {
    OutputStream::StandardOutput().ResetForTesting();
    OutputStream::StandardError().ResetForTesting();
    PlatformTest::TearDown();
  }
};

TEST_F(OutputStreamTest, PrintLineWritesAWholeUtf8LineToStandardErrorWhenRedirected) {
  std::string out, err;
  {
    platform::testing::StdCapture out_capture(1);
    platform::testing::StdCapture err_capture(2);
    Common::PrintLine(u"Installation \u00e9chou\u00e9e \U0001F600");
    Common::PrintLine(u"");
    out = out_capture.Text();
    err = err_capture.Text();
  }
  EXPECT_EQ(out, "") << "every part of the line goes to the stream PrintLine is bound to";
  // The literals are split because a hexadecimal escape takes in every hex digit that follows, and
  // the letters c and e would be read as part of it. The empty second line arrives as a lone line
  // feed.
  EXPECT_EQ(err, "Installation \xc3\xa9" "chou\xc3\xa9" "e \xf0\x9f\x98\x80\n\n");
}

TEST_F(OutputStreamTest, ALongLineReachesAPipeWhole) {
  // Far more than a pipe holds at once: the writer must go on until all of it
  // is through.
  std::u16string text(300000, u'\u00e9');
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // The reader has to run before the write starts: a full pipe blocks the writer until somebody
  // reads.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
  });
  // Empties the stdio buffers first, so that earlier output does not end up in the pipe.
  std::fflush(nullptr);
  int saved = ::dup(2);
  ::dup2(fds[1], 2);
  ::close(fds[1]);
  Common::PrintLine(text);
  ::dup2(saved, 2);
  ::close(saved);
  // The reader ends only when no write end is open, so descriptor 2 has to be restored before this
  // wait.
  reader.join();
  ::close(fds[0]);
  // Each é takes two bytes in UTF-8: 600000 bytes and the line feed.
  EXPECT_EQ(received.size(), 2 * text.size() + 1);
  EXPECT_EQ(received, platform::ToUtf8(text) + "\n");
}

TEST_F(OutputStreamTest, TheStandardOutputWriterWritesTextsLineEndsAndErrors) {
  Common::Error error(0xD18A9C757EF132F0, 0x40002, u"The end of the file has been reached.");
  std::u16string formatted;
  // The expected text comes from the same formatter, so this test checks the way to the stream,
  // not the wording.
  TextFormat::ErrorFormatImpl().Format(formatted, error);
  std::string out;
  {
    platform::testing::StdCapture out_capture(1);
    OutputStream& stream = OutputStream::StandardOutput();
    stream.Write(u"50%");
    stream.EndLine();
    stream.WriteError(error);
    stream.EndLine();
    out = out_capture.Text();
  }
  EXPECT_EQ(out, "50%\n" + platform::ToUtf8(formatted) + "\n");
}

TEST_F(OutputStreamTest, ATerminalIsWrittenThroughTheConsole) {
  std::uint64_t before = platform::FaultCallCountForTesting("WriteConsoleW");
  std::string seen;
  {
    platform::testing::StdTerminal terminal(2);
    ASSERT_TRUE(terminal.ok());
    Common::PrintLine(u"gr\u00fc\u00dfe");
    Common::PrintLine(u"zwei");
    seen = terminal.Read();
  }
  EXPECT_EQ(seen, "gr\xc3\xbc\xc3\x9f" "e\nzwei\n");
  // One console call for each line: no line was split, and the first did not switch the writer to
  // UTF-8 output.
  EXPECT_EQ(platform::FaultCallCountForTesting("WriteConsoleW") - before, 2u);
}

TEST_F(OutputStreamTest, NoStandardHandleMeansNothingIsWritten) {
  // Persistent, because Write asks for the handle a second time before falling back to WriteFile,
  // and that request has to fail as well.
  platform::ScopedFault fault("GetStdHandle", ERROR_INVALID_HANDLE, {.persistent = true});
  std::string err;
  {
    platform::testing::StdCapture err_capture(2);
    Common::PrintLine(u"nowhere to go");
    err = err_capture.Text();
  }
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace Oem::CommandLine
