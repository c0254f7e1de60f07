// The message formatter: fills the numbered placeholders of a catalogue text.
//
// The object holds the text being built: it starts as the pattern, and each
// Add call fills every placeholder carrying the next argument number, using
// the subformat the placeholder names. Once the last argument is added the
// object is the finished message.
//
//   Fdisk::FormatMessage m(u"{0} of {1} ({2,bytesize,2})");
//   m.AddUnsigned(3).AddUnsigned(5).AddWideString(u"1536");
//   // m == u"3 of 5 (1.50 KB)"
//
// Placeholders read "{" number ["," type ["," parameter]] "}"; braces nest
// inside a field. Types: "simple" (also an empty type), "choice"
// ("0#no file|1#one file|1<{0} files"), "bytesize" and "currency" (the
// parameter is the number of decimals). An unknown type leaves nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/non_copyable.h"

namespace Fdisk {

class SubformatBase {
 public:
  // The result is ignored by callers.
  virtual std::int32_t Format(const std::u16string& argument, std::u16string& output,
                              const std::u16string& parameter) = 0;
  virtual ~SubformatBase() = default;
};

class SubformatSimple : public SubformatBase {
 public:
  std::int32_t Format(const std::u16string& argument, std::u16string& output,
                      const std::u16string& parameter) override;
};

class SubformatChoice : public SubformatBase {
 public:
  std::int32_t Format(const std::u16string& argument, std::u16string& output,
                      const std::u16string& parameter) override;
};

class SubformatBytesize : public SubformatBase {
 public:
  std::int32_t Format(const std::u16string& argument, std::u16string& output,
                      const std::u16string& parameter) override;
};

class SubformatCurrency : public SubformatBase {
 public:
  std::int32_t Format(const std::u16string& argument, std::u16string& output,
                      const std::u16string& parameter) override;
};

class FormatMessage : public std::u16string, public Common::NonCopyable {
 public:
  explicit FormatMessage(const char16_t* pattern);
  virtual ~FormatMessage();

  // Registers `subformat` under `name`; an existing one of the same name is
  // destroyed and replaced.
  void RegisterSubformat(const std::u16string& name, std::unique_ptr<SubformatBase> subformat);

  FormatMessage& AddWideString(const std::u16string& text);
  FormatMessage& AddWideText(const char16_t* text);
  FormatMessage& AddUnsigned(std::uint32_t value);

  // Substitutes the current argument; callers with other argument kinds
  // convert to text, call this and then Advance.
  void Substitute(const std::u16string& argument);
  FormatMessage& Advance();

  // Reads the field after the "{", "," or "}" at *position; *position
  // becomes the "," or "}" that ends it, or npos when the text ends first.
  std::u16string ReadField(std::size_t* position) const;

 private:
  std::map<std::u16string, std::unique_ptr<SubformatBase>> subformats_;
  std::uint32_t argument_ = 0;
};

// A narrow number text as an argument: one unit per byte.
std::u16string MakeTextArgument(const std::string& text);
// "%f" of a value: six decimals and the run-time's decimal point.
std::u16string DoubleToText(double value);
// The text up to and including `digits` characters after the run-time's
// decimal point; unchanged when it has none.
std::u16string TruncateDecimals(const std::u16string& text, std::uint64_t digits);

}  // namespace Fdisk
