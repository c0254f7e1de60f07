// The XML trace log: a UTF-8 file of `event` records, one per trace record.
//
// Every open log receives every record that passes the trace dispatcher's
// threshold; an error record gives one event per record of its chain, the
// first carrying the whole chain serialised in Base64 so that the log can be
// analysed elsewhere:
//
//   std::unique_ptr<Common::FileTrace> log(Common::FileTrace::Create(dir, u"Palisor.log", true));
//   Common::TraceMessage(2, 0, 1, u"Started");     // reaches the file
//
// The file starts with a byte-order mark, the XML declaration and a `log`
// element naming the product, task and process from the trace environment;
// closing the log writes "</log>". A log opened for appending goes on after
// the end of the existing file, numbering from the last event found in it
// (so ids never repeat over runs one after another); each run closes with
// its own "</log>" line. A file that holds no numbered event is started
// afresh. Several processes may append to one log at once: each record (an
// error with all its causes) goes whole to the file's end, under a lock of
// the file's that the writers share, so none is written over; runs at once
// may number alike. When a write fails, the log stops writing for the rest
// of its life.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"

class rio_dir;

namespace Common {

class FileTrace {
 public:
  virtual ~FileTrace();
  virtual void WriteMessage(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text) = 0;
  // Writes the same as WriteMessage; the two values are not written.
  virtual void WriteMessageEx(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text,
                              std::uint32_t value1, std::uint32_t value2) = 0;
  virtual void WriteError(std::int32_t level, const Error& error) = 0;

  // A new log on `name` in `dir`, or null when the file could not be opened
  // or created.
  static std::unique_ptr<FileTrace> Create(rio_dir* dir, const char16_t* name, bool append);
};

// The text an error record shows: the first record's text; for an empty
// system-code record the system's message for its code ("Unknown Win32
// error" when there is none, empty for 0); for an empty file-object record
// the default text of its code.
std::u16string ErrorTextForLog(const Error& error);

// Default message for a file-object code (looked up by its low 16 bits);
// codes 1-23, 25 and 26 have one, any other gives null.
const char16_t* FileErrorDefaultText(std::uint32_t code);

}  // namespace Common
