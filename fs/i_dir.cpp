// Default bodies of the directory interfaces.
#include "fs/i_dir.h"

#include <memory>
#include <string>

namespace {

// The scan shared by the read and the write side of open_parent.
template <typename Dir, typename Open>
Dir* OpenParentByScan(const char16_t** path, Open open_dir) {
  const char16_t* text = *path;
  const char16_t* last = nullptr;
  // Remembers the last separator seen. A colon counts here, although is_separator() rejects it, so
  // "C:name" splits into "C:" and "name".
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    if (*p == u'/' || *p == u':' || *p == u'\\') last = p;
  }
  // Without a separator the whole text is a name inside this directory, so *path already points at
  // the last component.
  if (last == nullptr) return open_dir(u".");
  // Keeps the separator in the parent's text: "a\b\c" opens "a\b\". For "C:\x" this gives the root
  // "C:\", whereas "C:" alone would mean the drive's current directory.
  std::u16string parent(text, last + 1);
  Dir* dir = open_dir(parent.c_str());
  // Moves only on success, so after a failure the caller still holds the full path.
  if (dir != nullptr) *path = last + 1;
  return dir;
}

}  // namespace

namespace entry_kind {
// Values outside 2 to 6, including 0 (unknown) and 1 (no root directory), fall to kOtherDrive.
std::uint32_t FromDriveType(std::uint32_t drive_type) {
  switch (drive_type) {
    case 2: return kRemovableDrive;
    case 3: return kFixedDrive;
    case 4: return kRemoteDrive;
    case 5: return kCdRomDrive;
    case 6: return kRamDisk;
    default: return kOtherDrive;
  }
}
}  // namespace entry_kind

i_dir* i_dir::open_parent(const char16_t** path) {
  // The lambda calls the virtual open_dir(), so the derived class does the opening and the outcome
  // it stores is the one the caller sees.
  return OpenParentByScan<i_dir>(path, [this](const char16_t* name) { return open_dir(name); });
}

i_dir* i_dir::clone() { return nullptr; }

i_dir* i_dir::open_special(std::uint32_t) {
  set_not_supported();
  return nullptr;
}

const char16_t* i_dir::path() { return nullptr; }

std::uint32_t i_dir::kind() { return entry_kind::kOtherDrive; }

// All three pointers are written without a check and must not be null.
void i_dir::free_space(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
  *total = 0;
  *free = 0;
  *available = 0;
  set_not_supported();
}

void i_dir::volume_info(char16_t* label, std::uint32_t size) {
  if (size != 0) label[0] = u'\0';
  set_not_supported();
}

bool i_dir::is_separator(char16_t c) { return c == u'/' || c == u'\\'; }

char16_t i_dir::separator() { return u'\\'; }

bool i_dir::is_windows_dir() { return false; }

void i_dir::watch(change_listener*) { set_not_supported(); }

void i_dir::rearm_watch() {}

dir_pair* i_dir::resolve(dir_pair* out, const file_identifier* id, void*) {
  out->dir = open_dir(u".");
  out->id = nullptr;
  // Stops with a null identifier when the open failed or no identifier was given; the second case
  // is a success.
  if (out->dir == nullptr || error_pending() || id == nullptr) return out;
  out->id = id->clone();
  if (out->id == nullptr) {
    // Takes over the opened directory and deletes it at the end of the block. Clearing out->dir
    // keeps the caller, who owns the pair, from deleting it again.
    std::unique_ptr<i_dir> discard(out->dir);
    out->dir = nullptr;
    set_error(MakeFileError(0x0433AB4A00000001, file_error::kNoMemory));
  }
  return out;
}

const void* i_dir::id_list(const file_identifier*, bool) { return nullptr; }

// Stores no outcome; the null members are the whole answer.
dir_pair* i_dir::open_id_list(dir_pair* out, const void*) {
  out->dir = nullptr;
  out->id = nullptr;
  return out;
}

void* i_dir::shell_folder() { return nullptr; }

void i_dir::control(void*) { set_not_supported(); }

void o_dir::hard_link(const char16_t*, const char16_t*) { set_not_supported(); }
void o_dir::create_junction(const char16_t*, const char16_t*, void*, void*) { set_not_supported(); }
void o_dir::set_security(const char16_t*, const security_provider*) { set_not_supported(); }
void o_dir::set_attributes(const char16_t*, std::uint32_t) { set_not_supported(); }
void o_dir::set_permissions(const char16_t*, std::uint32_t) { set_not_supported(); }
void o_dir::reserved3(void*, void*, void*) { set_not_supported(); }
void o_dir::reserved5(void*, void*, void*, void*, void*) { set_not_supported(); }
void o_dir::control(void*) { set_not_supported(); }

// Overrides the open_parent() of both bases at once. The rio_dir return type is covariant with
// i_dir and with o_dir.
rio_dir* rio_dir::open_parent(const char16_t** path) {
  return OpenParentByScan<rio_dir>(path, [this](const char16_t* name) { return open_dir(name); });
}

ro_file* rio_dir::create_file(const char16_t* name, bool share, const security_provider* security) {
  return create_file_rw(name, share, security);
}

i_dir* rio_dir::clone() { return open_dir(u"."); }

i_dir* rio_dir::open_special(std::uint32_t) {
  set_not_supported();
  return nullptr;
}

// This override is required: i_dir and o_dir each override control() of their shared virtual base,
// and without a final one here the class would be ill-formed.
void rio_dir::control(void*) { set_not_supported(); }
