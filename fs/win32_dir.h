// Directories over Win32: `windows_dir` (identified by its root path),
// `win32_dir` (opening files and directories, unbuffered files, change
// watching, the list of drives) and iterators over find data, drives, the
// computer and network shares.
//
// A directory object is just a path; no handle stays open between calls.
// The root path is absolute with a trailing separator ("C:\dir\",
// "\\server\share\", "\\?\..."), and an empty root means the computer. The
// path-based file-system calls themselves are implemented by the concrete
// subclass (winnt_dir, for long paths):
//
//   std::unique_ptr<rio_file> file(dir->open_file(u"data.bin", false));
//   if (!file) report(dir->TakeError());   // the directory holds the outcome
#pragma once

#include <cstdint>
#include <string>

#include "fs/i_dir.h"
#include "fs/win32_file.h"
#include "platform/win32/modules/win32.h"

class change_listener;

// The window that owns network log-on prompts raised by this thread, kept
// bit-inverted in a thread slot. An empty slot gives 0, the default, and 0
// means no prompt at all.
HWND ui_owner_window();

// True for a name that can stand as one entry of a directory: no control
// character and none of " * / : < > ? \ |, and something besides blanks and
// dots. In drive form only a letter and a colon ("C:") pass.
bool is_plain_name(const char16_t* name, bool drive_form);

// SPWD: connects the directory's network resource (or that of `path` below
// it). The password goes to the connection only, never into an error.
struct spwd_request {
  std::uint32_t code = 0;
  const char16_t* user = nullptr;
  const char16_t* password = nullptr;
  const char16_t* path = nullptr;
};

// GSYP: the directory's path text (owned by the directory).
struct gsyp_request {
  std::uint32_t code = 0;
  std::uint32_t unused_a = 0;
  std::uint32_t unused_b = 0;
  const char16_t* path = nullptr;
};

// NCDR: the directory's unbuffered-file interface.
struct ncdr_request {
  std::uint32_t code = 0;
  nocache_dir* dir = nullptr;
};

class windows_dir : public rio_dir {
 public:
  class root_iterator;

  explicit windows_dir(std::u16string root) : root_(std::move(root)) {}

  const char16_t* path() override { return root_.c_str(); }
  bool is_windows_dir() override { return true; }
  const std::u16string& root() const { return root_; }

 protected:
  std::u16string root_;
};

// The computer's own entry: no name, kind 138, not advanced by next.
class windows_dir::root_iterator : public i_dir::iterator {
 public:
  void next() override {}
  file_identifier* identifier() override { return nullptr; }
  const char16_t* name() override { return u""; }
  std::uint64_t size() override { return 0; }
  std::uint32_t kind() override { return entry_kind::kComputer; }
};

class win32_dir : public windows_dir, public nocache_dir {
 public:
  class iterator;
  class letter_iterator;
  class share_iterator;

  explicit win32_dir(std::u16string root) : windows_dir(std::move(root)) {}
  // Ends the directory's watch registration.
  ~win32_dir() override;

  // Slots 34 to 39.
  // A directory below this one (or an absolute path), or null.
  virtual win32_dir* open_subdir(const char16_t* path) = 0;
  // A handle for the named entry, or null with the error stored.
  virtual HANDLE create_file_handle(const char16_t* name, const security_provider* security, DWORD access,
                                    DWORD share_mode, DWORD disposition, DWORD flags) = 0;
  // Opens a change-notification handle on this directory; null on failure,
  // with the error in the slot.
  virtual HANDLE change_notification() = 0;
  virtual void connect_network(const char16_t* user, const char16_t* password, HWND owner) = 0;
  // Case-insensitive comparison of `count` characters of `a` and `b`.
  virtual bool compare_chars(const char16_t* a, const char16_t* b, std::size_t count) = 0;
  // The drive list, standing before the first drive.
  virtual letter_iterator* drives();

  // The openers of the read and write sides.
  rio_file* open_file_by_id(const file_identifier* id, bool share) override;
  rio_file* open_file_at(i_dir::iterator* it, bool share) override;
  rio_file* open_file(const char16_t* name, bool share) override;
  ro_file* open_file_for_write(const char16_t* name, bool share) override;
  ro_file* open_file_for_write_by_id(const file_identifier* id, bool share) override;
  ro_file* open_file_for_write_at(i_dir::iterator* it, bool share) override;
  rio_file* open_file_rw_by_id(const file_identifier* id, bool share) override;
  rio_file* open_file_rw_at(i_dir::iterator* it, bool share) override;
  rio_file* open_file_rw(const char16_t* name, bool share) override;
  rio_file* create_file_rw(const char16_t* name, bool share, const security_provider* security) override;

