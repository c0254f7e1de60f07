// Helpers for tokens and security objects: the calling thread's effective
// token, token information, SIDs as text, privileges, the Administrators
// test, scoped WOW64 file-system redirection, and a security descriptor whose
// DACL is built from trustee texts.
//
// Nothing here throws: a false or null result means GetLastError() says why.
//
//   if (!Common::EnablePrivilege("SeShutdownPrivilege", nullptr, true)) { ... GetLastError() ... }
//
//   Common::SecurityDescriptorHolder holder;
//   const Common::SecurityEntry entries[] = {{u"!CurUser", 0xF003F, 2}, {nullptr, 0, 0}};
//   Common::BuildSecurityDescriptor(holder, entries);
//   CreateDirectoryW(path, holder.error == 0 ? &holder.attributes : nullptr);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32/modules/win32.h"

namespace Common {

// The thread's impersonation token, else the process token; any failure but
// ERROR_NO_TOKEN gives INVALID_HANDLE_VALUE. The caller closes the handle.
HANDLE OpenCurrentToken(DWORD access, bool open_as_self);

// The information block of a class, owned by the caller, or null with the
// last error of the failing step. A null token means the current token.
std::unique_ptr<std::uint8_t[]> GetTokenInformationAlloc(TOKEN_INFORMATION_CLASS information_class, HANDLE token);

// "S-1-5-32-544": the authority in decimal, switching to "0x" and twelve hex
// digits when it does not fit in its low 32 bits. A null or invalid SID or buffer
// gives ERROR_INVALID_PARAMETER, a buffer of fewer than `size` characters
// than the text needs ERROR_INSUFFICIENT_BUFFER.
bool SidToText(char16_t* buffer, std::size_t size, PSID sid);
bool GetCurrentUserSidText(char16_t* buffer, std::size_t size, HANDLE token);
// The SID of a text "S-1-<authority>[-<sub>]..." (numbers in C notation:
// decimal, 0x hexadecimal, leading-zero octal), freed with FreeSid; null
// (ERROR_INVALID_PARAMETER) for any other revision, more than eight
// sub-authorities, values out of range or trailing characters.
PSID SidFromText(const char16_t* text);

// Enables or disables a privilege; false when the token lacks it
// (ERROR_NOT_ALL_ASSIGNED) or any step fails.
bool EnablePrivilege(const char* name, HANDLE token, bool enable);
// True when the token holds the privilege, enabled or not; *queried tells
// whether the token's privileges could be read at all.
bool GetPrivilegeState(const char* name, HANDLE token, bool* queried);
// True when the token holds the privilege and it is enabled; false when it
// lacks it, holds it disabled, or its privileges cannot be read.
bool IsPrivilegeEnabled(const char* name, HANDLE token);

// Mode 0 asks CheckTokenMembership (Windows 2000 and later); mode 1 counts
// enabled matching groups of the current token; other modes any matching
// group. A deny-only group never makes a member.
bool IsTokenMember(PSID sid, int mode);
// Always true on Windows 9x.
bool IsAdministrator(int mode);
bool IsWow64Process();

// Switches WOW64 file-system redirection off for the life of the scope
// (nothing on a Windows without WOW64).
class Wow64FsRedirectionScope {
 public:
  Wow64FsRedirectionScope();
  ~Wow64FsRedirectionScope();
  Wow64FsRedirectionScope(const Wow64FsRedirectionScope&) = delete;
  Wow64FsRedirectionScope& operator=(const Wow64FsRedirectionScope&) = delete;
  bool disabled() const { return disabled_; }

 private:
  PVOID previous_ = nullptr;
  bool disabled_ = false;
};

// A descriptor for create calls: pass `attributes` when `error` is 0.
struct SecurityDescriptorHolder {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  DWORD error = 0;
  PACL dacl = nullptr;
  bool dacl_owned = false;

  SecurityDescriptorHolder() = default;
  ~SecurityDescriptorHolder();
  SecurityDescriptorHolder(const SecurityDescriptorHolder&) = delete;
  SecurityDescriptorHolder& operator=(const SecurityDescriptorHolder&) = delete;
  void Release();
};

// One allowed entry: "!CurUser" (any case) names the current token's user,
// any other trustee is a SID text.
struct SecurityEntry {
  const char16_t* trustee;
  DWORD access;
  DWORD inheritance;
};

// Builds the holder from entries ended by a null trustee; returns the
// holder's error (127 without SetEntriesInAclW, 8 out of memory, else the
// failing call's Win32 error). Windows 9x and an empty list leave the
// descriptor null: default security.
DWORD BuildSecurityDescriptor(SecurityDescriptorHolder& holder, const SecurityEntry* entries);

}  // namespace Common
