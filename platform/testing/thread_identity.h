// Test helpers that tell whom the calling thread runs as, through the token
// functions a Windows program would use (header only: the test programs that
// include it link the layer).
#pragma once

#include <vector>

#include "platform/win32/modules/win32.h"

namespace platform::testing {

// The user SID of the calling thread's effective token (its own when it
// impersonates, else the process's); empty when it cannot be read.
inline std::vector<BYTE> CurrentUser() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  }
  std::vector<BYTE> buffer(256);
  DWORD needed = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
  CloseHandle(token);
  if (!ok) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const auto* sid = static_cast<const BYTE*>(user->User.Sid);
  return std::vector<BYTE>(sid, sid + GetLengthSid(user->User.Sid));
}

// True when the calling thread has a token of its own.
inline bool Impersonating() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
  CloseHandle(token);
  return true;
}

}  // namespace platform::testing
