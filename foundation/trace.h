// The process-wide trace dispatcher and its console sink.
//
// All diagnostics go through the dispatcher, each with a level plus either
// (module, code, text) or an Error. Anything under the threshold (2,
// information, until changed) is discarded; the rest reaches the console sink
// and then the registered sinks, ordered by the address of their message
// entry. The console sink writes a single line each time: levels under 3 to
// stdout, the others to stderr:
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

// The message entry identifies the sink: registering it again only swaps in
// the new extended and error entries. A null message entry does nothing.
void RegisterTraceSink(TraceMessageEntry message, TraceMessageExEntry extended, TraceErrorEntry error);
// Removes the sink with this message entry, if there is one.
void UnregisterTraceSink(TraceMessageEntry message);

// The built-in sink; it sees every record the threshold lets through.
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
