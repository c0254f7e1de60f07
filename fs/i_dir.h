// The directory interfaces of the file-system model, their iterators and entry kinds.
//
// Directories follow the last-outcome discipline: every operation runs and
// stores its own outcome (no error on success). Iterators are sticky.
//
//   std::unique_ptr<i_dir::iterator> it(dir->iterate());
//   for (; it && !it->error_pending(); it->next()) use(it->name());
//   if (it && !it->ok_or_end()) report(it->TakeError());
//
// `rio_dir` joins the read side (`i_dir`, 28 operations) and the write side
// (`o_dir`, 15) and adds the write-side openers; its `open_dir` and
// `open_parent` serve both sides.
#pragma once

#include <cstdint>

#include "fs/file_identifier.h"
#include "fs/i_file.h"
#include "platform/win32/kernel/types.h"

class change_listener;

// Kind codes of entries and directories.
namespace entry_kind {
inline constexpr std::uint32_t kRegularFile = 0;
inline constexpr std::uint32_t kCharacterDevice = 1;
inline constexpr std::uint32_t kBlockDevice = 2;
inline constexpr std::uint32_t kFifo = 3;
inline constexpr std::uint32_t kSocket = 4;
inline constexpr std::uint32_t kSymbolicLink = 5;
inline constexpr std::uint32_t kShellLink = 6;
inline constexpr std::uint32_t kDirectory = 128;
inline constexpr std::uint32_t kFloppyDrive = 129;
inline constexpr std::uint32_t kRemovableDrive = 130;
inline constexpr std::uint32_t kFixedDrive = 131;
inline constexpr std::uint32_t kRemoteDrive = 132;
inline constexpr std::uint32_t kCdRomDrive = 133;
inline constexpr std::uint32_t kRamDisk = 136;
inline constexpr std::uint32_t kOtherDrive = 137;
inline constexpr std::uint32_t kComputer = 138;
inline constexpr std::uint32_t kNetwork = 139;
inline constexpr std::uint32_t kServer = 141;
inline constexpr std::uint32_t kNetworkShare = 142;
inline constexpr std::uint32_t kDocuments = 147;
inline constexpr std::uint32_t kTemporary = 149;
inline constexpr std::uint32_t kNameSurrogate = 150;
inline constexpr std::uint32_t kDirectorySymbolicLink = 151;
inline constexpr std::uint32_t kClusterSharedVolume = 154;

// The kind of a drive from its Windows drive type (DRIVE_REMOVABLE 2 ...).
std::uint32_t FromDriveType(std::uint32_t drive_type);
}  // namespace entry_kind

// A caller-owned record of three plain functions that secure a new object.
struct security_provider {
  void (*free)(SECURITY_ATTRIBUTES* attributes);
  // A new record, or null when it cannot be made (reported as code 6).
  SECURITY_ATTRIBUTES* (*make)(const security_provider* provider);
  // 0 when `make` succeeded; otherwise a Win32 error, and the caller frees
  // the record and raises code 20 for "GetSecurityAttributes".
  DWORD (*status)(SECURITY_ATTRIBUTES* attributes);
};

class i_dir;

// Filled in by the callee: a directory object and its identifier, which the
// caller then owns.
struct dir_pair {
  i_dir* dir = nullptr;
  file_identifier* id = nullptr;
};

class i_dir : public virtual file_object {
 public:
  class iterator;

  virtual rio_file* open_file_by_id(const file_identifier* id, bool share) = 0;
  virtual rio_file* open_file_at(iterator* it, bool share) = 0;
  virtual rio_file* open_file(const char16_t* name, bool share) = 0;
  virtual i_dir* open_dir_by_id(const file_identifier* id) = 0;
  virtual i_dir* open_dir_at(iterator* it) = 0;
  // A name or relative path; "." is this directory.
  virtual i_dir* open_dir(const char16_t* name) = 0;
  // The directory holding the path's last component. Default: scans for the
  // last '/', ':' or '\'; without one it opens "." and leaves *path alone,
  // with one it opens the text up to and including it and, on success,
  // moves *path past it.
  virtual i_dir* open_parent(const char16_t** path);
  // Default: null.
  virtual i_dir* clone();
  // Default: "not supported", null.
  virtual i_dir* open_special(std::uint32_t kind);
  virtual iterator* iterate_from(const file_identifier* id) = 0;
  virtual iterator* find(const char16_t* name) = 0;
  virtual iterator* iterate() = 0;
  virtual iterator* self_entry() = 0;
  // Full path text, owned by the directory. Default: null.
  virtual const char16_t* path();
  // 0 the same directory, 1 `other` lies inside this one, 2 unrelated.
  virtual int compare_dir(i_dir* other) = 0;
  virtual int compare_names(const file_identifier* a, const file_identifier* b) = 0;
  // Default: 137 (another or undetermined type).
  virtual std::uint32_t kind();
  // Default: zeroes the three outputs, "not supported".
  virtual void free_space(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available);
  // Default: empties a buffer of non-zero size, "not supported".
  virtual void volume_info(char16_t* label, std::uint32_t size);
  virtual bool is_separator(char16_t c);
  virtual char16_t separator();
  // Whether this directory is one of Windows' own (Win32/NT or shell
  // namespace). Default: false.
  virtual bool is_windows_dir();
  // Registers (null: removes) the listener. Default: "not supported".
  virtual void watch(change_listener* listener);
  // Default: does nothing.
  virtual void rearm_watch();
  // Default: the pair of open_dir(".") and, when that succeeded and an
  // identifier is given, its clone (a failed clone: both null, code 6).
  virtual dir_pair* resolve(dir_pair* out, const file_identifier* id, void* further);
  // Default: null.
  virtual const void* id_list(const file_identifier* id, bool flag);
  // Default: both members null.
  virtual dir_pair* open_id_list(dir_pair* out, const void* id_list);
  // Default: null.
  virtual void* shell_folder();

