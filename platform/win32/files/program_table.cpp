// The table of installed program files under the system root.
#include "platform/win32/files/program_table.h"

#include <sstream>
#include <vector>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// One line per installed file: its host path below the system root, a tab
// and the host program. Paths below the root keep the table valid when a
// root is moved or copied whole.
std::string TablePath() { return SystemRoot() + "/programs.txt"; }

struct InstalledEntry {
  std::string installed;  // below the root
  std::string program;
};

std::vector<InstalledEntry> ParseTable(const std::string& text) {
  std::vector<InstalledEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
    entries.push_back(InstalledEntry{line.substr(0, tab), line.substr(tab + 1)});
  }
  return entries;
}

// The installed file's path below the root, or empty for a file elsewhere.
std::string BelowRoot(const std::string& host_path) {
  const std::string root = SystemRoot() + "/";
  if (host_path.compare(0, root.size(), root) != 0) return {};
  return host_path.substr(root.size());
}

}  // namespace

DWORD RecordInstalledProgram(std::u16string_view windows_path, const std::string& host_program) {
  MappedPath m = MapPath(windows_path);
  if (m.error != 0) return m.error;
  if (!m.exists) return m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  const std::string key = BelowRoot(m.host);
  // Only files of the simulated drives stand for another program; a host
  // file (a Z: path) runs as it is.
  if (key.empty() || host_program.empty() || host_program.find('\n') != std::string::npos) {
    return ERROR_INVALID_PARAMETER;
  }
  CrossProcessLock lock(SystemRoot() + "/programs.lock");
  if (lock.error() != 0) return lock.error();
  DWORD error = 0;
  std::optional<std::string> text = ReadWholeFile(TablePath(), &error);
  if (!text && error != 0) return error;
  std::string out;
  for (const InstalledEntry& e : ParseTable(text.value_or(""))) {
    if (e.installed != key) out += e.installed + "\t" + e.program + "\n";
  }
  out += key + "\t" + host_program + "\n";
  return ReplaceWholeFile(TablePath(), out);
}

std::optional<std::string> InstalledProgramFor(const std::string& installed_host_path) {
  const std::string key = BelowRoot(installed_host_path);
  if (key.empty()) return std::nullopt;
  DWORD error = 0;
  std::optional<std::string> text = ReadWholeFile(TablePath(), &error);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  for (const InstalledEntry& e : ParseTable(*text)) {
    if (e.installed == key) found = e.program;
  }
  return found;
}

}  // namespace platform
