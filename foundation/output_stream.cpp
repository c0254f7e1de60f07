// The console writers: WriteConsoleW on a console, UTF-8 through WriteFile
// otherwise.
#include "foundation/output_stream.h"

#include "foundation/error_text.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"

namespace Oem::CommandLine {

OutputStream& OutputStream::StandardError() {
  static OutputStream stream(STD_ERROR_HANDLE);
  return stream;
}

OutputStream& OutputStream::StandardOutput() {
  static OutputStream stream(STD_OUTPUT_HANDLE);
  return stream;
}

void OutputStream::Write(std::u16string_view text) {
  std::lock_guard lock(mutex_);
  if (!fetched_) {
    handle_ = GetStdHandle(std_handle_);
    console_ = handle_ != INVALID_HANDLE_VALUE;
    fetched_ = true;
  }
  if (console_) {
    DWORD written = 0;
    if (WriteConsoleW(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    console_ = false;
  }
  // Not a console, or its handle could not be had: UTF-8 on the stream
  // itself, in one write. Failures here have nowhere to be reported.
  HANDLE stream = GetStdHandle(std_handle_);
  if (stream == INVALID_HANDLE_VALUE || stream == nullptr) return;
  std::string utf8 = platform::ToUtf8(text);
  DWORD written = 0;
  WriteFile(stream, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void OutputStream::WriteError(const Common::Error& error) {
  std::u16string text;
  TextFormat::ErrorFormatImpl().Format(text, error);
  Write(text);
}

void OutputStream::EndLine() { Write(u"\n"); }

void OutputStream::ResetForTesting() {
  std::lock_guard lock(mutex_);
  fetched_ = false;
  console_ = false;
  handle_ = nullptr;
}

}  // namespace Oem::CommandLine

namespace Common {

void PrintLine(std::u16string_view text) {
  std::u16string line(text);
  line += u'\n';
  Oem::CommandLine::OutputStream::StandardError().Write(line);
}

}  // namespace Common
