// UUIDs from the host's random source, and their text forms.
#include "platform/win32/network/rpc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/fault.h"
#include "platform/win32/kernel/guid.h"

// Writes *uuid only after all 16 random bytes were read; failing to open the source and a short
// read give the same status.
RPC_STATUS WINAPI UuidCreate(UUID* uuid) {
  if (auto fault = platform::CheckFault("UuidCreate")) return static_cast<RPC_STATUS>(*fault);
  unsigned char bytes[16];
  std::FILE* source = std::fopen("/dev/urandom", "rb");
  if (source == nullptr) return RPC_S_UUID_NO_ADDRESS;
  // The outcome is kept so that the source is closed on both paths.
  bool ok = std::fread(bytes, 1, sizeof bytes, source) == sizeof bytes;
  std::fclose(source);
  if (!ok) return RPC_S_UUID_NO_ADDRESS;
  *uuid = platform::RandomGuid(bytes);
  return RPC_S_OK;
}

RPC_STATUS WINAPI UuidToStringA(const UUID* uuid, RPC_CSTR* string_uuid) {
  if (auto fault = platform::CheckFault("UuidToStringA")) return static_cast<RPC_STATUS>(*fault);
  // Allocated with malloc because RpcStringFreeA releases it with free; the extra byte is for the
  // terminator.
  auto* text = static_cast<unsigned char*>(std::malloc(platform::kGuidTextLength + 1));
  if (text == nullptr) return RPC_S_OUT_OF_MEMORY;
  platform::WriteGuidText(*uuid, reinterpret_cast<char*>(text), platform::HexCase::kLower);
  text[platform::kGuidTextLength] = 0;
  *string_uuid = text;
  return RPC_S_OK;
}

RPC_STATUS WINAPI UuidFromStringA(RPC_CSTR string_uuid, UUID* uuid) {
  if (string_uuid == nullptr) {
    std::memset(uuid, 0, sizeof *uuid);
    return RPC_S_OK;
  }
  const char* text = reinterpret_cast<const char*>(string_uuid);
  // Parsing into a local leaves the caller's UUID untouched when the text is refused.
  UUID read{};
  // The length is checked first, so a valid UUID followed by more text is refused too.
  if (std::strlen(text) != platform::kGuidTextLength || !platform::ReadGuidText(text, &read)) {
    return RPC_S_INVALID_STRING_UUID;
  }
  *uuid = read;
  return RPC_S_OK;
}

RPC_STATUS WINAPI RpcStringFreeA(RPC_CSTR* string) {
  if (string == nullptr) return RPC_S_OK;
  // The caller's pointer is cleared afterwards, so freeing the same variable again does nothing.
  std::free(*string);
  *string = nullptr;
  return RPC_S_OK;
}
