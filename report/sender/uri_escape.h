// Crossing between Wendlow's wide texts and the UTF-8 bytes of URIs and
// request fields, and adding and removing percent escapes.
//
//   std::u16string field = EscapeUri(value, kUriKeepAmpersand | kUriKeepEquals | kUriKeepPlus);
//   std::string bytes = WideToUtf8(field);  // what goes on the wire
//
// The keep flags let groups of reserved characters through unescaped; the
// blank, the double quote, "<", ">", "[", "]", "^", "`", "{" and "}" are
// always escaped, and every other byte (letters, digits, the unreserved
// marks, control characters and the bytes of non-ASCII characters) never is.
// Escapes are written with lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kUriKeepSlashes = 0x001;  // "/" and "\"
inline constexpr std::uint32_t kUriKeepQuestion = 0x002;
inline constexpr std::uint32_t kUriKeepColon = 0x004;
inline constexpr std::uint32_t kUriKeepAmpersand = 0x008;
inline constexpr std::uint32_t kUriKeepEquals = 0x010;
inline constexpr std::uint32_t kUriKeepPlus = 0x020;
inline constexpr std::uint32_t kUriKeepAt = 0x040;
inline constexpr std::uint32_t kUriKeepPercent = 0x080;
inline constexpr std::uint32_t kUriKeepHash = 0x100;

// True when the byte must be written as a percent triplet under the flags.
bool UriNeedsEscape(unsigned char byte, std::uint32_t keep_flags);

// The text's UTF-8 bytes with every byte that needs it escaped, as a wide
// text again (non-ASCII characters come back unchanged). Raises the
// conversion error of Utf8ToWide for a text holding an unpaired surrogate.
std::u16string EscapeUri(const std::u16string& text, std::uint32_t keep_flags);

// The text with each "%" and the two units after it decoded to the one code
// unit of that byte value (decoded bytes are not joined as UTF-8); a "%" with
// fewer than two units after it stays as it is. Raises 0x00260005 when
// either unit after a "%" is no hexadecimal digit.
std::u16string UnescapeUri(const std::u16string& text);

// The UTF-8 form; never fails.
std::string WideToUtf8(const std::u16string& text);
// The wide form of UTF-8 bytes; raises 0x00260003, with the bytes as its
// "string" property, when they are not valid UTF-8.
std::u16string Utf8ToWide(const std::string& text);

// 0-15 for "0"-"9", "a"-"f" and "A"-"F"; raises 0x00260005, with the
// character as its "symbol" property, for any other.
int UriHexDigitValue(char16_t unit);
