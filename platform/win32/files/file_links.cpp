// Hard links, junctions and host symbolic links as reparse points, stored file security and compressed sizes.
#include "platform/win32/files/backup_stream.h"
#include "platform/win32/files/file_links.h"
#include "platform/win32/files/usn_journal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/security_descriptor.h"
#include "platform/win32/kernel/system_info.h"

namespace platform {
namespace {

// Maps Win32 link, reparse and security calls onto host files, keeping what the host has no place
// for in two extended attributes. The exported functions turn a Windows path into a host path with
// MapPath, do the host work and report through the last error, while ReparsePointControl works on
// an open entry and returns its error code. Junction buffers are stored byte for byte, but buffers
// for host symbolic links are built anew at each read. Security calls go through EntrySecurity,
// which supplies a default descriptor until one has been stored.
constexpr char kReparseXattr[] = "user.win32.reparse";
constexpr char kSecurityXattr[] = "user.win32.security";

// Asks for the size first, then reads. A missing attribute, an empty one and a failed read all
// give an empty vector, so callers cannot tell them apart. The l-variants look at a symbolic link
// itself, not at its target.
std::vector<BYTE> ReadXattr(const std::string& host, const char* name) {
  ssize_t n = ::lgetxattr(host.c_str(), name, nullptr, 0);
  if (n <= 0) return {};
  std::vector<BYTE> value(static_cast<std::size_t>(n));
  n = ::lgetxattr(host.c_str(), name, value.data(), value.size());
  if (n < 0) return {};
  // The value may have shrunk between the two calls, so the second length counts.
  value.resize(static_cast<std::size_t>(n));
  return value;
}

// The drive ("C:") or share (\\SRV\share) a full Windows path lies on.
std::u16string VolumeOf(const std::u16string& windows) {
  // Upper-casing makes "c:" and "C:" compare equal.
  if (windows.size() >= 2 && windows[1] == u':') return UpcaseWide(windows.substr(0, 2));
  // The search starts behind the two leading backslashes: in \\SRV\share\h.txt the server ends at
  // 5 and the share at 11, which leaves \\SRV\SHARE. Without a further backslash the whole string
  // is taken.
  std::size_t server_end = windows.find(u'\\', 2);
  std::size_t share_end = server_end == std::u16string::npos ? server_end : windows.find(u'\\', server_end + 1);
  return UpcaseWide(windows.substr(0, share_end));
}

bool IsEmptyDirectory(const std::string& host) {
  DIR* d = ::opendir(host.c_str());
  // A directory that cannot be listed counts as not empty, so no junction is put on it.
  if (d == nullptr) return false;
  bool empty = true;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

// A symbolic-link reparse buffer for a host link: an absolute target in its
// NT form (\??\Z:\...), a relative one as it stands.
std::vector<BYTE> SymlinkBuffer(const std::string& host) {
  std::vector<char> target(4096);
  ssize_t n = ::readlink(host.c_str(), target.data(), target.size() - 1);
  if (n < 0) return {};
  // readlink writes no terminating NUL, so the length has to come from its result.
  std::string text(target.data(), static_cast<std::size_t>(n));
  const bool relative = text.empty() || text[0] != '/';
  std::u16string print = relative ? ToUtf16(text) : HostToWindowsPath(text);
  if (relative) std::replace(print.begin(), print.end(), u'/', u'\\');
  const std::u16string substitute = relative ? print : u"\\??\\" + print;
  // The 4 extra bytes are the NULs behind the two names. For the target "sub" this is 2 * (3 + 3)
  // + 4 = 16, and the buffer has 36 bytes with the 20-byte header.
  const std::size_t path_bytes = 2 * (substitute.size() + print.size()) + 4;
  std::vector<BYTE> buffer(20 + path_bytes, 0);
  SetLe32(buffer.data(), IO_REPARSE_TAG_SYMLINK);
  // The length field leaves out the first 8 bytes (tag, length, reserved): 28 for a 36-byte
  // buffer.
  SetLe16(buffer.data() + 4, static_cast<std::uint16_t>(buffer.size() - 8));
  SetLe16(buffer.data() + 8, 0);
  SetLe16(buffer.data() + 10, static_cast<std::uint16_t>(2 * substitute.size()));
  // The print name starts behind the substitute name and its NUL, at 8 for "sub". Offsets count
  // from the path buffer at byte 20, not from the start of the buffer.
  SetLe16(buffer.data() + 12, static_cast<std::uint16_t>(2 * substitute.size() + 2));
  SetLe16(buffer.data() + 14, static_cast<std::uint16_t>(2 * print.size()));
  SetLe32(buffer.data() + 16, relative ? SYMLINK_FLAG_RELATIVE : 0);
  BYTE* path = buffer.data() + 20;
  for (std::size_t i = 0; i < substitute.size(); ++i) SetLe16(path + 2 * i, substitute[i]);
  path += 2 * substitute.size() + 2;
  for (std::size_t i = 0; i < print.size(); ++i) SetLe16(path + 2 * i, print[i]);
  return buffer;
}

// A mount-point buffer must hold its two names inside its path buffer.
bool ValidMountPoint(const BYTE* in, DWORD size) {
  if (size < 16) return false;
  const DWORD path_bytes = size - 16;
  // Each pair is offset and length in bytes, counted from byte 16. Both are 16-bit values held in
  // DWORDs, so their sum below cannot wrap.
  const DWORD names[2][2] = {{GetLe16(in + 8), GetLe16(in + 10)}, {GetLe16(in + 12), GetLe16(in + 14)}};
  for (const auto& name : names) {
    // Odd values would split a UTF-16 unit. With 28 path bytes, a name at 18 of length 8 ends at
    // 26 and passes; one at 0 of length 126 fails.
    if (name[0] % 2 != 0 || name[1] % 2 != 0 || name[0] + name[1] > path_bytes) return false;
  }
  return true;
}

// The descriptor stored with an entry, or the default one.
bool EntrySecurity(const std::string& host, SecurityParts* parts) {
  std::vector<BYTE> stored = ReadXattr(host, kSecurityXattr);
  // A stored descriptor that does not parse is a failure and is not replaced by the default.
  if (!stored.empty()) return ReadSelfRelative(stored, parts);
  *parts = SecurityParts{};
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE buffer[256];
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  if (!ok) return false;
  TOKEN_USER user;
  // The SID that user.User.Sid points to lies in buffer, so it is copied out before buffer goes
  // out of scope.
  std::memcpy(&user, buffer, sizeof user);
  const auto* sid = static_cast<const BYTE*>(user.User.Sid);
  parts->owner.assign(sid, sid + GetLengthSid(user.User.Sid));
  parts->group = parts->owner;
  parts->dacl_present = true;  // a null DACL
  return true;
}

}  // namespace

DWORD StoredReparseTag(const std::string& host_path) {
  std::vector<BYTE> stored = ReadXattr(host_path, kReparseXattr);
  // A value shorter than the 8-byte header counts as no tag.
  return stored.size() >= 8 ? GetLe32(stored.data()) : 0;
}

// Handles FSCTL_GET_REPARSE_POINT first and treats any other code as a set request, so the caller
// must pass no third code. *returned is written only when a get copies data; the set path leaves
// it alone.
DWORD ReparsePointControl(const FileObject& file, DWORD code, const void* in, DWORD in_size, void* out,
                          DWORD out_size, DWORD* returned) {
  const std::string& host = file.host_path();
  struct stat st;
  // lstat describes the link itself, which the S_ISLNK tests below depend on.
  if (::lstat(host.c_str(), &st) != 0) return Win32ErrorFromErrno(errno, "lstat", host);
  if (code == FSCTL_GET_REPARSE_POINT) {
    std::vector<BYTE> buffer = S_ISLNK(st.st_mode) ? SymlinkBuffer(host) : ReadXattr(host, kReparseXattr);
    if (buffer.empty()) return ERROR_NOT_A_REPARSE_POINT;
    if (out == nullptr || out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
    // A small buffer gets as much as fits: 20 bytes of a 36-byte buffer are copied, *returned is
    // 20 and the result is ERROR_MORE_DATA. Below 8 bytes nothing is copied, since not even the
    // header would fit.
    const DWORD n = std::min<DWORD>(out_size, static_cast<DWORD>(buffer.size()));
    std::memcpy(out, buffer.data(), n);
    *returned = n;
    return n < buffer.size() ? ERROR_MORE_DATA : 0;
  }
  // FSCTL_SET_REPARSE_POINT.
  const auto* bytes = static_cast<const BYTE*>(in);
  // The size test comes before the length field is read, as that read needs bytes 4 and 5. The
  // stored length plus the 8 header bytes must match in_size exactly.
  if (bytes == nullptr || in_size < 8 || in_size > MAXIMUM_REPARSE_DATA_BUFFER_SIZE ||
      GetLe16(bytes + 4) + 8u != in_size) {
    return ERROR_INVALID_REPARSE_DATA;
  }
  const DWORD tag = GetLe32(bytes);
  // Symbolic-link buffers leave here, so the mount-point checks below do not apply to them.
  if (tag == IO_REPARSE_TAG_SYMLINK) return SetSymlinkReparse(file, bytes, in_size);
  if (tag != IO_REPARSE_TAG_MOUNT_POINT) return ERROR_NOT_SUPPORTED;
  if (!ValidMountPoint(bytes, in_size)) return ERROR_INVALID_REPARSE_DATA;
  // The order of these checks decides the error when several apply: a plain file gives
  // ERROR_DIRECTORY whatever access it was opened with.
  if (!file.is_directory() || S_ISLNK(st.st_mode)) return ERROR_DIRECTORY;
  if (!file.can_write()) return ERROR_ACCESS_DENIED;
  if (!IsEmptyDirectory(host)) return ERROR_DIR_NOT_EMPTY;
  if (::setxattr(host.c_str(), kReparseXattr, bytes, in_size, 0) != 0) {
    return Win32ErrorFromErrno(errno, "setxattr", host);
  }
  // The buffer alone does not mark the entry; the attribute is set once the buffer has been
  // stored.
  return SetHostSystemAttributes(host, FILE_ATTRIBUTE_REPARSE_POINT, 0);
}

}  // namespace platform

using namespace platform;

BOOL WINAPI CreateHardLinkW(LPCWSTR new_name, LPCWSTR existing_name, LPSECURITY_ATTRIBUTES) {
  if (auto fault = CheckFault("CreateHardLinkW")) return Fail(*fault);
  if (new_name == nullptr || existing_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The existing name is checked first, so its error wins when both names are bad.
  MappedPath existing = MapPath(std::u16string_view(existing_name, WideLength(existing_name)));
  if (existing.error != 0) return Fail(existing.error);
  if (!existing.exists) return Fail(existing.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  MappedPath link = MapPath(std::u16string_view(new_name, WideLength(new_name)));
  if (link.error != 0) return Fail(link.error);
  if (link.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!link.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  // A failed lstat is passed over here; link() below then reports the host's error.
  if (::lstat(existing.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // Two drives or shares may lie on one host file system, where link() would succeed, so the
  // Windows volumes are compared first.
  if (VolumeOf(existing.windows) != VolumeOf(link.windows)) return Fail(ERROR_NOT_SAME_DEVICE);
  if (::link(existing.host.c_str(), link.host.c_str()) != 0) {
    // EXDEV can still occur when one drive spans several host file systems.
    return Fail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : Win32ErrorFromErrno(errno, "link", link.host));
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetCompressedFileSizeW(LPCWSTR path, LPDWORD high) {
  auto failed = [](DWORD error) {
    SetLastErrorInternal(error);
    return INVALID_FILE_SIZE;
  };
  if (auto fault = CheckFault("GetCompressedFileSizeW")) return failed(*fault);
  if (path == nullptr) return failed(ERROR_INVALID_PARAMETER);
  MappedPath m = MapPath(std::u16string_view(path, WideLength(path)));
  if (m.error != 0) return failed(m.error);
  if (!m.exists) return failed(m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  HostFileInfo info;
  if (DWORD error = HostFileInformation(m.host, &info)) return failed(error);
  ULONGLONG size = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : info.size;
  struct stat st;
  // st_blocks counts units of 512 bytes: a sparse file of 1 MiB with 8 blocks reports 4096. The
  // minimum keeps a 5-byte file at 5 although its block takes 4096.
  if ((info.attributes & FILE_ATTRIBUTE_SPARSE_FILE) && ::stat(m.host.c_str(), &st) == 0) {
    size = std::min<ULONGLONG>(size, static_cast<ULONGLONG>(st.st_blocks) * 512);
  }
  // A size of 5 GiB (0x140000000) gives 1 here and 0x40000000 as the result.
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL WINAPI GetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor, DWORD length,
                             LPDWORD needed) {
  if (auto fault = CheckFault("GetFileSecurityW")) return Fail(*fault);
  // A null descriptor with length 0 is allowed, as that is how a caller asks for the size.
  if (path == nullptr || needed == nullptr || (descriptor == nullptr && length != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  MappedPath m = MapPath(std::u16string_view(path, WideLength(path)));
  if (m.error != 0) return Fail(m.error);
  if (!m.exists) return Fail(m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  SecurityParts all;
  if (!EntrySecurity(m.host, &all)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Parts that were not asked for stay empty in the block, so *needed depends on `what`.
  SecurityParts asked;
  if (what & OWNER_SECURITY_INFORMATION) asked.owner = all.owner;
  if (what & GROUP_SECURITY_INFORMATION) asked.group = all.group;
  if (what & DACL_SECURITY_INFORMATION) {
    asked.dacl_present = all.dacl_present;
    asked.dacl = all.dacl;
  }
  std::vector<BYTE> block = MakeSelfRelative(asked);
  *needed = static_cast<DWORD>(block.size());
  // *needed is already set at this point, so the caller can allocate that many bytes and call
  // again.
  if (length < block.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(descriptor, block.data(), block.size());
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
  if (auto fault = CheckFault("SetFileSecurityW")) return Fail(*fault);
  if (path == nullptr || descriptor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  SecurityParts given;
  if (!ReadSecurityDescriptor(descriptor, &given)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  MappedPath m = MapPath(std::u16string_view(path, WideLength(path)));
  if (m.error != 0) return Fail(m.error);
  if (!m.exists) return Fail(m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  SecurityParts parts;
  // Starts from the current or default descriptor and overwrites the parts named in `what`. The
  // first set on an entry therefore also stores the default owner and group.
  if (!EntrySecurity(m.host, &parts)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  if (what & OWNER_SECURITY_INFORMATION) {
    // Refusing here, before anything is written, leaves the stored descriptor as it was.
    if (given.owner.empty() || !CurrentTokenMayOwn(given.owner)) return Fail(ERROR_INVALID_OWNER);
    parts.owner = given.owner;
  }
  if (what & GROUP_SECURITY_INFORMATION) parts.group = given.group;
  if (what & DACL_SECURITY_INFORMATION) {
    // The flag travels with the ACL bytes: present with no bytes is a null DACL, which differs
    // from having no DACL.
    parts.dacl_present = given.dacl_present;
    parts.dacl = given.dacl;
  }
  std::vector<BYTE> block = MakeSelfRelative(parts);
  if (::lsetxattr(m.host.c_str(), kSecurityXattr, block.data(), block.size(), 0) != 0) {
    // Linux refuses user attributes on symbolic links with EPERM, which callers see as
    // ERROR_ACCESS_DENIED.
    return Fail(errno == EPERM ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno, "setxattr", m.host));
  }
  // Recorded only after the write succeeded, so a refused change leaves no journal entry.
  JournalRecordPath(m.host, USN_REASON_SECURITY_CHANGE);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, PBOOL defaulted) {
  if (auto fault = CheckFault("GetSecurityDescriptorOwner")) return Fail(*fault);
  if (descriptor == nullptr || owner == nullptr || defaulted == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Revision (byte 0) and control word (bytes 2 and 3) lie at the same place in both forms, so
  // they can be read before the form is known.
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  const WORD control = GetLe16(bytes + 2);
  if (control & SE_SELF_RELATIVE) {
    // In the self-relative form the owner is an offset from the start of the descriptor, and 0
    // means none. The returned pointer leads into the caller's block and lives no longer than it.
    const DWORD offset = GetLe32(bytes + 4);
    *owner = offset == 0 ? nullptr : const_cast<BYTE*>(bytes + offset);
  } else {
    *owner = static_cast<const SECURITY_DESCRIPTOR*>(descriptor)->Owner;
  }
  *defaulted = (control & SE_OWNER_DEFAULTED) != 0;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}
