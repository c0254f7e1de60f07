// A remote SFTP server in the shape of the file-system object model: a
// directory on the server (`SSH::Directory`, a `rio_dir`), an open remote
// file (`SSH::File`, a `rio_file`), listing and look-up iterators and entry
// identifiers.
//
//   SSH::Directory* dir = SSH::OpenSftpDirectory(&login, &error);  // sftp_login.h
//   std::unique_ptr<rio_file> file(dir->create_file_rw(u"report.zip", false, nullptr));
//   if (!file) return dir->TakeError();
//   WriteExact(file.get(), data, size);
//
// Remote paths are wide texts here and UTF-8 on the wire; "/" alone
// separates. Directories talk to the server through one accessor, which
// holds the current connection and the login and builds a new session and
// connection when the old one died (four times in a row at most). A file
// keeps the connection it was opened on and never reconnects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "fs/i_dir.h"
#include "report/ssh/sftp_connection.h"

namespace SSH {

// The directory's path joined with a name: an absolute name restarts at
// "/", empty components and "." are skipped, ".." goes up (never above "/").
std::u16string JoinPath(const std::u16string& directory, const std::u16string& name);

// The model's entry kind of an entry with these attributes.
std::uint32_t EntryKind(const SftpAttributes& attributes);

class SFTPConnectionAccessor : public Object {
 public:
  // Takes a reference to the connection and copies the login of its
  // session (host, port, user, password and the pinned host key).
  explicit SFTPConnectionAccessor(SFTPConnection* connection);

  // The current connection with a reference added for the caller.
  SFTPConnection* GetConnection();
  // When the current connection is dead: a new session with the same host
  // key, login and connection, tried up to four times. True when one was
  // set up (also when the new connection turned out dead). False when the
  // connection still lives (the failure was the server's answer) or when
  // four attempts in a row have failed, from then on at once.
  bool Reconnect();

 protected:
  ~SFTPConnectionAccessor() override;

 private:
  Common::CriticalSection lock_;
  std::string host_;
  std::uint32_t port_;
  std::string user_;
  std::string password_;
  std::string host_key_blob_;
  int attempts_ = 0;
  SFTPConnection* connection_;
};

// The name of an entry an iterator stood on.
class Identifier : public file_identifier {
 public:
  explicit Identifier(std::u16string name) : name_(std::move(name)) {}
  file_identifier* clone() const override { return new Identifier(name_); }
  const std::u16string& name() const { return name_; }

 private:
  std::u16string name_;
};

class Iterator : public i_dir::iterator {
 public:
  file_identifier* identifier() override;
  const char16_t* name() override { return name_.c_str(); }
  std::uint64_t size() override { return attributes_.size; }
  std::uint64_t compressed_size() override;
  std::uint32_t kind() override { return EntryKind(attributes_); }
  std::int64_t modification_time() override;
  std::int64_t creation_time() override;
  std::int64_t access_time() override;
  std::uint32_t permissions() override;
  std::uint32_t link_count() override;

  const SftpAttributes& attributes() const { return attributes_; }

 protected:
  explicit Iterator(SFTPConnection* connection);
  ~Iterator() override;

  SFTPConnection* connection_;
  SftpAttributes attributes_;
  std::u16string name_;
};

// The one entry of a path (LSTAT); it does not move.
class StatIterator : public Iterator {
 public:
  StatIterator(SFTPConnection* connection, const std::u16string& path);
  void next() override;
};

// The entries of a directory (OPENDIR, READDIR), "." and ".." left out.
class ScanIterator : public Iterator {
 public:
  ScanIterator(SFTPConnection* connection, const std::string& path);
  ~ScanIterator() override;
  void next() override;

