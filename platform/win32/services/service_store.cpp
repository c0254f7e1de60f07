// The services file: its text form, its lock and the passing of pending time.
#include "platform/win32/services/service_store.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/processes/process_table.h"

namespace platform {

// Keeps the service records in a text file that is read, brought up to date and, when something
// changed, rewritten within one call of ServiceStore::Update. Update takes a mutex and a lock
// file, parses the text into records, lets Advance settle what time or an ended process has
// decided, and then runs the caller's function on the result. Nothing is cached between calls, so
// pending states move on only when someone makes an update. Format and Parse have to agree on the
// keys, since each rewrite is built from the parsed records alone.
DWORD ServiceRecord::checkpoint(std::uint64_t now) const {
  if (!pending()) return 0;
  // Without a step the checkpoint stays at 1 for the whole pending time. The test also keeps the
  // division below from dividing by zero.
  if (checkpoint_step == 0) return 1;
  // Pending since 1000 with a step of 1000, a query at 3500 gives 1 + 2500 / 1000 = 3.
  return 1 + static_cast<DWORD>((now - pending_since) / checkpoint_step);
}

namespace {

// A file of its own beside services.txt, so the lock does not hang on the file that gets replaced.
std::string LockPath() { return SystemRoot() + "/services.lock"; }

std::mutex& ServiceStoreMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Only the start and stop times are written this way. ParseNumber reads the word back to the same
// value.
std::string Number(DWORD value) { return value == kServiceNever ? "never" : std::to_string(value); }

bool ParseNumber(const std::string& text, DWORD* out) {
  if (text == "never") {
    *out = kServiceNever;
    return true;
  }
  char* end = nullptr;
  // Base 0 also takes hexadecimal and octal, so "0x10" is 16 and "010" is 8.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // The empty text needs its own test: strtoull stops at its terminator, which would look like a
  // complete number. Values above 32 bits are refused and not cut down.
  if (text.empty() || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(v);
  return true;
}

std::string JoinNames(const std::vector<std::u16string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += ToUtf8(names[i]);
  }
  return out;
}

// Service names hold no slash, so a slash separates them; arguments are
// kept one per "StartArgument" line instead.
std::vector<std::u16string> SplitNames(const std::string& text) {
  std::vector<std::u16string> out;
  std::size_t pos = 0;
  // The bound keeps substr valid after a trailing slash, where pos equals the size.
  while (pos <= text.size() && !text.empty()) {
    std::size_t slash = text.find('/', pos);
    std::string part = text.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    // Empty parts are dropped, so "A//B/" gives A and B.
    if (!part.empty()) out.push_back(ToUtf16(part));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out;
}

// Writes the whole file from the records. Comments and unknown keys that Parse skipped are
// therefore gone after the next rewrite.
std::string Format(const std::vector<ServiceRecord>& services) {
  std::ostringstream out;
  out << "# Services of the simulated machine.\n";
  for (const auto& s : services) {
    out << "\n[" << ToUtf8(s.name) << "]\n"
        << "DisplayName=" << ToUtf8(s.display_name) << "\n"
        << "BinaryPath=" << ToUtf8(s.binary_path) << "\n"
        << "LoadOrderGroup=" << ToUtf8(s.load_order_group) << "\n"
        << "Account=" << ToUtf8(s.account) << "\n"
        << "Type=" << s.type << "\n"
        << "StartType=" << s.start_type << "\n"
        << "ErrorControl=" << s.error_control << "\n"
        << "Dependencies=" << JoinNames(s.dependencies) << "\n"
        << "State=" << s.state << "\n"
        << "ExitCode=" << s.exit_code << "\n"
        << "SpecificExitCode=" << s.specific_exit_code << "\n"
        << "PendingSince=" << s.pending_since << "\n"
        << "StartTime=" << Number(s.start_time) << "\n"
        << "StopTime=" << Number(s.stop_time) << "\n"
        << "WaitHint=" << s.wait_hint << "\n"
        << "CheckpointStep=" << s.checkpoint_step << "\n"
        << "StartRefusal=" << s.start_refusal << "\n"
        << "StopRefusal=" << s.stop_refusal << "\n"
        << "StartFailure=" << s.start_failure << "\n"
        << "ProcessId=" << s.process_id << "\n"
        << "ProcessStart=" << s.process_start << "\n";
    // One line per argument keeps slashes in arguments intact, and Parse appends them in file
    // order.
    for (const auto& arg : s.start_arguments) out << "StartArgument=" << ToUtf8(arg) << "\n";
  }
  return out.str();
}

bool Parse(const std::string& text, std::vector<ServiceRecord>* out) {
  std::istringstream in(text);
  ServiceRecord* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    // Accepts files with Windows line ends, whose carriage return would otherwise become part of
    // the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // A section needs at least one character between the brackets, so "[]" makes the whole file
      // invalid.
      if (line.size() < 3 || line.back() != ']') return false;
      out->emplace_back();
      // Set again for each section, because growing the vector may move the records and leave an
      // older pointer dangling.
      current = &out->back();
      current->name = ToUtf16(line.substr(1, line.size() - 2));
      continue;
    }
    std::size_t eq = line.find('=');
    // A setting before the first section, or a line without an equals sign, fails the parse, and
    // Update then answers ERROR_BADDB.
    if (current == nullptr || eq == std::string::npos) return false;
    std::string key = line.substr(0, eq);
    // Splits at the first equals sign only, so a path or argument may contain more of them. Spaces
    // are kept.
    std::string value = line.substr(eq + 1);
    ServiceRecord& s = *current;
    DWORD n = 0;
    auto number = [&](DWORD* field) {
      if (!ParseNumber(value, &n)) return false;
      *field = n;
      return true;
    };
    bool ok = true;
    // A key that matches no branch is skipped without an error, and a key that is absent leaves
    // the field at its default.
    if (key == "DisplayName") s.display_name = ToUtf16(value);
    else if (key == "BinaryPath") s.binary_path = ToUtf16(value);
    else if (key == "LoadOrderGroup") s.load_order_group = ToUtf16(value);
    else if (key == "Account") s.account = ToUtf16(value);
    else if (key == "Type") ok = number(&s.type);
    else if (key == "StartType") ok = number(&s.start_type);
    else if (key == "ErrorControl") ok = number(&s.error_control);
    else if (key == "Dependencies") s.dependencies = SplitNames(value);
    else if (key == "State") ok = number(&s.state);
    else if (key == "ExitCode") ok = number(&s.exit_code);
    else if (key == "SpecificExitCode") ok = number(&s.specific_exit_code);
    else if (key == "PendingSince") s.pending_since = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "StartTime") ok = number(&s.start_time);
    else if (key == "StopTime") ok = number(&s.stop_time);
    else if (key == "WaitHint") ok = number(&s.wait_hint);
    else if (key == "CheckpointStep") ok = number(&s.checkpoint_step);
    else if (key == "StartRefusal") ok = number(&s.start_refusal);
    else if (key == "StopRefusal") ok = number(&s.stop_refusal);
    else if (key == "StartFailure") ok = number(&s.start_failure);
    else if (key == "StartArgument") s.start_arguments.push_back(ToUtf16(value));
    else if (key == "ProcessId") ok = number(&s.process_id);
    else if (key == "ProcessStart") s.process_start = std::strtoull(value.c_str(), nullptr, 10);
    if (!ok) return false;
  }
  return true;
}

