// The buffer rule of the Win32 functions that copy a text out to a caller's
// buffer of `size` characters: with room for the text and its terminator the
// text is copied and its length returned; without (or with no buffer) nothing
// is written and the size needed, terminator included, is returned. The last
// error is the caller's to set, as the functions differ in it.
#pragma once

#include <algorithm>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace platform {

inline DWORD CopyTextOut(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace platform
