// SSH wire encodings (RFC 4251 section 5): big-endian uint32, strings with
// a length, and mpints, read and written at a cursor.
//
//   std::uint8_t* at = packet + 6;
//   SSH::PutString(&at, "ssh-userauth");
//   std::string name;
//   if (!SSH::GetString(&name, &at, end)) ...   // malformed: the caller ends
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace SSH {

struct BignumFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

std::uint32_t ByteSwap32(std::uint32_t value);
std::uint32_t ReadUint32(const std::uint8_t* at);
void WriteUint32(std::uint8_t* at, std::uint32_t value);

void PutUint32(std::uint8_t** cursor, std::uint32_t value);
void PutUint64(std::uint8_t** cursor, std::uint64_t value);
void PutString(std::uint8_t** cursor, std::string_view text);
void PutBytes(std::uint8_t** cursor, const std::uint8_t* bytes, std::size_t length);
// The number in RFC 4251 mpint form (which is OpenSSL's MPI form); answers
// the bytes written. `cursor` may be null to ask only for the size.
std::size_t PutMpint(std::uint8_t** cursor, const BIGNUM* number);

// Overwrites a secret's bytes before the text is emptied.
void WipeSecret(std::string* text);
void WipeSecret(void* bytes, std::size_t length);

// False when the length field or the bytes would pass `end`.
bool GetUint32(std::uint32_t* value, const std::uint8_t** cursor, const std::uint8_t* end);
bool GetUint64(std::uint64_t* value, const std::uint8_t** cursor, const std::uint8_t* end);
bool GetByte(std::uint8_t* value, const std::uint8_t** cursor, const std::uint8_t* end);
bool GetString(std::string* text, const std::uint8_t** cursor, const std::uint8_t* end);
// False when it passes `end` or OpenSSL refuses the number.
bool GetMpint(Bignum* number, const std::uint8_t** cursor, const std::uint8_t* end);

}  // namespace SSH
