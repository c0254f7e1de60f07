// The detailed dump and the error format of error chains.
#include "foundation/error_text.h"

#include <string_view>

#include "foundation/message_catalogue.h"
#include "foundation/number_text.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Renders a chain of error records as text in two ways, a dump with "|" continuation lines and a
// plainer format. Both follow the raw cause pointers from the first record, which the caller's
// handle keeps alive, ask the record's kind for its text, and then go through its property names,
// trying wide text, narrow text and number in that order. They differ on a cause with code 0: the
// dump skips it and goes on, the format ends there. Fixed words mostly come from the catalogue,
// and one that is not found there becomes an empty string.
std::u16string Catalogue(TextId id) {
  const char16_t* text = CatalogueText(id);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// ASCII number texts and narrow property texts widen one byte to one
// character, as error texts always have.
std::u16string Widen(std::string_view narrow) {
  std::u16string wide;
  wide.reserve(narrow.size());
  // Without the cast a byte such as 0xE9 could be a negative char and widen to 0xFFE9 instead of
  // 0x00E9.
  for (char c : narrow) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

// Appends `text` with each line feed turned into a continuation line.
void AppendContinued(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    if (c == u'\n') {
      out += u"\n| ";
    } else {
      out += c;
    }
  }
}

// Calls `visit` with each non-empty name of a record's property list.
template <typename Visit>
void ForEachPropertyName(const ErrorNode* node, Visit visit) {
  std::string_view list(node->kind->PropertyNames(node));
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    // At the last name `comma` is npos, so substr takes the rest and the list becomes empty, which
    // ends the loop. The name is copied because the getters take a terminated string, while the
    // view runs on into the next name.
    std::string name(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!name.empty()) visit(name);
  }
}

std::u16string DumpNode(const ErrorNode* node, bool top, std::uint32_t level) {
  std::u16string out;
  if (top) {
    out += Catalogue(TextId::ErrorCaption);
  } else {
    // A record below the first brings its own line break, and none is written at the end, so
    // records can be joined without a trailing empty line.
    out += u"\n| ";
    out += Catalogue(TextId::TraceWordError);
  }
  out += u' ';
  out += Widen(HexUInt64ToText(node->code));
  std::u16string text;
  node->kind->Describe(text, node);
  if (!text.empty()) {
    out += u": ";
    AppendContinued(out, text);
  }
  if (level != kNoTraceLevel) {
    out += u"\n| ";
    out += Catalogue(TextId::TraceLevel);
    out += u": ";
    out += TraceLevelName(static_cast<std::int32_t>(level));
  }
  out += u"\n| ";
  out += Catalogue(TextId::LineInfo);
  out += u": ";
  out += Widen(HexUInt64ToText(node->line_tag()));
  ForEachPropertyName(node, [&](const std::string& name) {
    out += u"\n| ";
    out += Widen(name);
    out += u": ";
    if (const char16_t* wide = node->kind->GetWideText(node, name.c_str())) {
      AppendContinued(out, wide);
    } else if (const char* narrow = node->kind->GetAnsiText(node, name.c_str())) {
      AppendContinued(out, Widen(narrow));
    } else {
      // Number comes last because it cannot say that a name is unknown: 0 is also a value.
      out += Widen(HexUInt64ToText(node->kind->GetNumber(node, name.c_str())));
    }
  });
  return out;
}

bool IsWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The user's-language system message of a system value, blanks trimmed.
std::u16string SystemMessage(std::uint32_t value) {
  LPWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer through the buffer argument, hence the cast
  // of its address, and the memory has to go back through LocalFree. IGNORE_INSERTS leaves markers
  // such as %1 alone, as there are no arguments to fill them.
  DWORD count = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                   FORMAT_MESSAGE_ALLOCATE_BUFFER,
                               nullptr, value, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::u16string text;
  if (count != 0 && buffer != nullptr) text.assign(buffer, count);
  if (buffer != nullptr) LocalFree(buffer);
  std::size_t first = 0;
  while (first < text.size() && IsWhiteSpace(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && IsWhiteSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

void FormatRecord(std::u16string& out, const ErrorNode* node) {
  std::u16string text;
  node->kind->Describe(text, node);
  // A system record may have no text to describe itself with; its value is then looked up again in
  // the user's language before the fixed words are used.
  if (text.empty() && node->code == kErrorSystemCode) {
    text = SystemMessage(static_cast<std::uint32_t>(node->kind->GetNumber(node, "code")));
    if (text.empty()) text = u"Unknown Win32 error";
  }
  out += text;
  out += u"\n    ";
  out += Catalogue(TextId::ErrorCode);
  out += u"0x";
  out += Widen(HexText(node->code));
  bool first = true;
  ForEachPropertyName(node, [&](const std::string& name) {
    // The comma closes the line before, so it is written once another property is known to follow.
    if (!first) out += u',';
    first = false;
    out += u"\n    ";
    out += Widen(name);
    out += u" = ";
    if (const char16_t* wide = node->kind->GetWideText(node, name.c_str())) {
      if (*wide != 0) {
        out += u'"';
        out += wide;
        out += u'"';
      }
    } else if (const char* narrow = node->kind->GetAnsiText(node, name.c_str())) {
      if (*narrow != 0) {
        out += u'"';
        out += Widen(narrow);
        out += u'"';
      }
    } else {
      std::uint64_t number = node->kind->GetNumber(node, name.c_str());
      out += Widen(DecimalText64(number));
      out += u" (0x";
      out += Widen(HexText64(number));
      out += u')';
    }
  });
  out += u"\n    Tag: 0x";
  out += Widen(HexText64(node->line_tag()));
}

}  // namespace

std::u16string TraceLevelName(std::int32_t level) {
  switch (level) {
    case 1: return Catalogue(TextId::Debug);
    case 2: return Catalogue(TextId::Information);
    case 3: return Catalogue(TextId::Warning);
    case 4: return Catalogue(TextId::TraceLevelError);
    case 5: return Catalogue(TextId::CriticalError);
    default: return Widen(std::to_string(level));
  }
}

std::u16string DumpErrorNode(const Error& error, bool top, std::uint32_t level) {
  if (!error) return std::u16string();
  return DumpNode(error.Node(), top, level);
}

std::u16string DumpErrorChain(const Error& error) {
  if (!error || error.GetCode() == 0) return Catalogue(TextId::Success);
  std::u16string out = DumpNode(error.Node(), true, kNoTraceLevel);
  for (const ErrorNode* cause = error.Node()->cause; cause != nullptr; cause = cause->cause) {
    if (cause->code == 0) continue;
    // This "|" and the line break that DumpNode begins with leave a line with a bare bar between
    // two records.
    out += u"\n|";
    out += DumpNode(cause, false, kNoTraceLevel);
  }
  return out;
}

}  // namespace Common

namespace TextFormat {

std::u16string& ErrorFormatImpl::Format(std::u16string& output, const Common::Error& error) {
  output.clear();
  const Common::ErrorNode* node = error.Node();
  if (node == nullptr) return output;
  // The first record is written whatever its code; the test for code 0 applies to the causes.
  Common::FormatRecord(output, node);
  // The chain goes on while a cause with a code follows; a loop, so a long
  // chain costs no stack.
  for (node = node->cause; node != nullptr && node->code != 0; node = node->cause) {
    output += u'\n';
    Common::FormatRecord(output, node);
  }
  return output;
}

std::unique_ptr<ErrorFormat> CreateErrorFormat() { return std::make_unique<ErrorFormatImpl>(); }

}  // namespace TextFormat
