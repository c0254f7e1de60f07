// Encryption as an attribute of the entry, and the raw encrypted form.
#include "platform/win32/encrypted_file.h"

#include <sys/stat.h>

#include <string>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file.h"
#include "platform/win32/last_error.h"
#include "platform/win32/paths.h"
#include "platform/win32/usn_journal.h"

namespace platform {
namespace {

// Returns 0 only for an entry that exists. The null check comes first because building a string
// view from a null pointer is undefined.
DWORD MapEntry(LPCWSTR file_name, MappedPath* m) {
  if (file_name == nullptr) return ERROR_INVALID_PARAMETER;
  *m = MapPath(std::u16string_view(file_name));
  if (m->error != 0) return m->error;
  // Tells a missing name in an existing folder from a missing folder.
  if (!m->exists) return m->parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  return 0;
}

// Changes only the attribute; this function does not itself rewrite the file's bytes. The checks
// run before the change, so a refused call leaves the attributes and the journal alone.
BOOL ChangeEncryption(LPCWSTR file_name, bool encrypt) {
  MappedPath m;
  if (DWORD error = MapEntry(file_name, &m)) return Fail(error);
  HostFileInfo info;
  if (DWORD error = HostFileInformation(m.host, &info)) return Fail(error);
  // The read-only attribute blocks files but not directories.
  if (!(info.attributes & FILE_ATTRIBUTE_DIRECTORY) && (info.attributes & FILE_ATTRIBUTE_READONLY)) {
    return Fail(ERROR_FILE_READ_ONLY);
  }
  if (DWORD sharing = CheckDeleteSharing(m.host); sharing != 0 && !(info.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(sharing);
  }
  // Encryption and compression exclude each other on Windows, so encrypting clears the compressed
  // bit in the same call. Decrypting does not bring it back.
  DWORD error = encrypt ? SetHostSystemAttributes(m.host, FILE_ATTRIBUTE_ENCRYPTED, FILE_ATTRIBUTE_COMPRESSED)
                        : SetHostSystemAttributes(m.host, 0, FILE_ATTRIBUTE_ENCRYPTED);
  if (error != 0) return Fail(error);
  // Recorded only after the attribute change succeeded, so the journal shows no change that
  // failed.
  JournalRecordPath(m.host, USN_REASON_ENCRYPTION_CHANGE);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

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
