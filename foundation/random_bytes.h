// Random bytes from the system's cryptographic provider, and random GUIDs.
//
//   std::uint8_t id[8];
//   Common::GenerateRandomBytes(id, sizeof id, false);
//   GUID guid;
//   Common::GenerateGuid(&guid, 0);   // version 4, RFC 4122 variant
//
// The provider is set up on the first call, under the process identity.
// Without a provider a strict call fails; otherwise the run-time library's
// generator fills the buffer, which is not fit for secrets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/kernel/types.h"

namespace Common {

bool GenerateRandomBytes(void* buffer, std::size_t length, bool strict);

// Kind 0 only; any other kind answers false.
bool GenerateGuid(GUID* guid, int kind);

// Forgets the one-time set-up, so the next call sets the provider up again.
void ResetRandomBytesForTesting();

}  // namespace Common
