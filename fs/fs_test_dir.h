// A concrete Win32 directory for the tests of the Win32 layer: the calls by
// path go straight to the Win32 functions with plain (short) paths.
#pragma once

#include <string>

#include "fs/win32_dir.h"

namespace fs_testing {

class test_dir : public win32_dir {
 public:
  // `root` is absolute; a missing separator is added ("" is the computer).
  explicit test_dir(std::u16string root);

  // What connect_network was last asked (the password kept only to be checked).
  static std::u16string last_user, last_password, last_connected_root;

  win32_dir* open_subdir(const char16_t* path) override;
  HANDLE create_file_handle(const char16_t* name, const security_provider* security, DWORD access, DWORD share_mode,
                            DWORD disposition, DWORD flags) override;
  HANDLE change_notification() override;
  void connect_network(const char16_t* user, const char16_t* password, HWND owner) override;
  bool compare_chars(const char16_t* a, const char16_t* b, std::size_t count) override;
  std::uint32_t sector_size() override;

  i_dir::iterator* iterate_from(const file_identifier* id) override;
  i_dir::iterator* find(const char16_t* name) override;
  i_dir::iterator* iterate() override;
  i_dir::iterator* self_entry() override;
  int compare_names(const file_identifier* a, const file_identifier* b) override;
  void delete_file(const char16_t* name) override;
  void move(const char16_t* old_name, const char16_t* new_name) override;
  void create_dir_secure(const char16_t* name, const security_provider* security) override;
  void remove_dir(const char16_t* name) override;

  // The full path of a name ("." is the directory itself, without its
  // trailing separator).
  std::u16string full(const char16_t* name) const;

 private:
  i_dir::iterator* search(const std::u16string& pattern, bool single);
};

// Lists find data, skipping "." and "..".
class test_iterator : public win32_dir::iterator {
 public:
  test_iterator(std::u16string dir, std::u16string pattern, bool single);
  void next() override;
  file_identifier* identifier() override;
  std::uint32_t kind() override;

 private:
  bool skip() const;
  bool single_;
};

}  // namespace fs_testing