 private:
  std::string handle_;
  Common::Error open_error_;
  std::vector<SftpNameEntry> pending_;
};

class File : public rio_file {
 public:
  // Takes a reference to the connection and owns the handle.
  File(SFTPConnection* connection, std::string handle);
  ~File() override;

  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override;
  void write(const void* buffer, std::uint32_t length, std::uint32_t* count) override;
  void flush() override {}
  void set_end(std::uint64_t offset) override;
  std::uint64_t size() override;
  std::uint64_t seek(std::int64_t position) override;
  std::uint64_t tell(std::int64_t distance) override;
  std::uint64_t seek_end(std::int64_t distance) override;

  // Closes the handle now and answers the server's verdict: whether it kept
  // what was written. Afterwards reads and writes fail.
  Common::Error Close();

 private:
  std::uint64_t MoveTo(std::int64_t base, std::int64_t distance);

  SFTPConnection* connection_;
  std::string handle_;
  bool open_ = true;
  std::int64_t position_ = 0;
};

class Directory : public rio_dir {
 public:
  // Takes a reference to the accessor. `path` ends with "/" (or is "/").
  Directory(SFTPConnectionAccessor* accessor, std::u16string path);
  // Over a new accessor of the connection (the login directory).
  Directory(SFTPConnection* connection, std::u16string path);
  ~Directory() override;

  rio_file* open_file_by_id(const file_identifier* id, bool share) override;
  rio_file* open_file_at(iterator* it, bool share) override;
  rio_file* open_file(const char16_t* name, bool share) override;
  i_dir* open_dir_by_id(const file_identifier* id) override;
  i_dir* open_dir_at(iterator* it) override;
  rio_dir* open_dir(const char16_t* name) override;
  rio_dir* open_parent(const char16_t** path) override;
  iterator* iterate_from(const file_identifier* id) override;
  iterator* find(const char16_t* name) override;
  iterator* iterate() override;
  iterator* self_entry() override;
  const char16_t* path() override { return path_.c_str(); }
  int compare_dir(i_dir* other) override;
  int compare_names(const file_identifier* a, const file_identifier* b) override;
  std::uint32_t kind() override { return entry_kind::kRemoteDrive; }
  bool is_separator(char16_t c) override { return c == u'/'; }
  char16_t separator() override { return u'/'; }

  ro_file* open_file_for_write(const char16_t* name, bool share) override;
  void delete_file(const char16_t* name) override;
  void move(const char16_t* old_name, const char16_t* new_name) override;
  void create_dir_secure(const char16_t* name, const security_provider* security) override;
  void remove_dir(const char16_t* name) override;
  void set_permissions(const char16_t* name, std::uint32_t permissions) override;

  ro_file* open_file_for_write_by_id(const file_identifier* id, bool share) override;
  ro_file* open_file_for_write_at(iterator* it, bool share) override;
  rio_file* open_file_rw_by_id(const file_identifier* id, bool share) override;
  rio_file* open_file_rw_at(iterator* it, bool share) override;
  rio_file* open_file_rw(const char16_t* name, bool share) override;
  rio_file* create_file_rw(const char16_t* name, bool share, const security_provider* security) override;
  File* CreateFile(const char16_t* name);

  // 'LGNI' fills an SSH::LoginInfo (sftp_login.h) with the current login.
  void control(void* request) override;

  SFTPConnectionAccessor* accessor() const { return accessor_; }

 private:
  // The retry pattern: joins the name (clearing the error), runs `operation`
  // on the current connection and stores its outcome; again while it fails
  // and the accessor could reconnect.
  template <typename Operation>
  void Retry(const char16_t* name, Operation operation);
  File* OpenPath(const char16_t* name, std::uint32_t mode);
  File* OpenNamed(const file_identifier* id, iterator* it, std::uint32_t mode);
  // The name of an identifier or an iterator; null (with code 7 stored)
  // for one of the wrong kind or an iterator with an error.
  const char16_t* ArgumentName(const file_identifier* id, iterator* it);

  SFTPConnectionAccessor* accessor_;
  std::u16string path_;
};

}  // namespace SSH
