// The directive files of the cabinet maker (makecab.exe): variables set with
// ".Set Name=Value", options, comments and the list of files to pack.
//
//   .OPTION EXPLICIT
//   .Set CabinetNameTemplate=data.cab
//   .Set DiskDirectory1=C:\pkg
//   "C:\src\read me.txt" readme_txt
//
// A line is a directive when it starts with ".", a comment from ";" on, and
// otherwise names a source file and, after blanks, the name it takes in the
// cabinet (the source's own name when there is none); a name with blanks is
// quoted. Variable names compare without regard to case. With
// ".Option Explicit", a variable must be set before it is used with %name%.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::msi {

struct CabDirectives {
  struct File {
    std::string source;       // as written: a Windows path
    std::string destination;  // the name in the cabinet
  };
  // By upper-case name; values without their quotes.
  std::map<std::string, std::string> variables;
  std::vector<File> files;
  bool explicit_variables = false;

  // The value of a variable, or `fallback` when it is not set.
  std::string Get(const std::string& name, const std::string& fallback = {}) const;
  // A variable that is "ON", "YES", "TRUE" or "1" (any case).
  bool IsOn(const std::string& name, bool fallback) const;
};

// The directives of a file's text (ANSI, lines ended by CR LF or LF); none,
// with `error` saying which line and why, for a line the maker cannot read.
std::optional<CabDirectives> ParseCabDirectives(const std::string& text, std::string* error);

}  // namespace platform::msi
