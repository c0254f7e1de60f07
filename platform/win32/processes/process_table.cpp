// The process table over /proc and the records of started processes.
#include "platform/win32/processes/process_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "platform/base/utf.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/program_file.h"

namespace platform {

namespace {

std::string RecordsDir() { return SystemRoot() + "/processes"; }

bool ReadRecordFile(const std::string& path, std::string* out) {
  DWORD error = 0;
  std::optional<std::string> text = ReadWholeFile(path, &error);
  if (!text) return false;
  *out = std::move(*text);
  return true;
}

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and
// parentheses, so the fields are counted from the last ')'.
struct StatLine {
  bool ok = false;
  std::string comm;
  char state = 0;
  DWORD parent = 0;
  std::uint64_t start_time = 0;
  // The end of the image's environment block (the 51st field); 0 while an
  // exec has not yet laid out the new image's block, and for a process
  // without an image (a kernel thread).
  std::uint64_t env_end = 0;
};

StatLine ReadStat(DWORD pid) {
  StatLine s;
  std::string text;
  if (!ReadRecordFile("/proc/" + std::to_string(pid) + "/stat", &text)) return s;
  std::size_t open = text.find('(');
  std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return s;
  s.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // fields[0] is the state (the third field), fields[19] the start time
  // (the twenty-second).
  if (fields.size() < 20) return s;
  s.state = fields[0].empty() ? 0 : fields[0][0];
  s.parent = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  s.start_time = std::strtoull(fields[19].c_str(), nullptr, 10);
  if (fields.size() > 48) s.env_end = std::strtoull(fields[48].c_str(), nullptr, 10);
  s.ok = true;
  return s;
}

std::string ReadLink(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct StoredRecord {
  std::uint64_t start_time = 0;
  ProcessRecord record;
};

// The record file: "key value" lines, the command line last, running to
// the end of the file (it may hold line breaks).
std::optional<StoredRecord> ReadRecord(DWORD pid) {
  std::string text;
  if (!ReadRecordFile(RecordsDir() + "/" + std::to_string(pid), &text)) return std::nullopt;
  StoredRecord out;
  out.record.pid = pid;
  out.record.started_by_layer = true;
  std::size_t pos = 0;
  bool have_command = false;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    std::size_t blank = line.find(' ');
    std::string key = line.substr(0, blank);
    std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (key == "command") {
      out.record.command_line = ToUtf16(text.substr(pos + 8));
      have_command = true;
      break;
    }
    if (key == "start") out.start_time = std::strtoull(value.c_str(), nullptr, 10);
    if (key == "parent") out.record.parent = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "session") out.record.session = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    if (key == "image") out.record.image_name = ToUtf16(value);
    if (key == "path") out.record.image_path = ToUtf16(value);
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
  if (!have_command) return std::nullopt;  // a record cut short is no record
  return out;
}

// How long a reader waits for a process in the middle of exec: the kernel
// lays out the new image's arguments and environment after the parent of a
// vfork-style start (posix_spawn) has resumed, and under load that can take
// a while.
constexpr std::chrono::milliseconds kExecSettles{5000};

// Reads /proc/<pid>/<name> (cmdline or environ) once the process has an
// image whose block it shows. Until then both read empty, and a process
// seen in that moment would pass for one without arguments or environment:
// the reader waits for the exec to lay the block out.
enum class ImageBlock { kRead, kUnreadable, kUnsettled };
ImageBlock ReadImageBlock(DWORD pid, const char* name, std::string* block) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + kExecSettles;
  for (;;) {
    // What the process was before the block is read: an exec that lays the
    // block out between the two reads must not pass for an empty block.
    const StatLine s = ReadStat(pid);
    const bool settled = !s.ok || s.env_end != 0 || s.state == 'Z' || s.state == 'X' || ReadLink(dir + "/exe").empty();
    block->clear();
    if (!ReadRecordFile(dir + "/" + name, block)) return ImageBlock::kUnreadable;
    if (!block->empty()) return ImageBlock::kRead;
    // Empty for good: a process laid out with an empty block, one without
    // an image (a kernel thread), or one that has ended.
    if (settled) return ImageBlock::kRead;
    if (std::chrono::steady_clock::now() >= deadline) return ImageBlock::kUnsettled;
    ::usleep(1000);
  }
}

// The arguments of a host process, quoted and joined; none when they cannot
// be read (a kernel thread has none).
std::optional<std::u16string> HostCommandLine(DWORD pid) {
  std::string raw;
  if (ReadImageBlock(pid, "cmdline", &raw) != ImageBlock::kRead || raw.empty()) return std::nullopt;
  std::vector<std::u16string> args;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    args.push_back(ToUtf16(std::string_view(raw).substr(pos, end - pos)));
    pos = end + 1;
  }
  return JoinCommandLine(args);
}

