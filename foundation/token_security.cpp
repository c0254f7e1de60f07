// Tokens, privileges and security descriptors over the Win32 functions.
#include "foundation/token_security.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/system_utilities.h"
#include "platform/base/digit_run.h"
#include "platform/base/utf.h"

namespace Common {
namespace {

// Closes a token this module opened, keeping the last error of the work.
class OwnedToken {
 public:
  explicit OwnedToken(HANDLE token) : token_(token) {}
  ~OwnedToken() {
    // Null is the usual case when the caller supplied the token: the functions below pass only a
    // handle they opened themselves.
    if (token_ != nullptr && token_ != INVALID_HANDLE_VALUE) {
      DWORD error = ::GetLastError();
      ::CloseHandle(token_);
      ::SetLastError(error);
    }
  }
  // A copy would close the same handle twice.
  OwnedToken(const OwnedToken&) = delete;
  OwnedToken& operator=(const OwnedToken&) = delete;

 private:
  HANDLE token_;
};

// Reads one number of a SID text as sscanf's %i does: decimal, 0x
// hexadecimal, or octal after a leading zero. No sign is accepted.
bool ReadNumber(const char16_t*& p, std::uint64_t* value) {
  unsigned base = 10;
  // p[1] is looked at only after a '0', so the test never reads past the terminator.
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == u'0') {
    // The leading zero is not skipped, so a plain "0" still has one digit and reads as 0; "010"
    // reads as 8.
    base = 8;
  }
  platform::DigitRun run = platform::ReadDigitRun(std::u16string_view(p), UINT64_MAX, base);
  if (run.overflow) return false;
  p += run.length;
  *value = run.value;
  // Fails when no digit was found, as for an empty text or a bare "0x".
  return run.length > 0;
}

using CheckTokenMembershipFn = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
using SetEntriesInAclFn = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*);
using Wow64DisableFn = BOOL(WINAPI*)(PVOID*);
using Wow64RevertFn = BOOL(WINAPI*)(PVOID);
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, BOOL*);

struct Wow64Functions {
  Wow64DisableFn disable = nullptr;
  Wow64RevertFn revert = nullptr;
};

const Wow64Functions& Wow64Redirection() {
  static const Wow64Functions functions = [] {
    Wow64Functions f;
    HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    if (kernel32 == nullptr) return f;
    f.disable = reinterpret_cast<Wow64DisableFn>(::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    f.revert = reinterpret_cast<Wow64RevertFn>(::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
    // Both functions or neither: redirection must not be switched off without a way to restore it.
    if (f.disable == nullptr || f.revert == nullptr) f = {};
    return f;
  }();
  return functions;
}

SetEntriesInAclFn SetEntriesInAcl() {
  // Looked up once; the result, null included, is kept for the life of the process.
  static const SetEntriesInAclFn function = [] {
    HMODULE advapi = ::GetModuleHandleA("advapi32");
    return advapi == nullptr ? nullptr
                             : reinterpret_cast<SetEntriesInAclFn>(::GetProcAddress(advapi, "SetEntriesInAclW"));
  }();
  return function;
}

}  // namespace

// Prefers the thread's token, so an impersonating thread is judged by the identity it has taken
// on. The caller closes the handle; failure is INVALID_HANDLE_VALUE, not null.
HANDLE OpenCurrentToken(DWORD access, bool open_as_self) {
  HANDLE token = nullptr;
  if (::OpenThreadToken(::GetCurrentThread(), access, open_as_self ? TRUE : FALSE, &token)) return token;
  // Only a thread without a token falls back to the process token. After another failure, such as
  // denied access, the fallback would answer for the wrong identity.
  if (::GetLastError() != ERROR_NO_TOKEN) return INVALID_HANDLE_VALUE;
  if (::OpenProcessToken(::GetCurrentProcess(), access, &token)) return token;
  return INVALID_HANDLE_VALUE;
}

// Returns the information in a block the caller owns, or null with the last error set. SIDs in the
// result point into that same block, so they are valid only while it lives.
std::unique_ptr<std::uint8_t[]> GetTokenInformationAlloc(TOKEN_INFORMATION_CLASS information_class, HANDLE token) {
  HANDLE opened = nullptr;
  if (token == nullptr) {
    opened = OpenCurrentToken(TOKEN_QUERY, true);
    if (opened == INVALID_HANDLE_VALUE) return nullptr;
    token = opened;
  }
  // Built from `opened`, not `token`, so a handle passed in by the caller stays open.
  OwnedToken closer(opened);
  DWORD size = 0;
  // The first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER, leaving
  // the needed byte count in size.
  if (!::GetTokenInformation(token, information_class, nullptr, 0, &size)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return nullptr;
    ::SetLastError(ERROR_SUCCESS);
  }
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
  if (!block) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!::GetTokenInformation(token, information_class, block.get(), size, &size)) return nullptr;
  ::SetLastError(ERROR_SUCCESS);
  return block;
}

