// The UUID functions of the RPC run-time: UuidCreate and the text forms.
//
// UuidCreate makes random (version 4) UUIDs, as Windows does since 2000; the
// text form is 36 lower-case hexadecimal characters with hyphens, no braces.
#pragma once

#include "platform/win32/types.h"

using RPC_STATUS = LONG;
using UUID = GUID;
using RPC_CSTR = unsigned char*;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;
inline constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

RPC_STATUS WINAPI UuidCreate(UUID* uuid);
// The text of a UUID in a string the caller frees with RpcStringFreeA.
RPC_STATUS WINAPI UuidToStringA(const UUID* uuid, RPC_CSTR* string_uuid);
// Reads exactly the 36-character form (either case); a null text gives the
// nil UUID. Anything else is RPC_S_INVALID_STRING_UUID.
RPC_STATUS WINAPI UuidFromStringA(RPC_CSTR string_uuid, UUID* uuid);
RPC_STATUS WINAPI RpcStringFreeA(RPC_CSTR* string);