std::optional<ProcessRecord> Describe(DWORD pid, const StatLine& stat) {
  if (auto stored = ReadRecord(pid); stored && stored->start_time == stat.start_time) return stored->record;
  if (OfAnotherMachine(pid)) return std::nullopt;
  ProcessRecord r;
  r.pid = pid;
  r.parent = stat.parent;
  std::string exe = pid == static_cast<DWORD>(::getpid()) ? ProgramHostPath()
                                                           : ReadLink("/proc/" + std::to_string(pid) + "/exe");
  if (!exe.empty()) {
    r.image_name = ToUtf16(BaseName(exe));
    r.image_path = HostToWindowsPath(exe);
  } else {
    r.image_name = ToUtf16(stat.comm);
  }
  r.command_line = HostCommandLine(pid);
  return r;
}

// The threads /proc/<pid>/status counts for the process; 0 when it cannot
// be read.
unsigned long ThreadCount(DWORD pid) {
  std::string text;
  if (!ReadRecordFile("/proc/" + std::to_string(pid) + "/status", &text)) return 0;
  static constexpr std::string_view kField = "\nThreads:";
  const std::size_t at = text.find(kField);
  if (at == std::string::npos) return 0;
  return std::strtoul(text.c_str() + at + kField.size(), nullptr, 10);
}

// A process lives until its last thread has ended, as Windows signals a
// process only then. The host shows the first thread of a process as a
// zombie as soon as that thread ends, even while others still run (and
// still hold the process's files and sockets); a zombie is counted among
// the threads until it is reaped.
bool Live(DWORD pid, const StatLine& s) {
  if (!s.ok || s.state == 'X' || s.state == 'x') return false;
  return s.state != 'Z' || ThreadCount(pid) > 1;
}

}  // namespace

bool OfAnotherMachine(DWORD pid) {
  if (pid == static_cast<DWORD>(::getpid())) return false;
  // The environment decides, and only the one of the process's own image: a
  // process caught in the middle of exec (as a posix_spawn returns) has none
  // to show yet and is waited for, never taken for this machine's.
  std::string environment;
  switch (ReadImageBlock(pid, "environ", &environment)) {
    case ImageBlock::kUnreadable: return false;  // another user's, which the layer did not start
    case ImageBlock::kUnsettled: return true;    // not known to be this machine's
    case ImageBlock::kRead: break;
  }
  static constexpr std::string_view kName = "PLATFORM_ROOT=";
  std::size_t pos = 0;
  while (pos < environment.size()) {
    std::size_t end = environment.find('\0', pos);
    if (end == std::string::npos) end = environment.size();
    std::string_view entry(environment.data() + pos, end - pos);
    if (entry.substr(0, kName.size()) == kName) {
      std::string root(entry.substr(kName.size()));
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      return !root.empty() && root != SystemRoot();
    }
    pos = end + 1;
  }
  return false;
}

HostProcessStatus QueryHostProcess(DWORD pid) {
  HostProcessStatus out;
  StatLine s = ReadStat(pid);
  if (!s.ok) return out;
  out.alive = Live(pid, s);
  out.parent = s.parent;
  out.start_time = s.start_time;
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0) out.uid = st.st_uid;
  return out;
}

std::vector<ProcessRecord> ListProcesses() {
  std::vector<DWORD> pids;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      unsigned long pid = std::strtoul(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0' && pid != 0) pids.push_back(static_cast<DWORD>(pid));
    }
    ::closedir(dir);
  }
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessRecord> out;
  for (DWORD pid : pids) {
    StatLine s = ReadStat(pid);
    if (!Live(pid, s)) continue;
    if (auto r = Describe(pid, s)) out.push_back(std::move(*r));
  }
  return out;
}

std::optional<ProcessRecord> FindProcess(DWORD pid) {
  if (pid == 0) return std::nullopt;
  StatLine s = ReadStat(pid);
  if (!Live(pid, s)) return std::nullopt;
  return Describe(pid, s);
}

void RecordStartedProcess(const ProcessRecord& record, std::uint64_t start_time) {
  std::string dir = RecordsDir();
  ::mkdir(dir.c_str(), 0755);
  std::string path = dir + "/" + std::to_string(record.pid);
  std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "start " << start_time << "\n"
        << "parent " << record.parent << "\n"
        << "session " << record.session << "\n"
        << "image " << ToUtf8(record.image_name) << "\n"
        << "path " << ToUtf8(record.image_path) << "\n"
        << "command " << ToUtf8(record.command_line.value_or(u""));
    if (!out) return;
  }
  // Renamed into place, so a reader never sees half a record.
  std::rename(temp.c_str(), path.c_str());
}

}  // namespace platform

namespace platform {

void RecordExitCode(DWORD pid, DWORD exit_code) {
  const std::string dir = RecordsDir();
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + std::to_string(pid) + ".exit";
  if (std::FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "%u\n", static_cast<unsigned>(exit_code));
    std::fclose(f);
  }
}

std::optional<DWORD> TakeRecordedExitCode(DWORD pid, int host_status) {
  const std::string path = RecordsDir() + "/" + std::to_string(pid) + ".exit";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return std::nullopt;
  unsigned value = 0;
  const bool read = std::fscanf(f, "%u", &value) == 1;
  std::fclose(f);
  std::remove(path.c_str());
  if (!read || static_cast<int>(value & 0xFF) != host_status) return std::nullopt;
  return static_cast<DWORD>(value);
}

}  // namespace platform