// Writes the SID as text, for example S-1-5-32-544. `size` counts characters and must include room
// for the terminator; on failure the buffer is left untouched.
bool SidToText(char16_t* buffer, std::size_t size, PSID sid) {
  if (buffer == nullptr || sid == nullptr || !::IsValidSid(sid)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const BYTE* a = ::GetSidIdentifierAuthority(sid)->Value;
  // Room for the longest case: a SID has at most 15 sub-authorities, each a dash and up to ten
  // digits, 11 characters. The 28 before them cover "S-1-" and a 14-character hexadecimal
  // authority.
  char text[16 + 12 + 15 * 11 + 1];
  int n = std::snprintf(text, sizeof text, "S-%lu-", 1ul);
  // The authority is a 48-bit big-endian number. It is written in decimal when it fits in 32 bits
  // (bytes 0,0,0,0,0,5 give "5"), otherwise as all six bytes in hexadecimal.
  if (a[0] != 0 || a[1] != 0) {
    n += std::snprintf(text + n, sizeof text - n, "0x%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  } else {
    unsigned long low = (static_cast<unsigned long>(a[2]) << 24) | (a[3] << 16) | (a[4] << 8) | a[5];
    n += std::snprintf(text + n, sizeof text - n, "%lu", low);
  }
  UCHAR count = *::GetSidSubAuthorityCount(sid);
  for (UCHAR i = 0; i < count; ++i) {
    n += std::snprintf(text + n, sizeof text - n, "-%lu", static_cast<unsigned long>(*::GetSidSubAuthority(sid, i)));
  }
  // n leaves out the terminator: "S-1-5-18" has n = 8 and needs a size of 9.
  if (static_cast<std::size_t>(n) + 1 > size) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  for (int i = 0; i <= n; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
  ::SetLastError(ERROR_SUCCESS);
  return true;
}

bool GetCurrentUserSidText(char16_t* buffer, std::size_t size, HANDLE token) {
  auto block = GetTokenInformationAlloc(TokenUser, token);
  if (!block) return false;
  // The SID lies inside the block, which therefore has to stay alive until the text is written.
  return SidToText(buffer, size, reinterpret_cast<TOKEN_USER*>(block.get())->User.Sid);
}

// Parses S-1-authority-sub... into a new SID that the caller frees with FreeSid. The last error is
// set up front, so each early return for malformed text already reports ERROR_INVALID_PARAMETER.
PSID SidFromText(const char16_t* text) {
  ::SetLastError(ERROR_INVALID_PARAMETER);
  if (text == nullptr || text[0] != u'S' || text[1] != u'-') return nullptr;
  const char16_t* p = text + 2;
  // Revision, authority and up to eight sub-authorities. "S-1-5-32-544" gives 1, 5, 32, 544 and a
  // count of 4, so two sub-authorities are passed on.
  std::uint64_t numbers[10];
  int count = 0;
  for (;;) {
    if (count == 10) return nullptr;  // more than eight sub-authorities
    if (!ReadNumber(p, &numbers[count])) return nullptr;
    ++count;
    if (*p == 0) break;
    if (*p != u'-') return nullptr;
    // A number must follow the dash, so a text ending in "-" fails at the next read.
    ++p;
  }
  if (count < 2 || numbers[0] != 1 || numbers[1] > 0xFFFFFFFFFFFFull) return nullptr;
  DWORD subs[8] = {};
  for (int i = 2; i < count; ++i) {
    // A value cut to 32 bits would name another account.
    if (numbers[i] > 0xFFFFFFFFull) return nullptr;
    subs[i - 2] = static_cast<DWORD>(numbers[i]);
  }
  SID_IDENTIFIER_AUTHORITY authority;
  // Stores the authority with its highest byte first: 5 becomes 0,0,0,0,0,5.
  for (int i = 0; i < 6; ++i) authority.Value[i] = static_cast<BYTE>(numbers[1] >> (8 * (5 - i)));
  PSID sid = nullptr;
  if (!::AllocateAndInitializeSid(&authority, static_cast<BYTE>(count - 2), subs[0], subs[1], subs[2], subs[3],
                                  subs[4], subs[5], subs[6], subs[7], &sid)) {
    return nullptr;
  }
  return sid;
}

// Switches a privilege the token already holds on or off; it cannot add one. A null token means
// the current thread's or process's, and a token passed in needs adjust rights.
bool EnablePrivilege(const char* name, HANDLE token, bool enable) {
  HANDLE opened = nullptr;
  if (token == nullptr) {
    opened = OpenCurrentToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, true);
    if (opened == INVALID_HANDLE_VALUE) return false;
    token = opened;
  }
  OwnedToken closer(opened);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!::LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid)) return false;
  if (!::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return false;
  // AdjustTokenPrivileges succeeds even when the token lacks the privilege and tells so only
  // through the last error, ERROR_NOT_ALL_ASSIGNED.
  return ::GetLastError() == ERROR_SUCCESS;
}

namespace {

// The attributes of the privilege in the token; none when the token lacks
// it. *queried tells whether the token's privileges could be read at all.
std::optional<DWORD> PrivilegeAttributes(const char* name, HANDLE token, bool* queried) {
  *queried = false;
  LUID luid;
  // An unknown privilege name also leaves *queried false, since the token is never read.
  if (!::LookupPrivilegeValueA(nullptr, name, &luid)) return std::nullopt;
  auto block = GetTokenInformationAlloc(TokenPrivileges, token);
  if (!block) return std::nullopt;
  *queried = true;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.get());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID& held = privileges->Privileges[i].Luid;
    if (held.LowPart == luid.LowPart && held.HighPart == luid.HighPart) return privileges->Privileges[i].Attributes;
  }
  return std::nullopt;
}

}  // namespace

