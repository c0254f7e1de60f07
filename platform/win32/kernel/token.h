// Access tokens, security identifiers, privileges, ACLs and security
// descriptors.
//
// Tokens are kernel objects in the one handle table. The process has one
// primary token (by default an elevated administrator's: the programs'
// manifests ask for administrator rights); each thread may carry an
// impersonation token. Several handles to one token share it, so privileges
// enabled through one are seen through all. SIDs and ACLs are kept in their
// Windows binary layout (a SID is revision, count, six authority bytes and
// little-endian sub-authorities; an ACL is an 8-byte header and its ACEs).
//
//   HANDLE token;
//   OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
//   GetTokenInformation(token, TokenGroups, buffer, size, &needed);
//
// Tests describe other tokens with platform::TokenSpec:
//
//   platform::SetProcessTokenForTesting(platform::TokenSpec::FilteredAdministrator());
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"

using PSID = void*;
using PUCHAR = UCHAR*;
using PBOOL = BOOL*;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

inline constexpr BYTE SID_REVISION = 1;
inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups,
  TokenPrivileges,
  TokenOwner,
  TokenPrimaryGroup,
  TokenDefaultDacl,
  TokenSource,
  TokenType,
  TokenImpersonationLevel,
  TokenStatistics,
};

enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };

inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
inline constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
inline constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;
inline constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;

inline constexpr DWORD SE_GROUP_MANDATORY = 0x00000001;
inline constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
inline constexpr DWORD SE_GROUP_ENABLED = 0x00000004;
inline constexpr DWORD SE_GROUP_OWNER = 0x00000008;
inline constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010;
inline constexpr DWORD SE_GROUP_LOGON_ID = 0xC0000000;

inline constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

// SIDs.
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                     DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                     PSID* sid);
PVOID WINAPI FreeSid(PSID sid);
BOOL WINAPI IsValidSid(PSID sid);
DWORD WINAPI GetLengthSid(PSID sid);
BOOL WINAPI EqualSid(PSID a, PSID b);
BOOL WINAPI CopySid(DWORD size, PSID destination, PSID source);
PSID_IDENTIFIER_AUTHORITY WINAPI GetSidIdentifierAuthority(PSID sid);
PUCHAR WINAPI GetSidSubAuthorityCount(PSID sid);
DWORD* WINAPI GetSidSubAuthority(PSID sid, DWORD index);

// Tokens. Process and thread handles are the pseudo handles of
// GetCurrentProcess and GetCurrentThread.
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
// ERROR_NO_TOKEN when the thread does not impersonate.
BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, PHANDLE token);
// Serves TokenUser, TokenGroups, TokenPrivileges and TokenType.
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information,
                                DWORD length, PDWORD return_length);
// Succeeds with ERROR_NOT_ALL_ASSIGNED as the last error when the token
// lacks one of the privileges named.
BOOL WINAPI AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                                  PTOKEN_PRIVILEGES previous_state, PDWORD return_length);
BOOL WINAPI LookupPrivilegeValueA(LPCSTR system_name, LPCSTR name, PLUID luid);
BOOL WINAPI LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, PLUID luid);
enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous = 0,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation,
};
// A new token with the same contents (its own privilege states), of the
// given type. Needs TOKEN_DUPLICATE on the source.
BOOL WINAPI DuplicateTokenEx(HANDLE existing_token, DWORD desired_access, LPSECURITY_ATTRIBUTES attributes,
                             SECURITY_IMPERSONATION_LEVEL impersonation_level, TOKEN_TYPE token_type,
                             PHANDLE new_token);
// Impersonation of the calling thread.
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token);
BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token);
BOOL WINAPI RevertToSelf();
// With a null token: the thread's impersonation token, else the process
// token. Deny-only groups never make a member.
BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member);

// ACLs and security descriptors.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;

inline constexpr BYTE ACL_REVISION = 2;
inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
inline constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
inline constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
inline constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x4;
inline constexpr BYTE INHERIT_ONLY_ACE = 0x8;
inline constexpr BYTE INHERITED_ACE = 0x10;
inline constexpr DWORD NO_INHERITANCE = 0;
inline constexpr DWORD SUB_CONTAINERS_AND_OBJECTS_INHERIT = 3;

// The absolute form, with pointer-sized fields.
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};
using PSECURITY_DESCRIPTOR = void*;
// The parts of a descriptor that a call reads or changes.
using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
inline constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x8;
inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);
inline constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
inline constexpr WORD SE_GROUP_DEFAULTED = 0x0002;
inline constexpr WORD SE_DACL_PRESENT = 0x0004;
inline constexpr WORD SE_DACL_DEFAULTED = 0x0008;
inline constexpr WORD SE_SACL_PRESENT = 0x0010;
inline constexpr WORD SE_SELF_RELATIVE = 0x8000;

enum ACCESS_MODE { NOT_USED_ACCESS = 0, GRANT_ACCESS, SET_ACCESS, DENY_ACCESS, REVOKE_ACCESS };
enum MULTIPLE_TRUSTEE_OPERATION { NO_MULTIPLE_TRUSTEE = 0, TRUSTEE_IS_IMPERSONATE };
enum TRUSTEE_FORM { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME, TRUSTEE_BAD_FORM };
enum TRUSTEE_TYPE { TRUSTEE_IS_UNKNOWN = 0, TRUSTEE_IS_USER, TRUSTEE_IS_GROUP };

struct TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  LPWSTR ptstrName;  // the PSID for TRUSTEE_IS_SID
};

struct EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_W Trustee;
};
using PEXPLICIT_ACCESS_W = EXPLICIT_ACCESS_W*;

// Builds a new ACL (LocalAlloc; the caller frees it with LocalFree) from
// SID trustees: denying entries first, then granting ones. Merging into an
// old ACL, name trustees and revocation are not served
// (ERROR_CALL_NOT_IMPLEMENTED).
DWORD WINAPI SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old_acl, PACL* new_acl);
BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted);

namespace platform {

// A token's contents. SIDs are in binary form.
struct TokenSpec {
  struct Group {
    std::vector<BYTE> sid;
    DWORD attributes;
  };
  struct Privilege {
    std::u16string name;  // "SeShutdownPrivilege"
    DWORD attributes;
  };
  std::vector<BYTE> user;
  std::vector<Group> groups;
  std::vector<Privilege> privileges;

  // The process token of a program started elevated by an administrator.
  static TokenSpec ElevatedAdministrator();
  // An administrator's filtered token: Administrators is deny-only and only
  // a standard user's privileges remain.
  static TokenSpec FilteredAdministrator();
  static TokenSpec StandardUser();
};

// The binary form of a SID from its authority and sub-authorities.
std::vector<BYTE> MakeSid(std::uint64_t authority, std::initializer_list<DWORD> sub_authorities);

// Replaces the contents of the process token (handles open on it see it).
void SetProcessTokenForTesting(const TokenSpec& spec);
// A new token with full access, primary or impersonation.
HANDLE CreateTokenForTesting(const TokenSpec& spec, TOKEN_TYPE type);
// Process token back to the default; the calling thread stops impersonating.
void ResetTokensForTesting();

// Whether the calling thread's effective token holds the privilege enabled.
bool CurrentTokenHasPrivilegeEnabled(std::u16string_view name);

// The user and the groups (with their attributes) of the calling thread's
// effective token, for access checks against security descriptors.
struct TokenIdentity {
  std::vector<BYTE> user;
  std::vector<TokenSpec::Group> groups;
};
TokenIdentity CurrentTokenIdentity();

}  // namespace platform
