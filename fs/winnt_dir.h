// Long-path NT directories: every directory reached by a path resolves its names into absolute long paths.
//
// A `winnt_dir` stores its root normalized: absolute, with a trailing '\',
// upper-case drive letter, "." and ".." resolved (empty for the computer).
// Calls get "\\?\C:\..." or "\\?\UNC\server\share\..." forms, which skip the
// Win32 path parser, so long paths and unusual names reach the system as is:
//
//   std::unique_ptr<win32_dir> dir(create_root_dir());
//   std::unique_ptr<i_dir> docs(dir->open_dir(u"C:\\Users\\Public\\Documents"));
//   std::unique_ptr<i_dir::iterator> it(docs ? docs->iterate() : nullptr);
#pragma once

#include <cstdint>
#include <string>

#include "fs/win32_dir.h"

// Resolves `name` against the root path `base`. On success *out receives the
// normalized result (which may be empty: the computer); on failure *out is
// left alone. Streams ("file:stream") are accepted only when allowed.
bool normalize_path(const std::u16string& base, const char16_t* name, bool allow_stream, std::u16string* out);

class winnt_dir;

// The first directory objects of a program. Both switch system dialogs for
// failing drives off (SEM_FAILCRITICALERRORS) the first time either is
// called, and return null when the object cannot be allocated.
// The computer (the empty root).
winnt_dir* create_root_dir();
// The process's current directory as it was at the first call (the Windows
// folder when it cannot be read or is longer than MAX_PATH); the computer
// when that does not normalize.
winnt_dir* create_current_dir();
// The text create_current_dir starts from, read anew (create_current_dir
// keeps what its first call read).
std::u16string ReadStartDirectory();

class winnt_dir : public win32_dir {
 public:
  class iterator;
  class share_iterator;
  class volume_self_iterator;

  // `root` must already be normalized.
  explicit winnt_dir(std::u16string root) : win32_dir(std::move(root)) {}

  // A hook consulted before each path is used; on false the operation
  // returns at once, makes no system call and leaves the error slot alone.
  virtual bool accepts_path(const std::u16string& long_path);

  // The long path of a name below the root (failing for the computer).
  bool long_path(const char16_t* name, bool allow_stream, std::u16string* out) const;
  // The directory's own long path, ending with '\'.
  bool own_long_path(std::u16string* out) const;
  // The root of the volume holding the directory, in long form.
  bool volume_path(std::u16string* out) const;

  win32_dir* open_subdir(const char16_t* path) override;
  HANDLE create_file_handle(const char16_t* name, const security_provider* security, DWORD access, DWORD share_mode,
                            DWORD disposition, DWORD flags) override;
  HANDLE change_notification() override;
  void connect_network(const char16_t* user, const char16_t* password, HWND owner) override;
  bool compare_chars(const char16_t* a, const char16_t* b, std::size_t count) override;
  std::uint32_t sector_size() override;

  // 149 is the temporary folder; the rest as the Win32 layer has them.
  i_dir* open_special(std::uint32_t kind) override;

  i_dir::iterator* iterate_from(const file_identifier* id) override;
  i_dir::iterator* find(const char16_t* name) override;
  i_dir::iterator* iterate() override;
  i_dir::iterator* self_entry() override;
  int compare_names(const file_identifier* a, const file_identifier* b) override;
  std::uint32_t kind() override;
  void free_space(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) override;
  void volume_info(char16_t* label, std::uint32_t size) override;

  void delete_file(const char16_t* name) override;
  void move(const char16_t* old_name, const char16_t* new_name) override;
  void create_dir_secure(const char16_t* name, const security_provider* security) override;
  void remove_dir(const char16_t* name) override;
  void set_attributes(const char16_t* name, std::uint32_t attributes) override;
  void hard_link(const char16_t* new_name, const char16_t* existing_name) override;
  void create_junction(const char16_t* name, const char16_t* target, void* unused_a, void* unused_b) override;
  void set_security(const char16_t* name, const security_provider* security) override;

  // A link (an entry's or the directory's own) leads to its target.
  dir_pair* resolve(dir_pair* out, const file_identifier* id, void* further) override;

  // The requests of winnt_dir_requests.h; others go to win32_dir.
  void control(void* request) override;

 private:
  // A listing (or single-entry) iterator on a long path, or a share entry;
  // its error moves to the directory.
  i_dir::iterator* entry_at(const std::u16string& long_path, bool listing);
  i_dir::iterator* adopt(i_dir::iterator* it, bool listing);
};

// Entries found with FindFirstFileW, "." and ".." skipped.
class winnt_dir::iterator : public win32_dir::iterator {
 public:
  // `pattern` is a long path, with "*" to list a directory.
  iterator(winnt_dir* dir, const std::u16string& pattern);

  void next() override;
  file_identifier* identifier() override;
  std::uint32_t kind() override;
  std::uint64_t compressed_size() override;
  std::uint32_t link_count() override;
  std::uint64_t file_index() override;
  // The owner's SID as text, read once per entry.
  const char16_t* owner() override;
  // Where a mount point or symbolic link leads (a relative link's target as
  // stored), read once per entry; null for other entries.
  const char16_t* reparse_target() override;
  // GRSQ (winnt_dir_requests.h); others go to the base.
  void control(void* request) override;

 private:
  std::u16string full_path() const { return dir_ + data_.cFileName; }
  void read_links();
  void forget_entry();

  std::u16string owner_;
  bool owner_read_ = false;
  std::u16string target_;
  bool target_read_ = false;
  bool has_target_ = false;
  std::uint32_t links_ = 1;
  std::uint64_t index_ = 0;
  bool links_read_ = false;
};

// A network share (\\server\share) as its one entry.
class winnt_dir::share_iterator : public win32_dir::share_iterator {
 public:
  using win32_dir::share_iterator::share_iterator;
  file_identifier* identifier() override;
};

// A volume root (Volume{...} or a device) as its one entry.
class winnt_dir::volume_self_iterator : public i_dir::iterator {
 public:
  volume_self_iterator(std::u16string name, std::uint32_t kind) : name_(std::move(name)), kind_(kind) {}
  void next() override;
  file_identifier* identifier() override;
  const char16_t* name() override { return name_.c_str(); }
  std::uint64_t size() override { return 0; }
  std::uint32_t kind() override { return kind_; }
  std::uint32_t subfolder_hint() override { return 2; }

 private:
  std::u16string name_;
  std::uint32_t kind_;
};