// True when the token holds the privilege, whether enabled or not. On false, *queried separates a
// privilege that is missing from one that could not be looked up.
bool GetPrivilegeState(const char* name, HANDLE token, bool* queried) {
  return PrivilegeAttributes(name, token, queried).has_value();
}

bool IsPrivilegeEnabled(const char* name, HANDLE token) {
  bool queried = false;
  std::optional<DWORD> attributes = PrivilegeAttributes(name, token, &queried);
  return attributes && (*attributes & SE_PRIVILEGE_ENABLED) != 0;
}

// Mode 0 asks CheckTokenMembership where the system is Windows 2000 or later. Otherwise the
// token's group list is walked: mode 1 counts only enabled groups, other modes also count disabled
// ones.
bool IsTokenMember(PSID sid, int mode) {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  bool windows2000 = ::GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                     version.dwMajorVersion >= 5;
  if (windows2000 && mode == 0) {
    HMODULE advapi = ::LoadLibraryA("advapi32.dll");
    if (advapi == nullptr) return false;
    auto check = reinterpret_cast<CheckTokenMembershipFn>(::GetProcAddress(advapi, "CheckTokenMembership"));
    bool member = false;
    if (check != nullptr) {
      HANDLE impersonation = nullptr;
      // With a null token CheckTokenMembership works from the calling thread's own identity, so a
      // thread that is not impersonating needs no handle here.
      if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &impersonation)) impersonation = nullptr;
      OwnedToken closer(impersonation);
      BOOL is_member = FALSE;
      // Both are needed: the call must succeed and its answer must be yes.
      member = check(impersonation, sid, &is_member) && is_member;
    }
    ::FreeLibrary(advapi);
    return member;
  }
  auto block = GetTokenInformationAlloc(TokenGroups, nullptr);
  if (!block) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(block.get());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    DWORD attributes = groups->Groups[i].Attributes;
    if (!::EqualSid(groups->Groups[i].Sid, sid)) continue;
    // A deny-only group only ever denies; it makes nobody a member.
    if (attributes & SE_GROUP_USE_FOR_DENY_ONLY) continue;
    if (mode == 1 && !(attributes & SE_GROUP_ENABLED)) continue;
    return true;
  }
  return false;
}

bool IsAdministrator(int mode) {
  // Windows 9x has no account security, so every user counts as an administrator.
  if (IsWindows9x()) return true;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  // Builds S-1-5-32-544, the built-in Administrators group; the count of 2 makes the trailing
  // zeros unused.
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
    return false;
  }
  bool member = IsTokenMember(administrators, mode);
  ::FreeSid(administrators);
  return member;
}

bool IsWow64Process() {
  HMODULE kernel32 = ::GetModuleHandleA("kernel32");
  if (kernel32 == nullptr) return false;
  auto function = reinterpret_cast<IsWow64ProcessFn>(::GetProcAddress(kernel32, "IsWow64Process"));
  BOOL wow64 = FALSE;
  // A system without the function has no WOW64, so its absence answers false.
  return function != nullptr && function(::GetCurrentProcess(), &wow64) && wow64;
}

// Redirection is switched per thread, so the scope has to end on the thread that began it.
Wow64FsRedirectionScope::Wow64FsRedirectionScope() {
  const Wow64Functions& f = Wow64Redirection();
  if (f.disable != nullptr) disabled_ = f.disable(&previous_) != FALSE;
}

