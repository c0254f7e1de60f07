// Reading the cabinet maker's directive files.
#include "platform/msi/makecab/cab_directives.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace platform::msi {

namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The text up to a ";" that is not inside quotes.
std::string WithoutComment(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

// The blank-separated words of a line; quotes group blanks into a word and
// are dropped, "" inside quotes is one quote. False for an open quote.
bool Words(const std::string& line, std::vector<std::string>* words) {
  std::string word;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) words->push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words->push_back(word);
  return !quoted;
}

std::string Unquoted(const std::string& value) {
  std::vector<std::string> words;
  if (!Words(value, &words) || words.size() != 1) return value;
  return words.front();
}

}  // namespace

std::string CabDirectives::Get(const std::string& name, const std::string& fallback) const {
  auto hit = variables.find(Upper(name));
  return hit == variables.end() ? fallback : hit->second;
}

bool CabDirectives::IsOn(const std::string& name, bool fallback) const {
  auto hit = variables.find(Upper(name));
  if (hit == variables.end()) return fallback;
  const std::string value = Upper(hit->second);
  return value == "ON" || value == "YES" || value == "TRUE" || value == "1";
}

std::optional<CabDirectives> ParseCabDirectives(const std::string& text, std::string* error) {
  CabDirectives directives;
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(lines, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line = Trim(WithoutComment(raw));
    if (line.empty()) continue;
    // %name% takes a variable's value.
    std::string expanded;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '%') {
        expanded += line[i];
        continue;
      }
      const std::size_t end = line.find('%', i + 1);
      if (end == std::string::npos) return fail("a % without its closing %");
      const std::string name = line.substr(i + 1, end - i - 1);
      if (name.empty()) {
        expanded += '%';
      } else if (directives.variables.count(Upper(name)) != 0) {
        expanded += directives.variables[Upper(name)];
      } else if (directives.explicit_variables) {
        return fail("the variable " + name + " is not set");
      }
      i = end;
    }
    line = expanded;
    if (line.front() == '.') {
      const std::size_t blank = line.find_first_of(" \t");
      const std::string command = Upper(line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1));
      const std::string rest = blank == std::string::npos ? std::string() : Trim(line.substr(blank));
      if (command == "SET") {
        const std::size_t equals = rest.find('=');
        if (equals == std::string::npos) return fail(".Set without a value");
        const std::string name = Upper(Trim(rest.substr(0, equals)));
        if (name.empty()) return fail(".Set without a name");
        directives.variables[name] = Unquoted(Trim(rest.substr(equals + 1)));
      } else if (command == "OPTION") {
        if (Upper(rest) != "EXPLICIT") return fail("unknown option " + rest);
        directives.explicit_variables = true;
      } else {
        return fail("unknown directive ." + command);
      }
      continue;
    }
    std::vector<std::string> words;
    if (!Words(line, &words)) return fail("a quote that is not closed");
    if (words.empty() || words.size() > 2) return fail("a file line holds a source and at most one name");
    std::string destination = words.size() == 2 ? words[1] : words[0];
    if (words.size() == 1) {
      const std::size_t slash = destination.find_last_of("\\/");
      if (slash != std::string::npos) destination = destination.substr(slash + 1);
    }
    directives.files.push_back({words[0], destination});
  }
  return directives;
}

}  // namespace platform::msi
