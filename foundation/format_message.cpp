// The message formatter and its four subformats.
#include "foundation/format_message.h"

#include <clocale>
#include <cstdio>
#include <iterator>
#include <limits>

#include "foundation/message_catalogue.h"
#include "foundation/number_format.h"
#include "foundation/wide_string.h"

namespace Fdisk {
namespace {

// Fills numbered placeholders in a message by rewriting the text in place, one argument at a time.
// Substitute scans the current text for the current number, reads the type and parameter with
// ReadField, lets the registered subformat produce the replacement, and splices it in. Advance
// then moves to the next number, so arguments must be added in ascending order. Text produced for
// one argument may contain placeholders for later ones, which later passes fill.
constexpr char16_t kQuote = 0xF800;
constexpr char16_t kLessOrEqual = 0x2264;

std::u16string Trim(const std::u16string& text) {
  std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  std::size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

// An empty text stands for the largest value.
bool ChoiceNumber(const std::u16string& text, std::uint64_t* value) {
  if (text.empty()) {
    *value = std::numeric_limits<std::uint64_t>::max();
    return true;
  }
  return Common::ParseNumber(*value, text, 10);
}

std::u16string DecimalPoint() {
  const std::lconv* conventions = std::localeconv();
  const char* point = conventions != nullptr && conventions->decimal_point != nullptr ? conventions->decimal_point : ".";
  return MakeTextArgument(point);
}

// The unit of a size by its power of 1024; none past terabytes.
const char16_t* ByteUnitText(int unit) {
  static constexpr Common::TextId kUnits[] = {Common::TextId::ByteUnitBytes, Common::TextId::ByteUnitKilobytes,
                                              Common::TextId::ByteUnitMegabytes, Common::TextId::ByteUnitGigabytes,
                                              Common::TextId::ByteUnitTerabytes};
  if (unit < 0 || unit >= static_cast<int>(std::size(kUnits))) return u"";
  const char16_t* text = Common::CatalogueText(kUnits[unit]);
  // A unit missing from the catalogue becomes empty text, so callers can append the result
  // unchecked.
  return text != nullptr ? text : u"";
}

}  // namespace

std::u16string MakeTextArgument(const std::string& text) { return Common::WidenString(text); }

std::u16string DoubleToText(double value) {
  // "%f" of the largest double takes 309 digits, a point and six decimals, 317 characters with a
  // sign, so this is enough.
  char narrow[512];
  std::snprintf(narrow, sizeof narrow, "%f", value);
  return MakeTextArgument(narrow);
}

// Cuts and does not round: "12.3456" with two digits gives "12.34", and "1.999" gives "1.99".
std::u16string TruncateDecimals(const std::u16string& text, std::uint64_t digits) {
  std::size_t point = text.find(DecimalPoint());
  if (point == std::u16string::npos) return text;
  std::size_t keep = point + DecimalPoint().size();
  // Comparing with what is left keeps a huge digit count from overflowing the sum below.
  if (digits > text.size() - keep) return text;
  return text.substr(0, keep + static_cast<std::size_t>(digits));
}

std::int32_t SubformatSimple::Format(const std::u16string& argument, std::u16string& output,
                                     const std::u16string& /*parameter*/) {
  output = argument;
  return 0;
}

// Walks the cases from left to right and appends the text of the first that matches. For "1#one
// file|1<{0} files" and argument 4, the first case needs 4 == 1 and fails; the second needs 4 > 1
// and yields "{0} files". That inner placeholder stays as it is, because Substitute does not
// rescan its own output.
std::int32_t SubformatChoice::Format(const std::u16string& argument, std::u16string& output,
                                     const std::u16string& parameter) {
  // A text that is no number matches no case.
  std::uint64_t value;
  if (!ChoiceNumber(argument, &value)) return 0;
  enum Part { kLimit, kOperator, kText };
  Part part = kLimit;
  std::u16string limit, op, text;
  bool quoted = false;
  auto matches = [&] {
    std::uint64_t bound;
    if (!ChoiceNumber(limit, &bound)) return false;
    // One fitting operator is enough, so "1<#" accepts 1 and everything above it. The limit stands
    // on the left: "5>low" means 5 > value.
    for (char16_t c : op) {
      if ((c == u'#' || c == kLessOrEqual) && value == bound) return true;
      if (c == u'<' && value > bound) return true;
      if (c == u'>' && value < bound) return true;
    }
    return false;
  };
  auto current = [&]() -> std::u16string& { return part == kLimit ? limit : part == kOperator ? op : text; };
  for (char16_t c : parameter) {
    if (c == kQuote) {
      // The mark itself is dropped. Between two marks, characters such as "|" and "#" are plain
      // text; a mark right after the operator also starts the text, so quoted characters do not
      // land in the operator.
      quoted = !quoted;
      if (part == kOperator) part = kText;
      continue;
    }
    if (quoted) {
      current().push_back(c);
      continue;
    }
    if (c == u' ') {
      // A blank ends the operator and is kept as the start of the text, while blanks around the
      // limit are dropped.
      if (part == kOperator) part = kText;
      if (part == kText) text.push_back(c);
    } else if (c == u'#' || c == u'>' || c == kLessOrEqual) {
      if (part == kText) {
        text.push_back(c);
      } else {
        op.push_back(c);
        part = kOperator;
      }
    } else if (c == u'<') {
      if (part == kLimit) {
        op.push_back(c);
        part = kOperator;
      } else {
        // After an operator, "<" belongs to the text: "0#<b" has the text "<b".
        part = kText;
        text.push_back(c);
      }
    } else if (c == u'|' && part != kLimit) {
      if (matches()) {
        output += text;
        return 0;
      }
      limit.clear();
      op.clear();
      text.clear();
      part = kLimit;
    } else {
      if (part == kOperator) part = kText;
      current().push_back(c);
    }
  }
  // The last case has no "|" behind it to trigger the check in the loop.
  if (matches()) output += text;
  return 0;
}

// Divides by 1024 until the value is below it, counting the steps as the unit. 1536 becomes 1.5 in
// unit 1, is printed as "1.500000", cut to "1.50" and given the kilobyte text.
std::int32_t SubformatBytesize::Format(const std::u16string& argument, std::u16string& output,
                                       const std::u16string& parameter) {
  std::uint64_t v = 0;
  Common::ParseNumber(v, argument, 10);
  double m = static_cast<double>(v);
  // Without a parameter the count of decimals is ours to choose: two, as
  // the messages that leave it out show sizes.
  std::uint64_t decimals = 2;
  if (!parameter.empty() && !Common::ParseNumber(decimals, parameter, 10)) decimals = 2;
  int unit = 0;
  while (m >= 1024) {
    m = m * (1.0 / 1024);
    ++unit;
  }
  // With no decimals the whole number still stands in front of the unit.
  output = TruncateDecimals(DoubleToText(m), decimals);
  // Plain bytes have no fraction, so 1000 shows as "1000" and not "1000.00". With zero decimals
  // the cut leaves "1.", and the point has to go too.
  if (unit == 0 || decimals == 0) {
    std::size_t point = output.find(DecimalPoint());
    if (point != std::u16string::npos) output.resize(point);
  }
  output += u' ';
  // From 2^50 on, the unit text is empty and the result ends in the blank.
  output += ByteUnitText(unit);
  return 0;
}

std::int32_t SubformatCurrency::Format(const std::u16string& argument, std::u16string& output,
                                       const std::u16string& parameter) {
  std::uint64_t decimals = 0;
  if (!Common::ParseNumber(decimals, parameter, 10)) decimals = 0;
  // Zero decimals, whether given, missing or unreadable, means the argument passes unchanged;
  // "12.3456" is not cut to "12".
  output = decimals != 0 ? TruncateDecimals(argument, decimals) : argument;
  return 0;
}

// A null pattern counts as empty, since a string must not be built from a null pointer. The
// standard subformats go through the same registration as later ones, which can therefore replace
// them.
FormatMessage::FormatMessage(const char16_t* pattern) : std::u16string(pattern == nullptr ? u"" : pattern) {
  RegisterSubformat(u"simple", std::make_unique<SubformatSimple>());
  RegisterSubformat(u"choice", std::make_unique<SubformatChoice>());
  RegisterSubformat(u"bytesize", std::make_unique<SubformatBytesize>());
  RegisterSubformat(u"currency", std::make_unique<SubformatCurrency>());
}

FormatMessage::~FormatMessage() = default;

void FormatMessage::RegisterSubformat(const std::u16string& name, std::unique_ptr<SubformatBase> subformat) {
  subformats_[name] = std::move(subformat);
}

FormatMessage& FormatMessage::AddWideString(const std::u16string& text) {
  Substitute(Common::CopyWideString(text));
  return Advance();
}

FormatMessage& FormatMessage::AddWideText(const char16_t* text) {
  Substitute(Common::WideStringFromText(text));
  return Advance();
}

FormatMessage& FormatMessage::AddUnsigned(std::uint32_t value) {
  Substitute(Common::UIntToText(value));
  return Advance();
}

FormatMessage& FormatMessage::Advance() {
  // Counts even when the pattern had no placeholder for this argument, so later numbers stay
  // aligned.
  ++argument_;
  return *this;
}

// Successive calls with the same position walk through a placeholder. In "{0,bytesize,2}" they
// start at 0 and stop at 2, 11 and 13, giving "0", "bytesize" and "2".
std::u16string FormatMessage::ReadField(std::size_t* position) const {
  const std::u16string& text = *this;
  // Staying on the closing brace makes absent fields read as empty, so "{0}" needs no special
  // case.
  if (text[*position] == u'}') return {};
  int depth = 0;
  for (std::size_t i = *position + 1; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'{') {
      // Commas and closing braces inside a nested placeholder do not end the field, so "1#{4}"
      // stays whole.
      ++depth;
    } else if (c == u'}') {
      if (depth == 0) {
        std::u16string field = text.substr(*position + 1, i - *position - 1);
        *position = i;
        return field;
      }
      --depth;
    } else if (c == u',' && depth == 0) {
      std::u16string field = text.substr(*position + 1, i - *position - 1);
      *position = i;
      return field;
    }
  }
  *position = npos;
  return {};
}

void FormatMessage::Substitute(const std::u16string& argument) {
  std::size_t start = find(u'{');
  while (start != npos) {
    std::size_t position = start;
    std::u16string number_field = ReadField(&position);
    // An unclosed brace ends the whole pass and leaves the text from there on as it is.
    if (position == npos) return;
    std::uint64_t number;
    // For another number, the scan continues just behind the number field, not behind the whole
    // placeholder. A nested "{3}" in the parameter of placeholder 4 is thus filled before 4 is
    // formatted.
    std::size_t resume = position + 1;
    if (Common::ParseNumber(number, number_field, 10) && number == argument_) {
      std::u16string type = Trim(ReadField(&position));
      if (position == npos) return;
      std::u16string parameter = ReadField(&position);
      if (position == npos) return;
      if (type.empty()) type = u"simple";
      std::u16string output;
      auto it = subformats_.find(type);
      if (it != subformats_.end()) it->second->Format(argument, output, parameter);
      // Position is now on the last delimiter read, and the + 1 removes it too. An unknown type
      // leaves output empty, so "[{0,date}]" becomes "[]".
      replace(start, position - start + 1, output);
      // The inserted text is not scanned again: an argument that itself
      // holds "{0}" (a file name may) is inserted once.
      resume = start + output.size();
    }
    start = find(u'{', resume);
  }
}

}  // namespace Fdisk
