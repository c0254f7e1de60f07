// Error chains rendered for people: the detailed dump with "|" continuation
// lines that the installer's user interface shows, and the error format that
// console output uses.
//
//   Common::DumpErrorChain(error)
//     Error 0xbe0081: The subkey cannot be found.
//     | line info: 0x2b3c4d5e6f7081
//     | path: Software\Example
//     |
//     | error 0xfff0: Access is denied
//     | ...
//
//   std::unique_ptr<TextFormat::ErrorFormat> format = TextFormat::CreateErrorFormat();
//   std::u16string text;
//   format->Format(text, error);
//     The subkey cannot be found.
//         Error code: 0xBE0081
//         path = "Software\Example"
//         Tag: 0x2B3C4D5E6F7081
//     Access is denied
//     ...
//
// Both walk the chain in a loop, so a chain of any length renders without
// deep recursion. Words such as "Error" and "line info" come from the
// running program's message catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"

namespace Common {

inline constexpr std::uint32_t kNoTraceLevel = 255;

// The whole chain; the catalogue's "Success" for an empty error (or a code of
// 0).
std::u16string DumpErrorChain(const Error& error);
// The first record of `error`: headline, the trace level's name when `level`
// is not kNoTraceLevel, line info and properties.
std::u16string DumpErrorNode(const Error& error, bool top, std::uint32_t level);
// The catalogue name of a trace level ("debug" ... "critical error"), or the
// level in decimal.
std::u16string TraceLevelName(std::int32_t level);

}  // namespace Common

namespace TextFormat {

class ErrorFormat {
 public:
  virtual ~ErrorFormat() = default;
  // Replaces `output` with the error format of the chain and returns it. An
  // empty error gives an empty text.
  virtual std::u16string& Format(std::u16string& output, const Common::Error& error) = 0;
};

class ErrorFormatImpl : public ErrorFormat {
 public:
  std::u16string& Format(std::u16string& output, const Common::Error& error) override;
};

std::unique_ptr<ErrorFormat> CreateErrorFormat();

}  // namespace TextFormat