Wow64FsRedirectionScope::~Wow64FsRedirectionScope() {
  // disabled_ is set only after disable was found, and the two functions are found together, so
  // revert is not null here.
  if (disabled_) Wow64Redirection().revert(previous_);
}

SecurityDescriptorHolder::~SecurityDescriptorHolder() { Release(); }

// The descriptor and its DACL are separate LocalAlloc blocks. Clearing the fields makes a second
// call harmless, and `error` is left alone, which the failure paths of BuildSecurityDescriptor
// rely on.
void SecurityDescriptorHolder::Release() {
  if (attributes.lpSecurityDescriptor != nullptr) ::LocalFree(attributes.lpSecurityDescriptor);
  if (dacl_owned && dacl != nullptr) ::LocalFree(dacl);
  attributes.lpSecurityDescriptor = nullptr;
  dacl = nullptr;
  dacl_owned = false;
}

// Turns a list ended by a null trustee into security attributes owned by the holder. Returns 0 or
// an error code, which is also kept in holder.error.
DWORD BuildSecurityDescriptor(SecurityDescriptorHolder& holder, const SecurityEntry* entries) {
  holder.Release();
  holder.attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  holder.attributes.bInheritHandle = FALSE;
  holder.error = 0;
  // With nothing to restrict, this succeeds with a null descriptor, which gives the created object
  // default security.
  if (IsWindows9x() || entries == nullptr || entries[0].trustee == nullptr) return 0;
  SetEntriesInAclFn set_entries = SetEntriesInAcl();
  if (set_entries == nullptr) return holder.error = ERROR_PROC_NOT_FOUND;

  std::size_t count = 0;
  while (entries[count].trustee != nullptr) ++count;
  std::vector<EXPLICIT_ACCESS_W> table;
  std::vector<PSID> made;  // SIDs from texts, freed with FreeSid
  // Keeps the token blocks alive, because the current user's SID points into them. Those SIDs stay
  // out of `made`, since FreeSid must not be called on them.
  std::vector<std::unique_ptr<std::uint8_t[]>> user_blocks;
  try {
    table.resize(count);
    // Reserved up front so that the later push_back calls cannot throw and leak the SIDs already
    // made.
    made.reserve(count);
    user_blocks.reserve(count);
  } catch (const std::bad_alloc&) {
    return holder.error = ERROR_NOT_ENOUGH_MEMORY;
  }
  auto free_sids = [&] {
    for (PSID sid : made) ::FreeSid(sid);
  };
  for (std::size_t i = 0; i < count; ++i) {
    EXPLICIT_ACCESS_W& e = table[i];
    e = EXPLICIT_ACCESS_W{};
    e.grfAccessPermissions = entries[i].access;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = entries[i].inheritance;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    e.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    PSID sid = nullptr;
    if (platform::EqualsNoCase(entries[i].trustee, u"!CurUser")) {
      auto block = GetTokenInformationAlloc(TokenUser, nullptr);
      if (block) {
        sid = reinterpret_cast<TOKEN_USER*>(block.get())->User.Sid;
        user_blocks.push_back(std::move(block));
      }
    } else {
      sid = SidFromText(entries[i].trustee);
      if (sid != nullptr) made.push_back(sid);
    }
    if (sid == nullptr) {
      holder.error = ::GetLastError();
      // Guarantees a non-zero code, since 0 would tell the caller that the descriptor was built.
      if (holder.error == 0) holder.error = ERROR_INVALID_SID;
      free_sids();
      return holder.error;
    }
    // With TRUSTEE_IS_SID this field carries a SID pointer, not a name.
    e.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
  }
  PACL dacl = nullptr;
  holder.error = set_entries(static_cast<ULONG>(count), table.data(), nullptr, &dacl);
  // The new ACL holds its own copies of the SIDs, so they can go whether or not the call
  // succeeded.
  free_sids();
  if (holder.error != 0) return holder.error;
  // Handed over at once, so that Release frees the DACL on the failure paths below.
  holder.dacl = dacl;
  holder.dacl_owned = true;
  void* descriptor = ::LocalAlloc(LPTR, sizeof(SECURITY_DESCRIPTOR));
  if (descriptor == nullptr) {
    holder.Release();
    return holder.error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!::InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(descriptor, TRUE, dacl, FALSE)) {
    // Read before the clean-up calls, which could change the last error. The descriptor is not yet
    // in the holder and is freed separately.
    holder.error = ::GetLastError();
    ::LocalFree(descriptor);
    holder.Release();
    return holder.error;
  }
  // The descriptor refers to the DACL by pointer, without copying it, so the holder has to keep
  // both for as long as the attributes are used.
  holder.attributes.lpSecurityDescriptor = descriptor;
  return 0;
}

}  // namespace Common
