// The rules by which Windows programs split a command line into arguments
// (CommandLineToArgvW and the C run-time's start-up code), and the quoting
// that makes a list of arguments survive them.
//
//   platform::SplitCommandLine(u"\"C:\\Program Files\\a.exe\" x \"y z\"")
//       == {u"C:\\Program Files\\a.exe", u"x", u"y z"}
//   platform::JoinCommandLine({u"a b", u"c\\"}) == u"\"a b\" c\\"
//
// The first argument, the program, is taken as Windows takes it: up to the
// next double quote when it starts with one, otherwise up to the first blank;
// backslashes are never special in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// The program's text as the first argument of a line: up to the next double
// quote when it starts with one (to the end when the quote is unterminated),
// otherwise up to the first blank or tab.
std::u16string_view CommandLineProgram(std::u16string_view line);

// One argument in the form SplitCommandLine gives back unchanged: as it
// stands when it is not empty and holds no blank, tab or double quote,
// otherwise in double quotes with the backslashes before a quote (or before
// the closing quote) doubled and each quote escaped; with `always`, in double
// quotes whatever it holds.
std::u16string QuoteCommandLineArgument(std::u16string_view argument, bool always = false);

// The arguments quoted and joined with single blanks.
std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments);

}  // namespace platform
