// SSH wire encodings over byte cursors.
#include "report/ssh/wire.h"

#include <openssl/crypto.h>

#include <cstring>

namespace SSH {

std::uint32_t ByteSwap32(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

std::uint32_t ReadUint32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

void WriteUint32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

void PutUint32(std::uint8_t** cursor, std::uint32_t value) {
  WriteUint32(*cursor, value);
  *cursor += 4;
}

void PutUint64(std::uint8_t** cursor, std::uint64_t value) {
  PutUint32(cursor, static_cast<std::uint32_t>(value >> 32));
  PutUint32(cursor, static_cast<std::uint32_t>(value));
}

void PutBytes(std::uint8_t** cursor, const std::uint8_t* bytes, std::size_t length) {
  if (length != 0) std::memcpy(*cursor, bytes, length);
  *cursor += length;
}

void PutString(std::uint8_t** cursor, std::string_view text) {
  PutUint32(cursor, static_cast<std::uint32_t>(text.size()));
  PutBytes(cursor, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::size_t PutMpint(std::uint8_t** cursor, const BIGNUM* number) {
  int size = BN_bn2mpi(number, nullptr);
  if (cursor != nullptr) {
    BN_bn2mpi(number, *cursor);
    *cursor += size;
  }
  return static_cast<std::size_t>(size);
}

void WipeSecret(void* bytes, std::size_t length) {
  if (length != 0) OPENSSL_cleanse(bytes, length);
}

void WipeSecret(std::string* text) {
  WipeSecret(text->data(), text->size());
  text->clear();
}

bool GetUint32(std::uint32_t* value, const std::uint8_t** cursor, const std::uint8_t* end) {
  if (end - *cursor < 4) return false;
  *value = ReadUint32(*cursor);
  *cursor += 4;
  return true;
}

bool GetUint64(std::uint64_t* value, const std::uint8_t** cursor, const std::uint8_t* end) {
  if (end - *cursor < 8) return false;
  *value = (std::uint64_t{ReadUint32(*cursor)} << 32) | ReadUint32(*cursor + 4);
  *cursor += 8;
  return true;
}

bool GetByte(std::uint8_t* value, const std::uint8_t** cursor, const std::uint8_t* end) {
  if (end - *cursor < 1) return false;
  *value = **cursor;
  *cursor += 1;
  return true;
}

bool GetString(std::string* text, const std::uint8_t** cursor, const std::uint8_t* end) {
  std::uint32_t length = 0;
  const std::uint8_t* at = *cursor;
  if (!GetUint32(&length, &at, end)) return false;
  if (static_cast<std::size_t>(end - at) < length) return false;
  text->assign(reinterpret_cast<const char*>(at), length);
  *cursor = at + length;
  return true;
}

bool GetMpint(Bignum* number, const std::uint8_t** cursor, const std::uint8_t* end) {
  std::uint32_t length = 0;
  const std::uint8_t* at = *cursor;
  if (!GetUint32(&length, &at, end)) return false;
  if (static_cast<std::size_t>(end - at) < length || length > 0x10000) return false;
  BIGNUM* made = BN_mpi2bn(*cursor, static_cast<int>(length + 4), nullptr);
  if (made == nullptr) return false;
  number->reset(made);
  *cursor = at + length;
  return true;
}

}  // namespace SSH
