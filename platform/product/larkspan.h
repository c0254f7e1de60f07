// The interface of Larkspan, the product's continuous-protection library,
// and its stand-in: a shared library "Larkspan.dll" exporting
// LarkspanGetApiVersion.
//
//   std::vector<std::uint8_t> entries(16);
//   LarkspanVersionRequest request{};
//   request.size = sizeof request;
//   request.buffer = entries.data();
//   request.buffer_size = 16;
//   DWORD r = get_api_version(&request);  // 0, or ERROR_INSUFFICIENT_BUFFER with entry_count set
//
// The stand-in answers from the machine's setting "product/larkspan" under
// the system root: a line "entries N" (1 when missing) gives the API
// versions it reports, a line "result R" makes every call answer R. Each
// entry it writes is 16 bytes: the version's four numbers, 32 bits each.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

// The record is passed in memory, so its buffer address is pointer-sized
// (the product's own 32-bit build has 28 bytes with a 32-bit address).
struct LarkspanVersionRequest {
  std::uint32_t size;         // sizeof(LarkspanVersionRequest)
  std::uint32_t reserved[3];  // 0
  std::uint32_t entry_count;  // set by the library
  void* buffer;               // the entries
  std::uint32_t buffer_size;  // bytes
};

inline constexpr std::size_t kLarkspanEntrySize = 16;

extern "C" DWORD WINAPI LarkspanGetApiVersion(LarkspanVersionRequest* request);
