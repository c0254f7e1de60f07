// Small text functions of the MSI layers: case mapping, numbers as record
// values travel (wide texts), and the system's text of a result code.
//
//   Msi::StringToInt(u"-12")         // -12
//   Msi::IntToString(255, 16)        // u"ff"
//   Msi::FormatSystemMessage(1615)   // the installer's text, no line end
#pragma once

#include <string>

namespace Msi {

// Upper-cased copy, unit by unit, using the C library's towupper.
std::u16string ToUpper(const std::u16string& text);
std::u16string ToLower(const std::u16string& text);

// True for a non-empty text of the characters "0123456789-" only (a minus
// sign may stand anywhere, so "1-2" passes).
bool IsNumber(const std::u16string& text);

// The value in the radix (2 to 36), lower-case digits, a minus sign for a
// negative value in radix 10.
std::u16string IntToString(int value, int radix);

// The decimal value of a text of digits with at most one leading minus sign,
// clamped to the 32-bit range; otherwise Msi::Error code 5.
int StringToInt(const std::u16string& text);

// What FormatMessage says for a Win32 or Windows Installer result `code`,
// in the user's language, inserts left unexpanded and the final line break
// cut off; "" when the system has nothing for the code.
std::u16string FormatSystemMessage(unsigned code);

}  // namespace Msi
