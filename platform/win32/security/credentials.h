// The credential manager: CredWriteW, CredReadW, CredDeleteW, CredEnumerateW,
// CredFree, CredMarshalCredentialW and CredUnmarshalCredentialW.
//
// Each user's credentials live in one store file under the system root
// ("credentials" folder, readable and writable by its owner only); a store
// that others may read or write is refused (ERROR_ACCESS_DENIED), as is one
// that is no regular file.
//
//   CREDENTIALW c{};
//   c.Type = CRED_TYPE_GENERIC;
//   c.TargetName = target;
//   c.CredentialBlobSize = size; c.CredentialBlob = bytes;
//   c.Persist = CRED_PERSIST_LOCAL_MACHINE;
//   CredWriteW(&c, 0);
//   PCREDENTIALW found = nullptr;
//   if (CredReadW(target, CRED_TYPE_GENERIC, 0, &found)) { ...; CredFree(found); }
#pragma once

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD CRED_TYPE_GENERIC = 1;
inline constexpr DWORD CRED_TYPE_DOMAIN_PASSWORD = 2;
inline constexpr DWORD CRED_TYPE_DOMAIN_CERTIFICATE = 3;
inline constexpr DWORD CRED_TYPE_DOMAIN_VISIBLE_PASSWORD = 4;
inline constexpr DWORD CRED_TYPE_GENERIC_CERTIFICATE = 5;
inline constexpr DWORD CRED_TYPE_DOMAIN_EXTENDED = 6;
inline constexpr DWORD CRED_PERSIST_SESSION = 1;
inline constexpr DWORD CRED_PERSIST_LOCAL_MACHINE = 2;
inline constexpr DWORD CRED_PERSIST_ENTERPRISE = 3;
inline constexpr DWORD CRED_PRESERVE_CREDENTIAL_BLOB = 0x1;
inline constexpr DWORD CRED_ENUMERATE_ALL_CREDENTIALS = 0x1;
inline constexpr DWORD CRED_MAX_CREDENTIAL_BLOB_SIZE = 5 * 512;
inline constexpr DWORD CRED_MAX_GENERIC_TARGET_NAME_LENGTH = 32767;
inline constexpr DWORD CRED_MAX_DOMAIN_TARGET_NAME_LENGTH = 337;
inline constexpr DWORD CRED_MAX_USERNAME_LENGTH = 513;
inline constexpr DWORD CRED_MAX_STRING_LENGTH = 256;
inline constexpr DWORD CRED_MAX_ATTRIBUTES = 64;
inline constexpr DWORD CRED_MAX_VALUE_SIZE = 256;

// Adds or replaces the credential of the same target and type. Errors:
// ERROR_INVALID_PARAMETER for a null record, an unknown type or persistence,
// a missing or too long target, a too large blob, too many or malformed
// attributes; ERROR_BAD_USERNAME for a domain type without a user name;
// ERROR_INVALID_FLAGS for flags other than CRED_PRESERVE_CREDENTIAL_BLOB,
// which keeps the stored blob and is ERROR_NOT_FOUND when there is none.
// LastWritten is set to the time of the write.
BOOL WINAPI CredWriteW(PCREDENTIALW credential, DWORD flags);
// The credential of that target (compared without case) and type, in one
// block the caller frees with CredFree. The blob of a domain password is not
// given out (size 0), as Windows keeps it for the system. ERROR_NOT_FOUND,
// ERROR_INVALID_PARAMETER (null target or output), ERROR_INVALID_FLAGS.
BOOL WINAPI CredReadW(LPCWSTR target_name, DWORD type, DWORD flags, PCREDENTIALW* credential);
BOOL WINAPI CredDeleteW(LPCWSTR target_name, DWORD type, DWORD flags);
// The user's credentials whose target matches the filter (a name, or a
// prefix ending in "*"; null for all), as an array of pointers in one block
// for CredFree. ERROR_NOT_FOUND when none matches; ERROR_INVALID_FLAGS for
// flags other than CRED_ENUMERATE_ALL_CREDENTIALS, which takes no filter
// (ERROR_INVALID_PARAMETER with one).
BOOL WINAPI CredEnumerateW(LPCWSTR filter, DWORD flags, DWORD* count, PCREDENTIALW** credentials);
// Frees what the functions above and CredMarshal/UnmarshalCredentialW
// returned; null is ignored.
void WINAPI CredFree(PVOID buffer);
// A certificate's hash (CertCredential) or a user name
// (UsernameTargetCredential) as text of the form "@@" + type letter + the
// bytes, six bits a character; CredFree frees it. ERROR_INVALID_PARAMETER
// for another type, a null record or name, a certificate record too small.
BOOL WINAPI CredMarshalCredentialW(CRED_MARSHAL_TYPE type, PVOID credential, LPWSTR* marshaled);
// The reverse: the type and a CERT_CREDENTIAL_INFO or
// USERNAME_TARGET_CREDENTIAL_INFO for CredFree. ERROR_INVALID_PARAMETER for
// text that is not a marshaled credential.
BOOL WINAPI CredUnmarshalCredentialW(LPCWSTR marshaled, PCRED_MARSHAL_TYPE type, PVOID* credential);
