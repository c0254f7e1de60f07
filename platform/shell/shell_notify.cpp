// The shell's change notifications: registrations, notices from the file system and from SHChangeNotify, and their delivery to windows.
#include "platform/shell/shell_notify.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/hex.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/files/change_notification.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/window/window.h"

namespace platform::shell {
namespace {

using Bytes = std::vector<BYTE>;

// Copies the list together with its terminator. A null list gives no bytes at all, which is
// distinct from the empty list, whose bytes are just the two-byte terminator; Notice::Point and
// Hex rely on that difference.
Bytes BytesOf(LPCITEMIDLIST list) {
  if (list == nullptr) return {};
  const auto* p = reinterpret_cast<const BYTE*>(list);
  return Bytes(p, p + ListSize(list));
}

// The inverse of BytesOf, without a copy: the pointer looks into `b` and holds only while `b`
// lives unchanged.
LPCITEMIDLIST ListAt(const Bytes& b) { return b.empty() ? nullptr : reinterpret_cast<LPCITEMIDLIST>(b.data()); }

// `list` with its last `drop` items removed (the empty list when it has no
// more).
Bytes WithoutLast(const Bytes& list, std::size_t drop) {
  // Each item opens with its own 16-bit size, so adding that size leads to the next item, and a
  // size of 0 ends the list.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 2 <= list.size() && GetLe16(&list[at]) != 0; at += GetLe16(&list[at])) {
    starts.push_back(at);
  }
  // With items at offsets 0, 20 and 50, dropping 1 keeps the first 50 bytes and dropping 3 keeps
  // none. `drop` must be at least 1; FromShell ensures it by returning earlier when the item is no
  // deeper than the folder.
  std::size_t keep = starts.size() > drop ? starts[starts.size() - drop] : 0;
  Bytes out(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keep));
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::size_t ItemCount(const Bytes& list) {
  std::size_t n = 0;
  for (std::size_t at = 0; at + 2 <= list.size() && GetLe16(&list[at]) != 0; at += GetLe16(&list[at])) ++n;
  return n;
}

// One notice as a window sees it. The address of `lists` goes out to windows, so a Notice stays
// where it was allocated: the containers hold it by unique_ptr and move only that pointer.
struct Notice {
  ULONG registration = 0;
  LONG event = 0;
  Bytes first, second;
  // Pointers into `first` and `second`, set by Point; null stands for an item the notice does not
  // have.
  LPITEMIDLIST lists[2] = {nullptr, nullptr};

  // Must run again after any change to `first` or `second`, since their storage may move.
  void Point() {
    lists[0] = first.empty() ? nullptr : reinterpret_cast<LPITEMIDLIST>(first.data());
    lists[1] = second.empty() ? nullptr : reinterpret_cast<LPITEMIDLIST>(second.data());
  }
};

class FolderObserver;

// The change service is given the observer's bare pointer, so UnwatchDirectoryEntries has to come
// before a watched folder is destroyed.
struct WatchedFolder {
  Bytes list;
  bool recursive = false;
  std::unique_ptr<FolderObserver> observer;  // the folder's entries on the host, or none
};

struct Registration {
  ULONG id = 0;
  HWND window = nullptr;
  UINT message = 0;
  LONG events = 0;
  // SHCNRF_ bits: which levels the registration listens to, and whether it takes handles or bare
  // pointers.
  int sources = 0;
  std::vector<WatchedFolder> folders;
};

// A notice to hand to a window.
struct Delivery {
  HWND window;
  UINT message;
  WPARAM w;
  LPARAM l;
};

// Locks nest in one order: the change service's own lock, then registrations_mutex_, then
// notices_mutex_. Observers are called under the service's lock and go on to take these mutexes,
// so watching or unwatching while holding one of them could deadlock.
class Notifier {
 public:
  static Notifier& Instance() {
    static Notifier* notifier = new Notifier;  // its observers outlive static destruction
    return *notifier;
  }

