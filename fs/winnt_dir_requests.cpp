// The extension requests of NT directories and their iterators: times, short names, delayed renames, compression, encryption, the file-system name, security blobs, the change journal and backups.
#include <memory>
#include <new>
#include <string>

#include "foundation/token_security.h"
#include "fs/file_backup.h"
#include "fs/file_identifier.h"
#include "fs/file_time.h"
#include "fs/function_error.h"
#include "fs/network_token.h"
#include "fs/security_snapshot.h"
#include "fs/usn_journal.h"
#include "fs/win32_file.h"
#include "fs/winnt_dir.h"
#include "fs/winnt_dir_requests.h"
#include "platform/win32/modules/win32.h"

namespace {

bool IsUncRequestPath(const std::u16string& path) {
  static constexpr char16_t kUnc[] = u"\\\\?\\UNC\\";
  if (path.size() < 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    char16_t c = path[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != kUnc[i]) return false;
  }
  return true;
}

// Calls by path run with the network token for UNC paths and without WOW64
// redirection.
class RequestPathScope {
 public:
  explicit RequestPathScope(const std::u16string& long_path) : network_(IsUncRequestPath(long_path)) {}

 private:
  // Members are built in this order and destroyed in reverse, so redirection is restored before
  // the network token scope ends.
  network_token_scope network_;
  Common::Wow64FsRedirectionScope wow64_;
};

// Owns one handle and closes it when the block ends. Declared after a RequestPathScope, it is
// destroyed first, so the handle closes while the scope still holds.
class ScopedFileHandle {
 public:
  explicit ScopedFileHandle(HANDLE h) : h_(h) {}
  ~ScopedFileHandle() {
    if (ok()) CloseHandle(h_);
  }
  // A copy would close the same handle twice.
  ScopedFileHandle(const ScopedFileHandle&) = delete;
  ScopedFileHandle& operator=(const ScopedFileHandle&) = delete;
  // Both failure values count: CreateFileW reports INVALID_HANDLE_VALUE, while create_file_handle
  // reports null.
  bool ok() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The code is a file_error value picked by the caller for the operation that failed; it supplies
// the message text as well.
Common::Error PathFailure(Common::LineTag tag, const char* function, const std::u16string& path, std::uint32_t code) {
  return MakeFunctionPathError(tag, function, path.c_str(), code, FileErrorText(code));
}

Common::Error CallFailure(Common::LineTag tag, const char* function, std::uint32_t code) {
  return MakeFunctionError(tag, function, code, FileErrorText(code));
}

using SetShortNameFn = BOOL(WINAPI*)(HANDLE, LPCWSTR);

// Older systems lack the call, so it is found by name (asked each time: a
// lookup costs less than the open that follows).
SetShortNameFn ShortNameFunction() {
  // GetModuleHandleA takes no reference, so there is nothing to release; kernel32 stays loaded for
  // the life of the process.
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  return kernel32 == nullptr ? nullptr
                             : reinterpret_cast<SetShortNameFn>(GetProcAddress(kernel32, "SetFileShortNameW"));
}

// A name for a delayed rename: normalized against the root in drive form,
// final separators removed; false for anything else.
bool DelayedRenameName(const std::u16string& root, const char16_t* name, std::u16string* out) {
  std::u16string path;
  // Streams are refused, and an empty result is the computer, which cannot be renamed.
  if (!normalize_path(root, name, false, &path) || path.empty()) return false;
  // Two leading separators mean a network path, which has no drive form.
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') return false;
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  *out = std::move(path);
  return true;
}

}  // namespace

// Picks the record's type from its code, so the code must match the structure really passed.
// Failures go to the directory's error slot. STME, FREI and USNJ write the slot only on failure,
// so an older error survives their success; PDRN, SRSQ, CMPR, CRPT and GFST clear it when they
// finish.
void winnt_dir::control(void* record) {
  switch (RequestCodeOf(record)) {
    case request::kSTME: {
      const auto* r = static_cast<const stme_request*>(record);
      std::u16string path;
      if (!long_path(r->name, false, &path)) {
        set_error(MakeFileError(0x51C3A7E200000001, file_error::kOpen));
        return;
      }
      if (!accepts_path(path)) return;
      RequestPathScope scope(path);
      // Backup semantics let the call open directories as well as files. The reparse flag makes a
      // link receive the times itself instead of its target.
      ScopedFileHandle h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (!h.ok()) {
        set_error(PathFailure(0x51C3A7E200000002, "OpenFileW", path, file_error::kOpen));
        return;
      }
      FILETIME write = FileZ::MillisecondsToFileTime(r->last_write);
      FILETIME creation = FileZ::MillisecondsToFileTime(r->creation);
      FILETIME access = FileZ::MillisecondsToFileTime(r->last_access);
      // SetFileTime wants creation, access, write, which differs from the order of the conversions
      // above.
      if (!SetFileTime(h.get(), &creation, &access, &write)) {
        set_error(CallFailure(0x51C3A7E200000003, "SetFileTime", file_error::kWrite));
      }
      return;
    }
    case request::kFREI: {
      auto* r = static_cast<frei_request*>(record);
      std::u16string volume;
      if (!volume_path(&volume)) {
        set_error(MakeFileError(0x51C3A7E200000011, file_error::kOpen));
        return;
      }
      try {
        // The new reader is built before the old one is deleted, so a throwing constructor leaves
        // the record's reader intact. The field must hold null or a reader made with new, because
        // it is deleted here; the new object then belongs to the record.
        auto* made = new FileRecordInfoReaderImpl(volume.c_str());
        delete r->reader;
        r->reader = made;
      } catch (const Common::Error& error) {
        // Constructor failures become the directory's error here instead of leaving control as
        // exceptions.
        set_error(error);
      } catch (const std::bad_alloc&) {
        set_error(MakeFileError(0x51C3A7E200000012, file_error::kNoMemory));
      }
      return;
    }
    case request::kUSNJ: {
      auto* r = static_cast<usnj_request*>(record);
      std::u16string volume;
      if (!volume_path(&volume)) {
        set_error(MakeFileError(0x51C3A7E200000013, file_error::kOpen));
        return;
      }
      try {
        // Same exchange as for FREI: build first, then delete the old journal, so a failure keeps
        // the previous one.
        auto* made = new UsnJournalImpl(volume.c_str());
        delete r->journal;
        r->journal = made;
      } catch (const Common::Error& error) {
        set_error(error);
      } catch (const std::bad_alloc&) {
        set_error(MakeFileError(0x51C3A7E200000014, file_error::kNoMemory));
      }
      return;
    }
    case request::kSSFN: {
      const auto* r = static_cast<const ssfn_request*>(record);
      // Checked before the open, so an unsupported system costs no file access.
      SetShortNameFn set_short_name = ShortNameFunction();
      if (set_short_name == nullptr) {
        set_error(MakeFileError(0x51C3A7E200000004, file_error::kNotSupported));
        return;
      }
      // Setting a short name needs write and delete access together, and backup semantics allow
      // the entry to be a directory. A null result returns without adding an error here.
      HANDLE raw = create_file_handle(r->name, nullptr, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
      if (raw == nullptr) return;
      ScopedFileHandle h(raw);
      if (!set_short_name(h.get(), r->short_name)) {
        std::u16string own;
        own_long_path(&own);
        set_error(PathFailure(0x51C3A7E200000005, "SetFileShortNameW", own, file_error::kRename));
      }
      return;
    }
    case request::kPDRN: {
      const auto* r = static_cast<const pdrn_request*>(record);
      std::u16string source, target;
      // Relative names resolve against this directory's root, not the process's current directory.
      // With the root C:\data\, the source a.tmp becomes C:\data\a.tmp. A null target skips the
      // second check.
      if (!DelayedRenameName(root_, r->source, &source) ||
          (r->target != nullptr && !DelayedRenameName(root_, r->target, &target))) {
        set_error(MakeFileError(0x51C3A7E200000006, file_error::kRename));
        return;
      }
      // With no new name, the delayed move deletes the source at the next restart. Success only
      // means the operation was queued.
      if (!MoveFileExW(source.c_str(), r->target != nullptr ? target.c_str() : nullptr,
                       MOVEFILE_DELAY_UNTIL_REBOOT)) {
        set_error(CallFailure(0x51C3A7E200000007, "MoveFileExW", file_error::kRename));
        return;
      }
      clear_error();
      return;
    }
    case request::kBKUP: {
      const auto* r = static_cast<const bkup_request*>(record);
      std::u16string path;
      // Without an entry, the backup covers the directory itself.
      const char16_t* name = u".";
      if (r->entry != nullptr) {
        // The cast yields null for an identifier of another class, so no name is read from a
        // foreign type.
        const auto* id = dynamic_cast<const the_identifier*>(r->entry);
        name = id != nullptr ? id->name() : nullptr;
      }
      if (!long_path(name, false, &path)) {
        set_error(MakeFileError(0x51C3A7E200000015, file_error::kOpen));
        return;
      }
      if (!accepts_path(path)) return;
      // The result is stored whatever it is, replacing any earlier error.
      set_error(BackupFile(path, *r));
      return;
    }
    case request::kRSTR: {
      const auto* r = static_cast<const rstr_request*>(record);
      std::u16string path;
      // A null name restores onto the directory itself, mirroring a backup without an entry.
      if (!long_path(r->name != nullptr ? r->name : u".", false, &path)) {
        set_error(MakeFileError(0x51C3A7E200000016, file_error::kCreate));
        return;
      }
      if (!accepts_path(path)) return;
      set_error(RestoreFile(path, *r));
      return;
    }
    case request::kSRSQ: {
      const auto* r = static_cast<const srsq_request*>(record);
      std::u16string path;
      if (!long_path(r->name, false, &path)) {
        set_error(MakeFileError(0x51C3A7E200000008, file_error::kCreate));
        return;
      }
      if (!accepts_path(path)) return;
      SecuritySnapshot snapshot;
      snapshot.load(r->blob, r->size);
      {
        // The inner block confines the token and the redirection change to the call that touches
        // the path; loading the blob needs neither.
        RequestPathScope scope(path);
        snapshot.apply(path.c_str());
      }
      clear_error();
      return;
    }
    case request::kCMPR: {
      const auto* r = static_cast<const cmpr_request*>(record);
      std::u16string path;
      // Acts on the directory itself; the record carries no name. On a directory, the setting is
      // inherited by files created later, while existing ones stay as they are.
      if (!own_long_path(&path)) {
        set_error(MakeFileError(0x51C3A7E200000009, file_error::kOpen));
        return;
      }
      if (!accepts_path(path)) return;
      RequestPathScope scope(path);
      // The compression control needs both read and write access to the opened object.
      ScopedFileHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (!h.ok()) {
        set_error(PathFailure(0x51C3A7E20000000A, "OpenFileW", path, file_error::kOpen));
        return;
      }
      // The control reads a 16-bit format, so the variable's type matters: its size is passed as
      // the input length.
      USHORT format = r->compress != 0 ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
      // Must be supplied because the call passes no OVERLAPPED structure.
      DWORD returned = 0;
      if (!DeviceIoControl(h.get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr)) {
        set_error(CallFailure(0x51C3A7E20000000B, "FSCTL_SET_COMPRESSION", file_error::kNotSupported));
        return;
      }
      clear_error();
      return;
    }
    case request::kCRPT: {
      const auto* r = static_cast<const crpt_request*>(record);
      std::u16string path;
      if (!long_path(r->name, false, &path)) {
        set_error(MakeFileError(0x51C3A7E20000000C, file_error::kOpen));
        return;
      }
      if (!accepts_path(path)) return;
      RequestPathScope scope(path);
      // Both calls work by path and open no handle here, so the scope above has to stay alive
      // across them. DecryptFileW's second argument is reserved and must be 0.
      bool ok = r->encrypt != 0 ? EncryptFileW(path.c_str()) : DecryptFileW(path.c_str(), 0);
      if (!ok) {
        set_error(CallFailure(0x51C3A7E20000000D, r->encrypt != 0 ? "EncryptFileW" : "DecryptFileW",
                              file_error::kAccessDenied));
        return;
      }
      clear_error();
      return;
    }
    case request::kGFST: {
      auto* r = static_cast<gfst_request*>(record);
      // Emptied first, so the early returns before the system call leave an empty name instead of
      // old text.
      r->file_system[0] = 0;
      std::u16string path;
      if (!own_long_path(&path)) {
        set_error(MakeFileError(0x51C3A7E20000000E, file_error::kOpen));
        return;
      }
      if (!accepts_path(path)) return;
      RequestPathScope scope(path);
      // The call counts characters, not bytes. This works only while file_system is an array
      // member; with a pointer, sizeof would give the pointer's size.
      constexpr DWORD kRoom = sizeof r->file_system / sizeof r->file_system[0];
      BOOL ok = GetVolumeInformationW(path.c_str(), nullptr, 0, nullptr, nullptr, nullptr, r->file_system, kRoom);
      if (!ok && GetLastError() == ERROR_DIR_NOT_ROOT) {
        std::u16string volume;
        if (!volume_path(&volume)) {
          set_error(MakeFileError(0x51C3A7E20000000F, file_error::kOpen));
          return;
        }
        ok = GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, nullptr, r->file_system, kRoom);
      }
      if (!ok) {
        set_error(CallFailure(0x51C3A7E200000010, "GetVolumeInformationW", file_error::kOpen));
        return;
      }
      clear_error();
      return;
    }
    default:
      win32_dir::control(record);
      return;
  }
}

// GRSQ captures the current entry's security as a blob; SRSQ on a directory loads such data from
// its record and applies it to a named entry.
void winnt_dir::iterator::control(void* record) {
  if (RequestCodeOf(record) != request::kGRSQ) {
    win32_dir::iterator::control(record);
    return;
  }
  // With no current entry the record is left untouched, so blob and size keep what the caller put
  // there.
  if (!on_entry()) return;
  auto* r = static_cast<grsq_request*>(record);
  SecuritySnapshot snapshot;
  const std::u16string path = full_path();
  {
    // The iterator already holds the network flag in unc_, so the path prefix is not tested again.
    network_token_scope network(unc_);
    Common::Wow64FsRedirectionScope wow64;
    snapshot.read(path.c_str());
  }
  // The blob's length goes to r->size through the pointer, and the buffer is handed over to the
  // record.
  r->blob = snapshot.serialize_malloc(&r->size);
}
