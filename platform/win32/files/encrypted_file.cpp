// Encryption as an attribute of the entry, and the raw encrypted form.
#include "platform/win32/files/encrypted_file.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/files/backup_stream.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/usn_journal.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// Keeps encryption as an attribute bit of an entry and carries entries in and out as a raw form, a
// short header followed by the entry's data streams. Encrypting and decrypting share one routine
// and report through the last error, while the raw calls return their error code. A raw context is
// made by the open call, borrowed by the read or write call that fits its import flag, and freed
// by the close call. Both encrypting and importing end by setting the attribute and writing a
// journal record.
DWORD MapEntry(LPCWSTR file_name, MappedPath* m) {
  if (file_name == nullptr) return ERROR_INVALID_PARAMETER;
  *m = MapPath(std::u16string_view(file_name));
  if (m->error != 0) return m->error;
  if (!m->exists) return m->parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  return 0;
}

// Checks run before the attribute is touched, so a refused call changes nothing and leaves no
// journal record.
BOOL ChangeEncryption(LPCWSTR file_name, bool encrypt) {
  MappedPath m;
  if (DWORD error = MapEntry(file_name, &m)) return Fail(error);
  HostFileInfo info;
  if (DWORD error = HostFileInformation(m.host, &info)) return Fail(error);
  if (!(info.attributes & FILE_ATTRIBUTE_DIRECTORY) && (info.attributes & FILE_ATTRIBUTE_READONLY)) {
    return Fail(ERROR_FILE_READ_ONLY);
  }
  // A file held open without FILE_SHARE_DELETE refuses the change; for a directory the sharing
  // result is ignored, as the read-only bit is above.
  if (DWORD sharing = CheckDeleteSharing(m.host); sharing != 0 && !(info.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(sharing);
  }
  // Encrypting swaps compressed for encrypted in one store, and decrypting does not bring
  // compressed back: 0x800 becomes 0x4000, then 0. Other stored bits stay.
  DWORD error = encrypt ? SetHostSystemAttributes(m.host, FILE_ATTRIBUTE_ENCRYPTED, FILE_ATTRIBUTE_COMPRESSED)
                        : SetHostSystemAttributes(m.host, 0, FILE_ATTRIBUTE_ENCRYPTED);
  if (error != 0) return Fail(error);
  JournalRecordPath(m.host, USN_REASON_ENCRYPTION_CHANGE);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// An open raw context: the entry and how it was opened.
struct RawContext {
  std::u16string path;
  ULONG flags;
};

constexpr std::uint8_t kRawMagic[4] = {'E', 'R', 'A', 'W'};
constexpr std::size_t kRawHeader = 8;  // magic, then flags (1: a directory)
// The most bytes handed to an export callback at once, and the room offered to an import callback.
constexpr ULONG kRawPiece = 65536;

// Owns a handle for one scope, so every early return closes it. Backup semantics let it open
// directories as well as files. Check error() before object(), which has nothing to refer to after
// a failed open.
class OpenedEntry {
 public:
  OpenedEntry(const std::u16string& path, DWORD access, DWORD disposition)
      : handle_(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {
    error_ = handle_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (error_ == 0) object_ = HandleTable::Instance().LookupAs<FileObject>(handle_);
  }
  ~OpenedEntry() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  OpenedEntry(const OpenedEntry&) = delete;
  OpenedEntry& operator=(const OpenedEntry&) = delete;
  DWORD error() const { return error_; }
  const FileObject& object() const { return *object_; }

 private:
  HANDLE handle_;
  DWORD error_ = 0;
  std::shared_ptr<FileObject> object_;
};

}  // namespace
}  // namespace platform

BOOL WINAPI EncryptFileW(LPCWSTR file_name) {
  if (auto fault = platform::CheckFault("EncryptFileW")) return platform::Fail(*fault);
  return platform::ChangeEncryption(file_name, true);
}

BOOL WINAPI DecryptFileW(LPCWSTR file_name, DWORD) {
  if (auto fault = platform::CheckFault("DecryptFileW")) return platform::Fail(*fault);
  return platform::ChangeEncryption(file_name, false);
}

DWORD WINAPI OpenEncryptedFileRawW(LPCWSTR file_name, ULONG flags, PVOID* context) {
  using namespace platform;
  // Cleared before any check, so a caller sees null after every failure.
  if (context != nullptr) *context = nullptr;
  if (auto fault = CheckFault("OpenEncryptedFileRawW")) return *fault;
  if (context == nullptr || file_name == nullptr) return ERROR_INVALID_PARAMETER;
  if (file_name[0] == 0) return ERROR_FILE_NOT_FOUND;
  MappedPath m = MapPath(std::u16string_view(file_name));
  if (m.error != 0) return m.error;
  // An export needs the entry itself; an import needs only its parent, since the write creates the
  // file or directory.
  if (!(flags & CREATE_FOR_IMPORT) && !m.exists) return m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if ((flags & CREATE_FOR_IMPORT) && !m.parent_exists) return ERROR_PATH_NOT_FOUND;
  *context = new RawContext{m.windows, flags};
  return ERROR_SUCCESS;
}

DWORD WINAPI ReadEncryptedFileRaw(PFE_EXPORT_FUNC callback, PVOID state, PVOID context) {
  using namespace platform;
  if (auto fault = CheckFault("ReadEncryptedFileRaw")) return *fault;
  auto* raw = static_cast<RawContext*>(context);
  if (raw == nullptr || callback == nullptr || (raw->flags & CREATE_FOR_IMPORT)) return ERROR_INVALID_PARAMETER;
  OpenedEntry entry(raw->path, GENERIC_READ, OPEN_EXISTING);
  if (entry.error() != 0) return entry.error();
  DWORD error = 0;
  std::vector<std::uint8_t> bytes(kRawHeader);
  std::memcpy(bytes.data(), kRawMagic, 4);
  SetLe32(bytes.data() + 4, entry.object().is_directory() ? 1 : 0);
  // The whole form is gathered before the first callback, so a stream that cannot be read fails
  // the export with nothing handed out.
  std::vector<std::uint8_t> streams = DataStreamsOf(entry.object(), &error);
  if (error != 0) return error;
  bytes.insert(bytes.end(), streams.begin(), streams.end());
  // A form of 131080 bytes goes out as 65536, 65536 and 8. The header makes at least one call
  // certain, and no call of length 0 marks the end.
  for (std::size_t at = 0; at < bytes.size(); at += kRawPiece) {
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(kRawPiece, bytes.size() - at));
    if (DWORD result = callback(bytes.data() + at, state, piece)) return result;
  }
  return ERROR_SUCCESS;
}