  ULONG Register(std::shared_ptr<Registration> r);
  bool Deregister(ULONG id);
  // A notice of the file system for one registration.
  void FromFileSystem(ULONG id, LONG event, Bytes first, Bytes second);
  // A notice of SHChangeNotify, for every registration it concerns.
  void FromShell(LONG event, const Bytes& first, const Bytes& second, bool flush);
  HANDLE Lock(HANDLE change, LPITEMIDLIST** lists, LONG* event);
  bool Unlock(HANDLE lock);
  std::size_t Count() {
    std::lock_guard lock(registrations_mutex_);
    return registrations_.size();
  }
  void ReadJournal();

 private:
  Notifier() = default;
  // With registrations_mutex_ held.
  std::optional<Delivery> NoticeLocked(const Registration& r, LONG event, const Bytes& first, const Bytes& second);
  void WatchJournal();
  void UnwatchJournalIfIdle();

  std::mutex registrations_mutex_;  // the registrations, and posting to them
  std::map<ULONG, std::shared_ptr<Registration>> registrations_;
  // Starts at 1 and skips 0 on wrapping, because 0 is the failure result of Register.
  ULONG next_id_ = 1;

  std::mutex notices_mutex_;  // the notices handed out
  // Notices of SHCNRF_NewDelivery registrations by handle, each held until Unlock or until its
  // registration is removed.
  std::map<std::uintptr_t, std::unique_ptr<Notice>> posted_;
  std::uintptr_t next_handle_ = 0x5C000;
  // Notices whose address was handed out directly. Nothing tells when a window is done with one,
  // so the oldest goes once there are more than 4096.
  std::deque<std::unique_ptr<Notice>> kept_;

  std::mutex journal_mutex_;  // the journal of other processes' notices
  std::string journal_root_;  // the system root whose journal is watched, or empty
  // The byte just after the last complete line taken from the journal.
  std::uint64_t journal_offset_ = 0;
  std::unique_ptr<DirectoryObserver> journal_observer_;
};

// Turns the host's records of one folder into the shell's notices.
class FolderObserver : public DirectoryObserver {
 public:
  FolderObserver(ULONG registration, Bytes folder) : registration_(registration), folder_(std::move(folder)) {}

  // A rename comes as two records, the old name and then the new, tied by a cookie. The old name
  // is held in `old_` until its partner arrives; any other record that leads to a notice flushes
  // it first, so the window sees the events in order.
  void OnEntryChanged(DWORD action, std::u16string_view name, bool directory, std::uint32_t cookie) override {
    const std::u16string entry(name);
    switch (action) {
      case FILE_ACTION_ADDED:
        Flush();
        Send(directory ? SHCNE_MKDIR : SHCNE_CREATE, entry, directory);
        break;
      case FILE_ACTION_REMOVED:
        Flush();
        Send(directory ? SHCNE_RMDIR : SHCNE_DELETE, entry, directory);
        break;
      case FILE_ACTION_RENAMED_OLD_NAME:
        Flush();
        // Nothing is sent yet: whether this is a rename or a move out of the folder depends on
        // what follows.
        old_ = OldName{entry, directory, cookie};
        break;
      case FILE_ACTION_RENAMED_NEW_NAME:
        if (old_ && old_->cookie == cookie) {
          Bytes from = Child(old_->name, old_->directory);
          old_.reset();
          Notifier::Instance().FromFileSystem(registration_, directory ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM,
                                              std::move(from), Child(entry, directory));
        } else {
          // A new name without its old one was moved in from elsewhere, so it is reported as a
          // creation.
          Flush();
          Send(directory ? SHCNE_MKDIR : SHCNE_CREATE, entry, directory);
        }
        break;
      default:
        // A write shows as many records; one notice for a run of them.
        if (directory || entry == last_update_) break;
        Flush();
        // Only the latest name is remembered: records for a, a, b, a give three notices, for a, b
        // and a.
        last_update_ = entry;
        Send(SHCNE_UPDATEITEM, entry, false);
        break;
    }
    // Any other kind of record ends the run, so a file written, deleted, created and written again
    // gets an update each time.
    if (action != FILE_ACTION_MODIFIED) last_update_.clear();
  }
  // Both halves of a rename have to come in one batch: an old name still waiting here is reported
  // as a deletion. Clearing the last update lets the next batch report the same file again.
  void OnBatchEnd() override {
    Flush();
    last_update_.clear();
  }

