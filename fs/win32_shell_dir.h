// Folders of the Windows shell namespace as directories: the desktop, the
// computer, the network, the user's special folders and every file-system
// folder reached through them.
//
// A shell directory is a shell folder (IShellFolder) and its absolute
// item-identifier list. Names are parsed with the shell's display-name
// parsing, entries come from the shell's enumerator and details from its
// extended details; every call into a folder or enumerator is guarded
// (shell_calls.h), so a folder that throws gives a failure code:
//
//   std::unique_ptr<i_dir> desktop(create_shell_root_dir());
//   std::unique_ptr<i_dir> computer(desktop->open_special(entry_kind::kComputer));
//   std::unique_ptr<i_dir::iterator> it(computer->iterate());
//   for (; it && !it->error_pending(); it->next()) show(it->display_name(), it->kind());
//
// A folder with a file-system path ("C:\Data\", "\\SRV\share\") has a twin,
// the NT directory of that path (`clone`), which opens names below it and
// answers its kind and free space. Shell directories open no files.
// Watching goes through the shell's change notifications
// (shell_notification_proxy.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/i_dir.h"
#include "fs/shell_calls.h"

class win32_shell_dir;
struct shell_watch_registration;

// The desktop, or null when the shell's desktop folder or allocator is not
// there. The first call of the process sets up the shell state.
win32_shell_dir* create_shell_root_dir();

// Asked when a network folder refuses its listing while no window owns the
// log-on prompts: true when it connected the folder (given with an empty
// text), so that the listing is tried again. A thread's hook is kept
// complemented in a thread slot, else the process-wide default is used;
// nothing in the library sets either.
using network_connect_hook = bool (*)(i_dir* directory, const char16_t* text);
network_connect_hook current_network_connect_hook();
void SetThreadNetworkConnectHookForTesting(network_connect_hook hook);
void SetDefaultNetworkConnectHookForTesting(network_connect_hook hook);

class win32_shell_dir : public i_dir {
 public:
  class iterator;
  class normal_iterator;

  // Takes over one reference to `folder`; `list` (absolute) is copied.
  win32_shell_dir(IShellFolder* folder, const void* list);
  // Ends the watch as watch(null) does and releases the folder.
  ~win32_shell_dir() override;

  rio_file* open_file_by_id(const file_identifier* id, bool share) override;
  rio_file* open_file_at(i_dir::iterator* it, bool share) override;
  rio_file* open_file(const char16_t* name, bool share) override;
  i_dir* open_dir_by_id(const file_identifier* id) override;
  i_dir* open_dir_at(i_dir::iterator* it) override;
  i_dir* open_dir(const char16_t* name) override;
  i_dir* clone() override;
  i_dir* open_special(std::uint32_t kind) override;
  i_dir::iterator* iterate_from(const file_identifier* id) override;
  i_dir::iterator* find(const char16_t* name) override;
  i_dir::iterator* iterate() override;
  i_dir::iterator* self_entry() override;
  // The file-system path with its final separator, or empty; computed once.
  const char16_t* path() override;
  int compare_dir(i_dir* other) override;
  int compare_names(const file_identifier* a, const file_identifier* b) override;
  std::uint32_t kind() override;
  void free_space(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) override;
  bool is_windows_dir() override { return true; }
  // Registers (null: ends) the shell's change notifications for this folder.
  void watch(change_listener* listener) override;
  // Takes the delivered change of this folder off its registration, so that
  // the folder's next change is delivered again.
  void rearm_watch() override;
  // A link's target (followed when `further` is not null) as its parent
  // directory and an identifier of its last item.
  dir_pair* resolve(dir_pair* out, const file_identifier* id, void* further) override;
  const void* id_list(const file_identifier* id, bool relative) override;
  dir_pair* open_id_list(dir_pair* out, const void* list) override;
  void* shell_folder() override { return folder_; }
  // An identifier without a name holding a list built in the scratch list:
  // `list` after this folder's list, or after the scratch list's previous
  // content when `continue_list` is set.
  virtual file_identifier* make_identifier(const void* list, bool continue_list);

  // SPWD goes to the file-system twin (or, naming a path, to a new root
  // directory); GSYP answers the path.
  void control(void* request) override;

  const std::vector<std::uint8_t>& list() const { return list_; }

 private:
  friend class shell_notification_proxy;

  // A new directory of `folder` (one reference taken over) and `list`, or
  // null (code 6, the folder released).
  win32_shell_dir* made(IShellFolder* folder, const std::vector<std::uint8_t>& list);
  // The parent folder and its list (the desktop stays the desktop).
  HRESULT bind_parent(IShellFolder** folder, std::vector<std::uint8_t>* list);
  // Parses `name` in `folder` and opens the result; the new list follows
  // `prefix`.
  win32_shell_dir* open_parsed(IShellFolder* folder, const std::vector<std::uint8_t>& prefix, const char16_t* name);
  win32_shell_dir* open_child(const void* item);

  IShellFolder* folder_;
  std::vector<std::uint8_t> list_;
  std::vector<std::uint8_t> scratch_;
  std::u16string path_;
  bool path_known_ = false;
  ULONG notification_id_ = 0;
  shell_watch_registration* registration_ = nullptr;
};

// Stands on one item of one folder; `next` is not supported.
class win32_shell_dir::iterator : public i_dir::iterator {
 public:
  // One reference to `folder` taken over; `item` (relative) copied, or none.
  iterator(IShellFolder* folder, const void* item);
  ~iterator() override;

  void next() override;
  file_identifier* identifier() override;
  const char16_t* name() override;
  const char16_t* display_name() override;
  std::uint64_t size() override;
  std::uint32_t kind() override;
  std::int64_t modification_time() override;
  std::int64_t creation_time() override;
  std::int64_t access_time() override;
  std::uint32_t attributes() override;
  bool is_hidden() override;
  std::uint32_t subfolder_hint() override;

  // The item's attributes again with SFGAO_VALIDATE, where its kind is not
  // one of the drives that validation would wake; false (code 7) when the
  // query fails.
  bool validate();
  const void* item() const { return item_.empty() ? nullptr : item_.data(); }
  ULONG shell_attributes() const { return attributes_; }

 protected:
  bool on_item() const { return !error_pending() && !item_.empty(); }
  // Frees the previous item and stands on `item` (relative; copied).
  void set_item(const void* item);
  void load_find_data();
  IShellFolder* folder() const { return folder_; }

 private:
  friend class win32_shell_dir;
  std::u16string name_of(DWORD flags);

  IShellFolder* folder_;
  std::vector<std::uint8_t> item_;
  ULONG attributes_ = 0;
  ULONG queried_ = 0;  // top bit: SFGAO_HASSUBFOLDER has been asked
  std::uint32_t kind_ = 0xFFFFFFFFu;
  std::u16string name_, display_name_;
  bool name_known_ = false, display_known_ = false;
  bool find_loaded_ = false, find_present_ = false;
  WIN32_FIND_DATAW find_{};
  std::uint64_t size_ = 0;
};

// Walks a folder's enumeration.
class win32_shell_dir::normal_iterator : public win32_shell_dir::iterator {
 public:
  // Starts the enumeration of `dir`'s folder and stands on its first entry
  // (code 2 for an empty folder).
  explicit normal_iterator(win32_shell_dir* dir);
  ~normal_iterator() override;
  void next() override;

 private:
  IEnumIDList* items_ = nullptr;
};