// Ends the pending states whose time has passed; true when one did.
bool Advance(std::vector<ServiceRecord>& services, std::uint64_t now) {
  // States appear here as numbers: 1 stopped, 2 start pending, 3 stop pending and 4 running, as in
  // service.h.
  bool moved = false;
  for (auto& s : services) {
    if (s.process_id != 0) {
      HostProcessStatus host = QueryHostProcess(s.process_id);
      // A live process with another start time is a different one that was given the same id, so
      // the service's own process has ended.
      if (!host.alive || host.start_time != s.process_start) {
        // Asked to stop, it has; otherwise it ended on its own.
        s.exit_code = s.state == 3 ? 0 : ERROR_PROCESS_ABORTED;
        s.state = 1;
        // Clearing the id lets later updates treat the record as one without a process, and a new
        // start can fill it again.
        s.process_id = 0;
        s.process_start = 0;
        moved = true;
        continue;
      }
      // Its stop ends when its process does, whatever time has passed.
      if (s.state == 3) continue;
    }
    if (!s.pending()) continue;
    // A service with a live process also comes here while starting: its start_time, and not the
    // process, decides when it counts as running.
    DWORD duration = s.state == 2 ? s.start_time : s.stop_time;
    // "Never" is tested first and keeps the state pending for good. Otherwise a start begun at
    // 5000 with a start_time of 2000 is settled by the first update at 7000 or later.
    if (duration == kServiceNever || now - s.pending_since < duration) continue;
    if (s.state == 3) {
      s.state = 1;
    } else if (s.start_failure != 0) {
      s.state = 1;
      // The planned failure shows only now, after the pending time, as a stopped service with this
      // exit code.
      s.exit_code = s.start_failure;
    } else {
      s.state = 4;
      s.exit_code = 0;
    }
    moved = true;
  }
  return moved;
}

}  // namespace

