// The cryptographic provider functions the programs use for random bytes.
//
// Only the verify-context RSA provider is served: CryptGenRandom draws from
// the host's system generator (getrandom).
#pragma once

#include "platform/win32/kernel/types.h"

using HCRYPTPROV = ULONG_PTR;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014;
inline constexpr DWORD NTE_BAD_UID = 0x80090001;

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR provider_name, DWORD provider_type,
                                 DWORD flags);
BOOL WINAPI CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer);
BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