DWORD WINAPI WriteEncryptedFileRaw(PFE_IMPORT_FUNC callback, PVOID state, PVOID context) {
  using namespace platform;
  if (auto fault = CheckFault("WriteEncryptedFileRaw")) return *fault;
  auto* raw = static_cast<RawContext*>(context);
  if (raw == nullptr || callback == nullptr || !(raw->flags & CREATE_FOR_IMPORT)) return ERROR_INVALID_PARAMETER;
  // The whole form is taken before anything is written, so a failing
  // source leaves the entry as it was.
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> piece(kRawPiece);
  for (;;) {
    // Reset each round, because the callback overwrites it with the length it delivered.
    ULONG length = kRawPiece;
    if (DWORD result = callback(piece.data(), state, &length)) return result;
    if (length == 0) break;
    // The cap keeps a callback that answers more than it was offered from making this read past
    // the piece.
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + std::min<ULONG>(length, kRawPiece));
  }
  if (bytes.size() < kRawHeader || std::memcmp(bytes.data(), kRawMagic, 4) != 0) return ERROR_INVALID_DATA;
  const bool directory = (GetLe32(bytes.data() + 4) & 1) != 0;
  // The kind in the header must match the CREATE_FOR_DIR flag given at open; otherwise a file form
  // could be written over a directory, or the reverse.
  if (directory != ((raw->flags & CREATE_FOR_DIR) != 0)) return ERROR_INVALID_DATA;
  // A directory that already exists is accepted and receives the streams.
  if (directory && !CreateDirectoryW(raw->path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return GetLastError();
  }
  // CREATE_ALWAYS empties an existing file, so checks of the raw form belong above this line.
  OpenedEntry entry(raw->path, GENERIC_READ | GENERIC_WRITE, directory ? OPEN_EXISTING : CREATE_ALWAYS);
  if (entry.error() != 0) return entry.error();
  if (DWORD error = WriteDataStreams(entry.object(), bytes.data() + kRawHeader, bytes.size() - kRawHeader)) {
    return error;
  }
  if (DWORD error = SetHostSystemAttributes(entry.object().host_path(), FILE_ATTRIBUTE_ENCRYPTED,
                                            FILE_ATTRIBUTE_COMPRESSED)) {
    return error;
  }
  JournalRecordPath(entry.object().host_path(), USN_REASON_ENCRYPTION_CHANGE);
  return ERROR_SUCCESS;
}

// The cast back is needed for the path string to be destroyed. A null context does nothing; any
// other must come from OpenEncryptedFileRawW and be closed once.
void WINAPI CloseEncryptedFileRaw(PVOID context) { delete static_cast<platform::RawContext*>(context); }
