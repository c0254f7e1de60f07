// GUID and short-name helpers of the MSI object model: GUID tests, new GUIDs
// in the installer's text forms, new row keys, and 8.3 short names.
//
//   Msi::IsGuid(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}")   // true
//   Msi::PackedGuid(guid)        // 32 upper-case digits, each field reversed
//   Msi::ShortFileName(u"My Document.txt")                   // u"MY_DOC~1.TXT"
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/kernel/types.h"

namespace Msi {

// A lower-case copy without the first "{" and the first "}".
std::u16string StripGuidBraces(const std::u16string& text);
// True when the stripped text, in the ANSI code page, reads as a UUID.
bool IsGuid(const std::u16string& text);
// The low `n` bytes of `value` as 2n lower-case hex digits, starting from
// the least significant nibble.
std::u16string HexDigits(std::uint32_t value, int n);
// The packed form: each field's digits reversed, Data4 byte by byte, upper case.
std::u16string PackedGuid(const GUID& guid);
// A new GUID as text: packed, or the 36-character lower-case form. False
// (and text untouched) when no GUID could be made.
bool CreateGuid(std::u16string& text, bool packed);
// "_" and a new packed GUID: 33 characters, a key for a new row.
bool CreateIdentifier(std::u16string& text);
// The 8.3 name that goes before the long name ("SHORT|long") in file names.
std::u16string ShortFileName(const std::u16string& long_name);

}  // namespace Msi