 private:
  struct OldName {
    std::u16string name;
    bool directory;
    std::uint32_t cookie;
  };
  // Builds the absolute list of an entry in this folder. ChildList's result belongs to the shell's
  // allocator, so it is copied into bytes and freed here.
  Bytes Child(const std::u16string& name, bool directory) {
    LPITEMIDLIST list = ChildList(ListAt(folder_), name, directory);
    Bytes b = BytesOf(list);
    IMalloc* malloc = nullptr;
    SHGetMalloc(&malloc);
    if (malloc != nullptr) malloc->Free(list);
    return b;
  }
  void Send(LONG event, const std::u16string& name, bool directory) {
    Notifier::Instance().FromFileSystem(registration_, event, Child(name, directory), {});
  }
  // An old name whose new one did not follow: moved out of the folder.
  void Flush() {
    if (!old_) return;
    OldName gone = *old_;
    // Cleared before sending, so that one old name yields one deletion.
    old_.reset();
    Send(gone.directory ? SHCNE_RMDIR : SHCNE_DELETE, gone.name, gone.directory);
  }

  const ULONG registration_;
  const Bytes folder_;
  std::optional<OldName> old_;
  std::u16string last_update_;
};

// Watches the journal's directory and picks out the journal by name. Its removal is ignored, as
// there is nothing left to read.
class JournalObserver : public DirectoryObserver {
 public:
  void OnEntryChanged(DWORD action, std::u16string_view name, bool, std::uint32_t) override {
    if (name == u"notices" && action != FILE_ACTION_REMOVED) Notifier::Instance().ReadJournal();
  }
};

std::string JournalDir(const std::string& root) { return root + "/shell"; }
std::string JournalPath(const std::string& root) { return JournalDir(root) + "/notices"; }

// No bytes become "-", so the field is never blank and a journal line always splits into four. The
// empty list is different: its two zero bytes become "0000".
std::string Hex(const Bytes& b) {
  std::string out;
  for (BYTE c : b) {
    out.push_back(HexDigit(c >> 4));
    out.push_back(HexDigit(c & 15));
  }
  return out.empty() ? "-" : out;
}

// Reverses Hex and takes digits of either case. It fails on an odd length, a character that is no
// hex digit, or a size that disagrees with the list's own; ReadJournal then skips the whole line.
bool Unhex(const std::string& text, Bytes* out) {
  out->clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  // A list must end with its terminator where its items say.
  return out->size() >= 2 && ListSize(ListAt(*out)) == out->size();
}

// Appends one notice for the other processes: "pid event first second".
void AppendJournal(LONG event, const Bytes& first, const Bytes& second) {
  const std::string root = SystemRoot();
  std::error_code ignored;
  std::filesystem::create_directories(JournalDir(root), ignored);
  // O_APPEND puts each write at the current end of the file, whichever process wrote last. If the
  // open fails, the notice still reaches this process's own windows through FromShell.
  int fd = ::open(JournalPath(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The event is written unsigned, so one with the top bit set, 0x80000000, goes out as 2147483648
  // and not with a minus sign; ReadJournal casts it back to LONG.
  std::string line = std::to_string(GetCurrentProcessId()) + " " + std::to_string(static_cast<std::uint32_t>(event)) +
                     " " + Hex(first) + " " + Hex(second) + "\n";
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // One write of the whole line, so that readers never see half of it.
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

ULONG Notifier::Register(std::shared_ptr<Registration> r) {
  // Read now, because `r` is moved into the map before the value is used.
  bool shell_level = (r->sources & SHCNRF_ShellLevel) != 0;
  {
    std::lock_guard lock(registrations_mutex_);
    r->id = next_id_++;
    if (next_id_ == 0) next_id_ = 1;
  }
  // The host watches are made before the registration is seen, and without
  // its lock: the change service calls the observers under its own lock.
  for (WatchedFolder& f : r->folders) {
    if (!(r->sources & SHCNRF_InterruptLevel)) continue;
    std::u16string path = FileSystemPathOf(ListAt(f.list));
    if (path.empty()) continue;
    MappedPath m = MapPath(path);
    // A folder with no host directory gets no watch, and the registration still succeeds; it can
    // then receive only shell-level notices for that folder.
    if (m.error != 0 || !m.exists) continue;
    f.observer = std::make_unique<FolderObserver>(r->id, f.list);
    if (WatchDirectoryEntries(m.host, f.observer.get()) != 0) {
      // One failed watch fails the whole registration. The watches already made are taken back
      // first, since their observers die with `r`.
      for (WatchedFolder& g : r->folders) {
        if (g.observer) UnwatchDirectoryEntries(g.observer.get());
      }
      return 0;
    }
  }
  ULONG id = r->id;
  {
    std::lock_guard lock(registrations_mutex_);
    // From here on notices can find the registration. Records that the new watches delivered
    // earlier met an unknown id in FromFileSystem and were dropped.
    registrations_[id] = std::move(r);
  }
  if (shell_level) WatchJournal();
  return id;
}

// The registration leaves the map first, so no new notice can be made for it. Only then are its
// watches ended, outside the lock, and its unclaimed handles dropped. `gone` keeps the observers
// alive until they are unwatched.
bool Notifier::Deregister(ULONG id) {
  std::shared_ptr<Registration> gone;
  {
    std::lock_guard lock(registrations_mutex_);
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return false;
    gone = std::move(it->second);
    registrations_.erase(it);
  }
  for (WatchedFolder& f : gone->folders) {
    if (f.observer) UnwatchDirectoryEntries(f.observer.get());
  }
  {
    std::lock_guard lock(notices_mutex_);
    for (auto it = posted_.begin(); it != posted_.end();) {
      it = it->second->registration == id ? posted_.erase(it) : std::next(it);
    }
  }
  UnwatchJournalIfIdle();
  return true;
}

std::optional<Delivery> Notifier::NoticeLocked(const Registration& r, LONG event, const Bytes& first,
                                               const Bytes& second) {
  // A registration for SHCNE_CREATE | SHCNE_DELETE (6) gets SHCNE_CREATE (2) but not SHCNE_MKDIR
  // (8), as 8 & 6 is 0. SHCNE_ALLEVENTS masks off the top bit, so SHCNE_INTERRUPT alone matches
  // nothing.
  if ((event & r.events & SHCNE_ALLEVENTS) == 0) return std::nullopt;
  auto notice = std::make_unique<Notice>();
  notice->registration = r.id;
  notice->event = event;
  notice->first = first;
  notice->second = second;
  notice->Point();
  Delivery d{r.window, r.message, 0, 0};
  std::lock_guard lock(notices_mutex_);
  // With new delivery the window gets a handle and this process's id, which it passes to
  // SHChangeNotification_Lock. Otherwise it gets the address of the list pair and the event.
  if (r.sources & SHCNRF_NewDelivery) {
    std::uintptr_t handle = next_handle_++;
    posted_[handle] = std::move(notice);
    d.w = static_cast<WPARAM>(handle);
    d.l = static_cast<LPARAM>(GetCurrentProcessId());
  } else {
    d.w = reinterpret_cast<WPARAM>(notice->lists);
    d.l = static_cast<LPARAM>(event);
    kept_.push_back(std::move(notice));
    if (kept_.size() > 4096) kept_.pop_front();
  }
  return d;
}

// Posts while registrations_mutex_ is held, so Deregister, which needs the same mutex, cannot
// return between the lookup and the post.
void Notifier::FromFileSystem(ULONG id, LONG event, Bytes first, Bytes second) {
  std::lock_guard lock(registrations_mutex_);
  auto it = registrations_.find(id);
  if (it == registrations_.end()) return;
  if (auto d = NoticeLocked(*it->second, event, first, second)) PostMessageW(d->window, d->message, d->w, d->l);
}

void Notifier::FromShell(LONG event, const Bytes& first, const Bytes& second, bool flush) {
  // Whether a watched folder is the item, its parent or (recursive) above it.
  auto concerns = [](const WatchedFolder& f, const Bytes& item) {
    if (item.empty()) return false;
    LPCITEMIDLIST folder = ListAt(f.list);
    if (ILIsEqual(folder, ListAt(item))) return true;
    // For a folder two items deep, an item of three is a direct child and passes this test. An
    // item of four passes only when recursive; its last two items are then dropped and the rest is
    // compared with the folder.
    const std::size_t depth = ItemCount(item), mine = ItemCount(f.list);
    if (depth <= mine) return false;
    if (!f.recursive && depth != mine + 1) return false;
    Bytes above = WithoutLast(item, depth - mine);
    return ILIsEqual(folder, ListAt(above)) != FALSE;
  };
  std::vector<Delivery> sends;
  {
    std::lock_guard lock(registrations_mutex_);
    for (auto& [id, r] : registrations_) {
      if (!(r->sources & SHCNRF_ShellLevel)) continue;
      bool wanted = false;
      // Several matching folders, or a match on both items, still give the registration a single
      // notice.
      for (const WatchedFolder& f : r->folders) wanted = wanted || concerns(f, first) || concerns(f, second);
      if (!wanted) continue;
      if (auto d = NoticeLocked(*r, event, first, second)) {
        if (flush) {
          sends.push_back(*d);
        } else {
          PostMessageW(d->window, d->message, d->w, d->l);
        }
      }
    }
  }
  // Sent after the mutex is released: SendMessageW waits for the window procedure, which may
  // itself register or deregister and would block on a mutex this thread still held.
  for (const Delivery& d : sends) SendMessageW(d.window, d.message, d.w, d.l);
}

// The lock returned is the handle itself, and locking does not count: locking twice gives the same
// lists, and the first unlock ends both. The lists point into the stored notice, so deregistering
// frees them too.
HANDLE Notifier::Lock(HANDLE change, LPITEMIDLIST** lists, LONG* event) {
  std::lock_guard lock(notices_mutex_);
  auto it = posted_.find(reinterpret_cast<std::uintptr_t>(change));
  if (it == posted_.end()) return nullptr;
  if (lists != nullptr) *lists = it->second->lists;
  if (event != nullptr) *event = it->second->event;
  return change;
}

bool Notifier::Unlock(HANDLE lock_handle) {
  std::lock_guard lock(notices_mutex_);
  return posted_.erase(reinterpret_cast<std::uintptr_t>(lock_handle)) != 0;
}

// Starts watching the journal, or does nothing if the current system root's journal is already
// watched. If the root has changed, the old watch is ended first.
void Notifier::WatchJournal() {
  const std::string root = SystemRoot();
  std::unique_ptr<DirectoryObserver> old;
  {
    std::lock_guard lock(journal_mutex_);
    if (journal_root_ == root && journal_observer_) return;
    old = std::move(journal_observer_);
    journal_root_.clear();
  }
  // Done without journal_mutex_, because the observer's callback takes that mutex in ReadJournal.
  if (old) UnwatchDirectoryEntries(old.get());
  std::error_code ignored;
  std::filesystem::create_directories(JournalDir(root), ignored);
  auto observer = std::make_unique<JournalObserver>();
  struct stat st;
  // Reading starts at the journal's present end, so a new registration does not receive notices
  // from before it.
  std::uint64_t offset = ::stat(JournalPath(root).c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  {
    std::lock_guard lock(journal_mutex_);
    // Root and offset are set before the watch starts, since its first callback may come at once
    // and ReadJournal gives up on an empty root.
    journal_root_ = root;
    journal_offset_ = offset;
  }
  if (WatchDirectoryEntries(JournalDir(root), observer.get()) != 0) {
    std::lock_guard lock(journal_mutex_);
    journal_root_.clear();
    return;
  }
  std::lock_guard lock(journal_mutex_);
  journal_observer_ = std::move(observer);
}

// Ends the journal watch once no shell-level registration is left. The two mutexes are taken one
// after the other, never nested.
void Notifier::UnwatchJournalIfIdle() {
  {
    std::lock_guard lock(registrations_mutex_);
    for (auto& [id, r] : registrations_) {
      if (r->sources & SHCNRF_ShellLevel) return;
    }
  }
  std::unique_ptr<DirectoryObserver> old;
  {
    std::lock_guard lock(journal_mutex_);
    // The observer is moved out under the lock and unwatched after it. With the root cleared, a
    // callback still on its way returns early from ReadJournal.
    old = std::move(journal_observer_);
    journal_root_.clear();
  }
  if (old) UnwatchDirectoryEntries(old.get());
}

// Takes the new complete lines and passes on those of other processes. Reading and advancing the
// offset happen under one lock, so two callers cannot take the same line; delivery follows outside
// it.
void Notifier::ReadJournal() {
  std::string text;
  {
    std::lock_guard lock(journal_mutex_);
    if (journal_root_.empty()) return;
    int fd = ::open(JournalPath(journal_root_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(journal_offset_ + text.size()));
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // An unfinished last line is left for the next call. From offset 100, 50 bytes whose last
    // newline is at index 39 give 40 bytes of text and a new offset of 140.
    std::size_t complete = text.rfind('\n');
    text.resize(complete == std::string::npos ? 0 : complete + 1);
    journal_offset_ += text.size();
  }
  const std::string own = std::to_string(GetCurrentProcessId());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      std::size_t space = line.find(' ', from);
      fields.push_back(line.substr(from, space == std::string::npos ? std::string::npos : space - from));
      if (space == std::string::npos) break;
      from = space + 1;
    }
    // This process's own lines are skipped because SHChangeNotify has already delivered them
    // directly. Malformed lines are dropped for good, as the offset is already past them.
    if (fields.size() != 4 || fields[0] == own) continue;
    Bytes first, second;
    if (!Unhex(fields[2], &first) || !Unhex(fields[3], &second)) continue;
    LONG event = static_cast<LONG>(std::strtoul(fields[1].c_str(), nullptr, 10));
    // Always posted: SHCNF_FLUSH is not recorded in the journal.
    FromShell(event, first, second, false);
  }
}

// The list of an item of SHChangeNotify; a path that no longer names an
// entry is its parent's list with the last name appended.
Bytes ItemList(UINT type, LPCVOID item, bool directory) {
  if (item == nullptr) return {};
  if (type == SHCNF_IDLIST) return BytesOf(static_cast<LPCITEMIDLIST>(item));
  std::u16string path;
  if (type == SHCNF_PATHW) {
    const auto* text = static_cast<const char16_t*>(item);
    path.assign(text, WideLength(text));
  } else if (type == SHCNF_PATHA) {
    const auto* text = static_cast<const char*>(item);
    int n = static_cast<int>(std::strlen(text));
    path.assign(static_cast<std::size_t>(n), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, n, path.data(), n);
  } else {
    return {};
  }
  while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  IMalloc* malloc = nullptr;
  SHGetMalloc(&malloc);
  HRESULT hr;
  // A path that still exists gets its list from the namespace, and `directory` is not consulted.
  if (LPITEMIDLIST list = ListOfParsingName(path, &hr)) {
    Bytes b = BytesOf(list);
    malloc->Free(list);
    return b;
  }
  std::size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string::npos || cut + 1 >= path.size()) return {};
  // A drive's root keeps its backslash: "C:\gone.txt" cuts at 2 and gives the parent "C:\", while
  // "C:\dir\gone.txt" cuts at 6 and gives "C:\dir".
  std::u16string parent = path.substr(0, cut == 2 && path[1] == u':' ? 3 : cut);
  LPITEMIDLIST above = ListOfParsingName(parent, &hr);
  // With the parent gone as well no list can be built, and the item counts as absent.
  if (above == nullptr) return {};
  LPITEMIDLIST list = ChildList(above, path.substr(cut + 1), directory);
  malloc->Free(above);
  Bytes b = BytesOf(list);
  malloc->Free(list);
  return b;
}

}  // namespace

std::size_t NotifyRegistrationsForTesting() { return Notifier::Instance().Count(); }

}  // namespace platform::shell

using namespace platform::shell;

ULONG WINAPI SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int count,
                                    const SHChangeNotifyEntry* entries) {
  if (auto fault = platform::CheckFault("SHChangeNotifyRegister")) {
    platform::SetLastErrorInternal(*fault);
    return 0;
  }
  if (window == nullptr || count <= 0 || entries == nullptr) return 0;
  auto r = std::make_shared<Registration>();
  r->window = window;
  r->message = message;
  r->events = events;
  r->sources = sources;
  for (int i = 0; i < count; ++i) {
    std::u16string name;
    // Every entry is checked before anything is registered, so a bad one returns with nothing to
    // undo. The name itself is not used.
    if (entries[i].pidl == nullptr || !ParsingNameOf(entries[i].pidl, &name)) return 0;
    WatchedFolder f;
    // The list is copied, so the caller's own need not outlive the call.
    f.list = BytesOf(entries[i].pidl);
    f.recursive = entries[i].fRecursive != FALSE;
    r->folders.push_back(std::move(f));
  }
  return Notifier::Instance().Register(std::move(r));
}

