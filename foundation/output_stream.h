// Console output: the two process-wide console writers, on standard error and
// standard output, and PrintLine.
//
// A writer writes to the console with WriteConsoleW while its stream is a
// console. When it is not (redirected to a file or a pipe) the first failed
// console write marks it so for the rest of the process, and that text and
// all later texts are written as UTF-8 with WriteFile on the same stream, so
// redirected output arrives as ordinary UTF-8 text. Each call writes its text
// in one piece under the writer's lock, so lines from different threads never
// mix within a line.
//
//   Common::PrintLine(u"Installation complete.");          // standard error
//   Oem::CommandLine::OutputStream::StandardOutput().Write(u"50%");
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "platform/win32/kernel/types.h"

namespace Oem::CommandLine {

class OutputStream {
 public:
  // The writer bound to standard error (PrintLine's) and the one bound to
  // standard output (the installer's silent-mode console observer); each is
  // made at first use.
  static OutputStream& StandardError();
  static OutputStream& StandardOutput();

  void Write(std::u16string_view text);
  // The error's text in the error format.
  void WriteError(const Common::Error& error);
  // A line feed; there is nothing buffered to flush.
  void EndLine();

  // Forgets the kept handle and console state, so a test can change what
  // stands behind the stream.
  void ResetForTesting();

  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

 private:
  explicit OutputStream(DWORD std_handle) : std_handle_(std_handle) {}

  DWORD std_handle_;
  std::mutex mutex_;
  bool fetched_ = false;
  bool console_ = false;
  HANDLE handle_ = nullptr;
};

}  // namespace Oem::CommandLine

namespace Common {

// Writes the text and a line feed to standard error, as one write.
void PrintLine(std::u16string_view text);

}  // namespace Common
