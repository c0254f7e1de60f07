// UTF-16 and UTF-8 primitives at the very bottom of the tree.
//
// These are the conversions the stand-in layer uses at its edge (POSIX takes
// UTF-8, the programs speak UTF-16) and the ground on which the foundation's
// own conversion functions stand. They are lenient in one documented way: an
// unpaired surrogate becomes U+FFFD and an invalid UTF-8 sequence becomes one
// U+FFFD per maximal invalid subpart, as the Unicode standard recommends.
// Callers that need stricter rules (the foundation's Utf16ToUtf8) use the
// decoding steps below and apply their own.
//
//   std::string host = platform::ToUtf8(u"C:\\Program Files");
//   std::u16string wide = platform::ToUtf16(host);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Length of a NUL-terminated UTF-16 text, in code units.
std::size_t WideLength(const char16_t* text);

// Decodes one code point from UTF-16 at text[*pos] and advances *pos.
// Returns false for an unpaired surrogate (and advances past it).
bool DecodeUtf16(std::u16string_view text, std::size_t* pos, char32_t* out);

// Decodes one code point from UTF-8 at text[*pos] and advances *pos past the
// maximal subpart consumed. Returns false for an invalid sequence (overlong
// forms, surrogates, values above U+10FFFF, truncated or stray bytes).
bool DecodeUtf8(std::string_view text, std::size_t* pos, char32_t* out);

// Appends the encoding of a code point (which must be a scalar value).
void AppendUtf8(std::string* out, char32_t cp);
void AppendUtf16(std::u16string* out, char32_t cp);

// Lenient whole-string conversions (invalid input becomes U+FFFD).
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// Simple case folding of one UTF-16 code unit to upper case, as Windows'
// file system and registry compare names: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic. Other code units are returned unchanged.
char16_t UpcaseChar(char16_t c);
// The inverse of UpcaseChar over the same ranges: the lower-case form of a
// code unit that UpcaseChar yields for some other unit.
char16_t DowncaseChar(char16_t c);

// Ordinal comparison, case-sensitive or by UpcaseChar.
int CompareWide(std::u16string_view a, std::u16string_view b);
int CompareWideNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
std::u16string UpcaseWide(std::u16string_view text);

}  // namespace platform
