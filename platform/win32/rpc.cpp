// UUIDs from the host's random source, and their text forms.
#include "platform/win32/rpc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/fault.h"

namespace {

// Creates UUIDs from 16 bytes of /dev/urandom and converts them to and from the 36-character text
// form. Text coming in is checked digit by digit, and the caller's UUID is written only once all
// of it has parsed. Text going out is a malloc block, which RpcStringFreeA releases. UuidCreate
// and UuidToStringA ask CheckFault first, so a fault found for their name is returned before any
// other work.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at text; false on any other character.
bool ReadHex(const unsigned char* text, int digits, unsigned long long* value) {
  *value = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(text[i]);
    // *value keeps the digits read so far, so callers may use it only after a true return.
    if (v < 0) return false;
    *value = (*value << 4) | static_cast<unsigned>(v);
  }
  return true;
}

}  // namespace

RPC_STATUS WINAPI UuidCreate(UUID* uuid) {
  if (auto fault = platform::CheckFault("UuidCreate")) return static_cast<RPC_STATUS>(*fault);
  unsigned char bytes[16];
  std::FILE* source = std::fopen("/dev/urandom", "rb");
  if (source == nullptr) return RPC_S_UUID_NO_ADDRESS;
  bool ok = std::fread(bytes, 1, sizeof bytes, source) == sizeof bytes;
  std::fclose(source);
  if (!ok) return RPC_S_UUID_NO_ADDRESS;
  // Forces the high four bits to 0100: a random 0xE7 becomes 0x47, and the third text group starts
  // with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Forces the top two bits to 10: 0xFF becomes 0xBF, so the fourth text group starts with 8, 9, a
  // or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // The bytes are joined high byte first, so the text shows them in the order drawn whatever the
  // host's byte order.
  uuid->Data1 = (static_cast<DWORD>(bytes[0]) << 24) | (static_cast<DWORD>(bytes[1]) << 16) |
                (static_cast<DWORD>(bytes[2]) << 8) | bytes[3];
  uuid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  uuid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  std::memcpy(uuid->Data4, bytes + 8, 8);
  return RPC_S_OK;
}

RPC_STATUS WINAPI UuidToStringA(const UUID* uuid, RPC_CSTR* string_uuid) {
  if (auto fault = platform::CheckFault("UuidToStringA")) return static_cast<RPC_STATUS>(*fault);
  // 32 digits, 4 hyphens and the terminator make 37.
  auto* text = static_cast<unsigned char*>(std::malloc(37));
  if (text == nullptr) return RPC_S_OUT_OF_MEMORY;
  std::snprintf(reinterpret_cast<char*>(text), 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(uuid->Data1), uuid->Data2, uuid->Data3, uuid->Data4[0], uuid->Data4[1],
                uuid->Data4[2], uuid->Data4[3], uuid->Data4[4], uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
  *string_uuid = text;
  return RPC_S_OK;
}

RPC_STATUS WINAPI UuidFromStringA(RPC_CSTR string_uuid, UUID* uuid) {
  if (string_uuid == nullptr) {
    std::memset(uuid, 0, sizeof *uuid);
    return RPC_S_OK;
  }
  const unsigned char* t = string_uuid;
  // The length is tested first, which keeps every fixed index below inside the string.
  if (std::strlen(reinterpret_cast<const char*>(t)) != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' ||
      t[23] != '-') {
    return RPC_S_INVALID_STRING_UUID;
  }
  unsigned long long d1, d2, d3, v;
  if (!ReadHex(t, 8, &d1) || !ReadHex(t + 9, 4, &d2) || !ReadHex(t + 14, 4, &d3)) return RPC_S_INVALID_STRING_UUID;
  BYTE d4[8];
  // Where each byte of Data4 starts in the text; the step from 21 to 24 passes the hyphen at 23.
  const int offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(t + offsets[i], 2, &v)) return RPC_S_INVALID_STRING_UUID;
    d4[i] = static_cast<BYTE>(v);
  }
  uuid->Data1 = static_cast<DWORD>(d1);
  uuid->Data2 = static_cast<WORD>(d2);
  uuid->Data3 = static_cast<WORD>(d3);
  std::memcpy(uuid->Data4, d4, 8);
  return RPC_S_OK;
}

RPC_STATUS WINAPI RpcStringFreeA(RPC_CSTR* string) {
  if (string == nullptr) return RPC_S_OK;
  // free ignores null, and the pointer is cleared afterwards, so a second call through the same
  // variable does nothing.
  std::free(*string);
  *string = nullptr;
  return RPC_S_OK;
}
