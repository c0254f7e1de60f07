// GUIDs: a random GUID from random bytes, and the 8-4-4-4-12 text form.
//
//   GUID guid = platform::RandomGuid(bytes);              // version 4, RFC 4122 variant
//   char text[platform::kGuidTextLength];
//   platform::WriteGuidText(guid, text, platform::HexCase::kUpper);
//   bool ok = platform::ReadGuidText(text, &guid);
//
// The one generator and text codec under the RPC run-time's UUID functions
// and the foundation's GUID functions; each keeps its own byte source, case
// and rules around the 36 characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/hex.h"
#include "platform/win32/kernel/types.h"

namespace platform {

// Characters of the text, without braces or terminator.
inline constexpr std::size_t kGuidTextLength = 36;

// The 16 bytes as a GUID (fields little-endian), with the version nibble set
// to 4 and the variant bits of Data4[0] to binary 10.
GUID RandomGuid(const std::uint8_t bytes[16]);

// Writes the 36 characters (no terminator) to `text`.
void WriteGuidText(const GUID& guid, char* text, HexCase letters);

// Reads exactly the 36-character form at `text`, digits of either case, each
// field at its full width; what follows is not looked at. Writes each field
// into *guid as it is read, so a failure leaves the fields before it.
bool ReadGuidText(const char* text, GUID* guid);

}  // namespace platform