std::string ServiceStore::FilePath() { return SystemRoot() + "/services.txt"; }

DWORD ServiceStore::Update(
    const std::function<DWORD(std::vector<ServiceRecord>&, std::uint64_t, bool*)>& update) {
  // Orders the threads of this process, and the file lock below orders processes. The mutex is not
  // recursive, so `update` must not call Update again.
  std::lock_guard lock(ServiceStoreMutex());
  CrossProcessLock file_lock(LockPath());
  if (file_lock.error() != 0) return file_lock.error();
  std::vector<ServiceRecord> services;
  std::string path = FilePath();
  DWORD read_error;
  std::optional<std::string> text = ReadWholeFile(path, &read_error);
  if (read_error != 0) return read_error;
  // No text and no read error means an empty list of services, not a failure.
  if (text && !Parse(*text, &services)) return ERROR_BADDB;
  std::uint64_t now = MonotonicMs();
  // Runs before the caller's function, so that function judges states as they are now and not as
  // last written.
  bool moved = Advance(services, now);
  bool changed = false;
  DWORD result = update(services, now, &changed);
  // States that moved on are saved even when the caller's function fails or changes nothing. A
  // failed write replaces the function's own result.
  if ((result == 0 && changed) || moved) {
    if (DWORD error = ReplaceWholeFile(path, Format(services))) return error;
  }
  return result;
}

// Gives the index of the first match, or -1. The index holds only for this vector, within the same
// update.
int FindService(const std::vector<ServiceRecord>& services, std::u16string_view name) {
  for (std::size_t i = 0; i < services.size(); ++i) {
    if (EqualsNoCase(services[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

void SetServiceForTesting(const ServiceRecord& service) {
  ServiceStore::Update([&](std::vector<ServiceRecord>& services, std::uint64_t now, bool* changed) {
    ServiceRecord copy = service;
    // A pending record without a start of its own counts from now, so its full duration still lies
    // ahead.
    if (copy.pending() && copy.pending_since == 0) copy.pending_since = now;
    int i = FindService(services, service.name);
    if (i < 0) {
      services.push_back(std::move(copy));
    } else {
      services[static_cast<std::size_t>(i)] = std::move(copy);
    }
    *changed = true;
    return DWORD{0};
  });
}

std::optional<ServiceRecord> ServiceForTesting(std::u16string_view name) {
  std::optional<ServiceRecord> out;
  ServiceStore::Update([&](std::vector<ServiceRecord>& services, std::uint64_t, bool*) {
    int i = FindService(services, name);
    // Copied out, because the records go away when the update ends. An unknown name leaves the
    // result empty.
    if (i >= 0) out = services[static_cast<std::size_t>(i)];
    return DWORD{0};
  });
  return out;
}

}  // namespace platform