  // Every code answers "not supported", whatever is pending.
  void control(void* request) override;
};

// Walks the entries of a directory. A new iterator is already on an entry:
// the first, or the one it was asked for. The accessors describe that entry;
// with an error pending, or past the last entry, a listing iterator gives
// the defaults written below.
class i_dir::iterator : public virtual file_object {
 public:
  // Past the last entry it stores code 2.
  virtual void next() = 0;
  virtual file_identifier* identifier() = 0;
  virtual const char16_t* name() = 0;
  virtual const char16_t* short_name() { return nullptr; }
  virtual const char16_t* display_name() { return name(); }
  virtual const char16_t* reserved_name() { return nullptr; }
  virtual std::uint64_t size() = 0;
  virtual std::uint64_t compressed_size() { return size(); }
  virtual std::uint32_t kind() = 0;
  // Times in milliseconds since 1970, 0 for none.
  virtual std::int64_t modification_time() { return 0; }
  virtual std::int64_t reserved_time() { return 0; }
  virtual std::int64_t creation_time() { return 0; }
  virtual std::int64_t access_time() { return 0; }
  virtual std::uint32_t attributes() { return 0xFFFFFFFFu; }
  virtual std::uint32_t permissions() { return 0xFFFFFFFFu; }
  virtual bool is_hidden() { return false; }
  virtual std::int64_t reserved_id_a() { return -1; }
  virtual std::int64_t reserved_id_b() { return -1; }
  // The owner as the text form of its SID.
  virtual const char16_t* owner() { return nullptr; }
  virtual std::uint32_t link_count() { return 1; }
  virtual const char16_t* reserved_text_a() { return nullptr; }
  virtual const char16_t* reserved_text_b() { return nullptr; }
  // 2 if the entry may well have sub-folders (worth expanding), else 1.
  virtual std::uint32_t subfolder_hint() { return 1; }
  virtual std::uint64_t file_index() { return 0; }
  virtual const char16_t* reparse_target() { return nullptr; }
};

class si_dir : public i_dir {};
class ri_dir : public si_dir {};

class o_dir : public virtual file_object {
 public:
  virtual ro_file* open_file_for_write(const char16_t* name, bool share) = 0;
  virtual void delete_file(const char16_t* name) = 0;
  virtual void move(const char16_t* old_name, const char16_t* new_name) = 0;
  // Defaults of slots 3, 4 and 7 to 11: "not supported".
  virtual void hard_link(const char16_t* new_name, const char16_t* existing_name);
  virtual void create_junction(const char16_t* name, const char16_t* target, void* unused_a, void* unused_b);
  virtual void create_dir_secure(const char16_t* name, const security_provider* security) = 0;
  // "." removes this directory.
  virtual void remove_dir(const char16_t* name) = 0;
  virtual void set_security(const char16_t* name, const security_provider* security);
  virtual void set_attributes(const char16_t* name, std::uint32_t attributes);
  virtual void set_permissions(const char16_t* name, std::uint32_t permissions);
  virtual void reserved3(void* a, void* b, void* c);
  virtual void reserved5(void* a, void* b, void* c, void* d, void* e);
  virtual ro_file* create_file(const char16_t* name, bool share, const security_provider* security) = 0;
  virtual o_dir* open_dir(const char16_t* name) = 0;
  virtual o_dir* open_parent(const char16_t** path) = 0;

  // Every code answers "not supported", whatever is pending.
  void control(void* request) override;
};

class ro_dir : public o_dir {};

class rio_dir : public ri_dir, public ro_dir {
 public:
  // One opener serves both sides.
  rio_dir* open_dir(const char16_t* name) override = 0;
  rio_dir* open_parent(const char16_t** path) override;
  // The write side's create_file is create_file_rw.
  ro_file* create_file(const char16_t* name, bool share, const security_provider* security) override;
  // open_dir(".").
  i_dir* clone() override;
  // "Not supported".
  i_dir* open_special(std::uint32_t kind) override;

  virtual ro_file* open_file_for_write_by_id(const file_identifier* id, bool share) = 0;
  virtual ro_file* open_file_for_write_at(iterator* it, bool share) = 0;
  virtual rio_file* open_file_rw_by_id(const file_identifier* id, bool share) = 0;
  virtual rio_file* open_file_rw_at(iterator* it, bool share) = 0;
  // The file must exist.
  virtual rio_file* open_file_rw(const char16_t* name, bool share) = 0;
  // Created, or emptied when it exists.
  virtual rio_file* create_file_rw(const char16_t* name, bool share, const security_provider* security) = 0;

  void control(void* request) override;
};

class win32_nocache_file;

// Unbuffered file creation; Win32 directories answer NCDR with it.
class nocache_dir : public virtual file_object {
 public:
  // Disposition 0 creates or empties, 1 opens an existing file, 2 opens or
  // creates.
  virtual win32_nocache_file* open_nocache_file(const char16_t* name, std::uint32_t disposition, bool share) = 0;
  // Bytes per sector of the directory's volume.
  virtual std::uint32_t sector_size() = 0;
};
