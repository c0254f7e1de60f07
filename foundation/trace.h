// The process-wide trace dispatcher and its console sink.
//
// Code hands every diagnostic record to the dispatcher: a level and either a
// module, a code and a text, or a whole error. Records below the threshold
// (initially 2, information) are dropped; the others go to the console sink
// first and then to every registered sink, in the order of their message
// entries' addresses. The console sink prints one line per record, levels
// below 3 on standard output and the rest on standard error:
//
//   Common::TraceMessage(4, 0xBE, 0x81, u"The subkey cannot be found.");
//     stderr: E00BE0081:The subkey cannot be found.
//
// Sinks may be registered and unregistered from any thread while others
// trace. Once UnregisterTraceSink returns, no thread is still inside that
// sink's entries, so its owner may go away; a sink that unregisters itself
// from inside one of its own entries is the one exception (that call cannot
// wait for itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error.h"

namespace Common {

using TraceMessageEntry = void (*)(std::int32_t level, std::uint32_t module, std::uint32_t code,
                                   const char16_t* text);
using TraceMessageExEntry = void (*)(std::int32_t level, std::uint32_t module, std::uint32_t code,
                                     const char16_t* text, std::uint32_t value1, std::uint32_t value2);
using TraceErrorEntry = void (*)(std::int32_t level, const Error& error);

// "D", "I", "W", "E" (levels 4 and 5) or "?".
const char* TraceLevelLetter(std::int32_t level);

// Records below `level` are dropped; 6 silences all tracing.
void SetTraceLevel(std::int32_t level);

void TraceMessage(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text);
void TraceMessageEx(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text,
                    std::uint32_t value1, std::uint32_t value2);
void TraceError(std::int32_t level, const Error& error);

// Adds a sink, or replaces the other two entries of the sink with this
// message entry. A null message entry is ignored.
void RegisterTraceSink(TraceMessageEntry message, TraceMessageExEntry extended, TraceErrorEntry error);
// Removes the sink with this message entry, if there is one.
void UnregisterTraceSink(TraceMessageEntry message);

// The default sink, called for every record that passes the threshold.
class ConsoleTrace {
 public:
  static void Write(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text);
  // Shows the same line as Write; the two values are not shown.
  static void WriteEx(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text,
                      std::uint32_t value1, std::uint32_t value2);
  // The error's text with its module and code.
  static void WriteError(std::int32_t level, const Error& error);

  // Replaces `out` with the record's line: the level letter, the full code
  // in eight hexadecimal digits, ":" and the text; with `strip_tags`, markup
  // tags are dropped ("<<" gives "<") and line feeds become blanks unless
  // `line_end` is set; with `line_end`, a final line feed. Returns the
  // length.
  static std::size_t FormatLine(std::u16string& out, std::int32_t level, std::uint32_t module,
                                std::uint32_t code, const char16_t* text, bool line_end, bool strip_tags);
};

}  // namespace Common
