// What the library checks of 8-bit text, and how its messages quote input.
//
// The library carries its own small UTF-8 decoder rather than linking
// another library of the tree: it is a shared library that must unload
// whole, and holds nothing that would keep it loaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulxr::text_internal {

// The length of the UTF-8 sequence at text[at], with its scalar value in
// *code; 0 for a sequence that is not the shortest form of a scalar value
// (a stray or cut byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8CharacterAt(std::string_view text, std::size_t at, char32_t* code);

// A character that XML 1.0 documents may hold.
bool IsXmlCharacter(char32_t code);

// The text is UTF-8 throughout.
bool IsUtf8(std::string_view text);

// At most 40 bytes of the text as a message may quote it, followed by
// "..." when there is more. The cut falls between characters; every byte
// that is not part of a printable character (a byte of invalid UTF-8, a
// control character, a character XML cannot carry) is written \xNN and a
// backslash \\, so that the message is printable UTF-8 that any XML-RPC
// text document can carry, whatever the input was.
std::string InputExcerpt(std::string_view text);

}  // namespace ulxr::text_internal