BOOL WINAPI SHChangeNotifyDeregister(ULONG id) { return Notifier::Instance().Deregister(id) ? TRUE : FALSE; }

void WINAPI SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2) {
  // The low byte is the item type and the flush flag lies above it: 0x1005 is SHCNF_PATHW with
  // SHCNF_FLUSH.
  const UINT type = flags & SHCNF_TYPE;
  // A deleted path can no longer be asked what it was, so the event decides whether its list is
  // built as a folder's or a file's.
  const bool directory = (event & (SHCNE_MKDIR | SHCNE_RMDIR | SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR)) != 0;
  Bytes first = ItemList(type, item1, directory);
  Bytes second = ItemList(type, item2, directory);
  if (first.empty() && second.empty()) return;
  // Written before the local delivery, which with SHCNF_FLUSH waits for this process's windows;
  // other processes need not wait for them.
  AppendJournal(event, first, second);
  Notifier::Instance().FromShell(event, first, second, (flags & SHCNF_FLUSH) != 0);
}

HANDLE WINAPI SHChangeNotification_Lock(HANDLE change, DWORD process_id, LPITEMIDLIST** lists, LONG* event) {
  // Handles are keys into this process's own table, so one posted by another process means nothing
  // here.
  if (process_id != GetCurrentProcessId()) return nullptr;
  return Notifier::Instance().Lock(change, lists, event);
}

BOOL WINAPI SHChangeNotification_Unlock(HANDLE lock) { return Notifier::Instance().Unlock(lock) ? TRUE : FALSE; }
