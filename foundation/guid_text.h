// GUID to text and back, in the braceless upper-case form with groups of
// 8, 4, 4, 4 and 12 digits.
//
//   char text[Common::kGuidTextSize];
//   Common::GuidToText(text, guid);            // "6B29FC40-CA47-1067-B31D-00DD010662DA"
//   GUID back;
//   bool ok = Common::GuidFromText(&back, text);
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/kernel/types.h"

namespace Common {

// Characters of the text with its terminator.
inline constexpr std::size_t kGuidTextSize = 37;  // platform::kGuidTextLength + 1

// Writes the text and its terminator into `buffer` (kGuidTextSize bytes) and
// returns `buffer`.
char* GuidToText(char* buffer, const GUID& guid);
std::string GuidToString(const GUID& guid);

// Reads exactly that form back (digits of either case, each field at its full
// width); what follows the 36 characters is not looked at. False for a null
// text or any other form (braces, short fields, signs, blanks); the GUID is
// then written up to the field that failed.
bool GuidFromText(GUID* guid, const char* text);

}  // namespace Common
