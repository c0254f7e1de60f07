// Splitting and quoting command lines the way Windows programs read them.
#include "platform/win32/kernel/command_line_rules.h"

namespace platform {

namespace {
// Cuts a command line into arguments and quotes arguments so that the cut gives them back. The
// program comes first, by a rule of its own without escapes; the rest is read in one pass over
// blanks, backslash runs and quotes. Quoting is the inverse of that pass, so a change in how one
// side counts backslashes needs the same change in the other. No state is kept between calls.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
}  // namespace

std::u16string_view CommandLineProgram(std::u16string_view line) {
  if (!line.empty() && line[0] == u'"') {
    std::size_t end = line.find(u'"', 1);
    // The text starts at index 1, so its length is end - 1.
    return line.substr(1, end == std::u16string_view::npos ? std::u16string_view::npos : end - 1);
  }
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return line.substr(0, end);
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> out;
  if (line.empty()) return out;
  std::u16string_view program = CommandLineProgram(line);
  out.emplace_back(program);
  std::size_t i = program.size();
  // The program's text excludes its quotes, so both are stepped over, or only the opening one when
  // no closing one follows: "ab" with both quotes has 4 > 3 characters and adds 2, without the
  // last it adds 1.
  if (line[0] == u'"') i += (line.size() > program.size() + 1) ? 2 : 1;

  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        std::size_t run = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++run;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          // 2n backslashes and a quote: n backslashes, and the quote quotes;
          // 2n+1: n backslashes and a literal quote.
          arg.append(run / 2, u'\\');
          // After an even run the quote stays unread, and the next turn of the loop lets it open
          // or close quoting.
          if (run % 2 == 1) {
            arg.push_back(u'"');
            ++i;
          }
        } else {
          arg.append(run, u'\\');
        }
        continue;
      }
      if (line[i] == u'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          // "" inside quotes is a literal quote; the quoted run continues.
          arg.push_back(u'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(line[i]);
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::u16string QuoteCommandLineArgument(std::u16string_view argument, bool always) {
  bool plain = !always && !argument.empty();
  for (char16_t c : argument) {
    if (IsBlank(c) || c == u'"') plain = false;
  }
  if (plain) return std::u16string(argument);
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Of the 2n+1 backslashes, 2n read back as n and the last one escapes the quote.
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Without the doubling, a final backslash would turn the closing quote into a literal one.
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments) {
  std::u16string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out.push_back(u' ');
    out += QuoteCommandLineArgument(arguments[i]);
  }
  return out;
}

}  // namespace platform