  rio_dir* open_dir(const char16_t* name) override;
  i_dir* open_dir_by_id(const file_identifier* id) override;
  i_dir* open_dir_at(i_dir::iterator* it) override;
  int compare_dir(i_dir* other) override;
  i_dir* open_special(std::uint32_t kind) override;
  void watch(change_listener* listener) override;
  void rearm_watch() override;
  void control(void* request) override;

  // nocache_dir: the name must be plain (in drive form in the computer) and
  // the sector size known.
  win32_nocache_file* open_nocache_file(const char16_t* name, std::uint32_t disposition, bool share) override;

  // The registration id of the directory's watch (0: not watched); the
  // watcher hands its id to the directory objects it gives listeners.
  std::uint32_t watch_id() const { return watch_id_; }
  void set_watch_id(std::uint32_t id) { watch_id_ = id; }

 protected:
  // The one routine behind the openers.
  win32_file* open_handle_file(const char16_t* name, const security_provider* security, DWORD access, bool share,
                               DWORD disposition);

  // Set by the family's sector_size (0 until asked).
  std::uint32_t sector_size_ = 0;

 private:
  rio_file* open_rw(const char16_t* name, DWORD access, bool share);
  std::uint32_t watch_id_ = 0;
};

// Find data of the current entry; `next`, `identifier` and `kind` belong to
// the concrete family. The iterator owns its find handle and keeps the listed
// directory's path, so it does not need the directory object.
class win32_dir::iterator : public i_dir::iterator {
 public:
  iterator(std::u16string dir, bool unc) : dir_(std::move(dir)), unc_(unc) {}
  ~iterator() override;

  const char16_t* name() override;
  const char16_t* short_name() override;
  std::uint64_t size() override;
  std::int64_t modification_time() override;
  std::int64_t creation_time() override;
  std::int64_t access_time() override;
  std::uint32_t attributes() override;
  bool is_hidden() override;
  std::uint32_t subfolder_hint() override;

 protected:
  bool on_entry() { return !error_pending() && find_ != INVALID_HANDLE_VALUE; }
  // Ends the search (the iterator then has no current entry).
  void close_find();

  WIN32_FIND_DATAW data_{};
  HANDLE find_ = INVALID_HANDLE_VALUE;
  std::u16string dir_;
  bool unc_;
};

// The drives of GetLogicalDrives, letter by letter.
class win32_dir::letter_iterator : public i_dir::iterator {
 public:
  letter_iterator();
  // Stands on the next drive; past Z: code 2.
  void next() override;
  // Stands on the given letter; code 2 when it is not a drive.
  void place(char16_t letter);

  // A name of "X:" and, as opaque bytes, "X:" and a zero byte.
  file_identifier* identifier() override;
  const char16_t* name() override;
  std::uint64_t size() override { return 0; }
  std::uint32_t kind() override;
  std::uint32_t subfolder_hint() override { return 2; }

 private:
  bool on_entry() const { return !error_pending() && letter_ != 0; }

  DWORD mask_;
  char16_t letter_ = 0;  // 0: before the first drive
  char16_t name_[3] = {0, u':', 0};
  std::uint32_t kind_ = 0;  // 0: not asked yet
};

// A network share as its single entry; the identifier belongs to the family.
class win32_dir::share_iterator : public i_dir::iterator {
 public:
  explicit share_iterator(std::u16string share) : share_(std::move(share)) {}
  // "Not supported": the iterator stands on its one entry only.
  void next() override;
  const char16_t* name() override { return share_.c_str(); }
  std::uint64_t size() override { return 0; }
  std::uint32_t kind() override { return entry_kind::kNetworkShare; }
  std::uint32_t subfolder_hint() override { return 2; }

 protected:
  std::u16string share_;
};

// The shell-namespace root that kinds 143 to 156 of open_special ask is the
// shell's desktop (create_shell_root_dir); a test may put another maker in
// its place (null: the desktop again).
using shell_root_maker = i_dir* (*)();
void set_shell_root_maker(shell_root_maker maker);
