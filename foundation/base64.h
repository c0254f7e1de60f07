// Base64 (RFC 4648, standard alphabet, "=" padding) for the whole system.
//
// Serialised error chains travel as Base64 text in trace logs and messages,
// the obscurer wraps its output in it, and the XML reader and the installer
// decode Base64 element texts. The encoder writes no line breaks and no
// terminator. The decoders ignore white space (blank, tab, CR, LF) wherever it
// stands and refuse the whole input on anything else out of place: a byte
// that is no alphabet character, a last group cut short with no "=", an "="
// in the first or second place of a group (so also right after a full group),
// a lone "=" after two characters, or non-blank text once padding was seen.
//
//   std::string text(Common::Base64EncodedLength(bytes.size()), '\0');
//   Common::Base64Encode(text.data(), bytes.data(), bytes.data() + bytes.size());
//   std::vector<std::uint8_t> back(Common::Base64DecodedCapacity(text.size()));
//   std::uint8_t* end = Common::Base64Decode(back.data(), text.data(), text.data() + text.size());
//   if (end == nullptr) { ... not Base64 ... }
#pragma once

#include <cstddef>
#include <cstdint>

namespace Common {

// The number of characters Base64Encode writes for `length` bytes.
constexpr std::size_t Base64EncodedLength(std::size_t length) { return 4 * ((length + 2) / 3); }
// An output size that always holds the decoding of `text_length` characters:
// three quarters of it, as the decoder never writes more than three bytes
// per four characters it has read, even on input it goes on to refuse.
constexpr std::size_t Base64DecodedCapacity(std::size_t text_length) { return (text_length / 4) * 3; }

// Writes the Base64 text of [first, end) to `output` and returns the end of
// what it wrote.
char* Base64Encode(char* output, const std::uint8_t* first, const std::uint8_t* end);

// Decodes the narrow text [first, end) into `output` and returns one past the
// last byte it wrote; null means the input was refused (see above).
std::uint8_t* Base64Decode(std::uint8_t* output, const char* first, const char* end);

}  // namespace Common

// The same decoder over a UTF-16 text [first, last); any unit above 127 fails.
std::uint8_t* Base64DecodeText(std::uint8_t* output, const char16_t* first, const char16_t* last);
