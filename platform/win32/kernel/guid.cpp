// GUID generation from random bytes, and the GUID text form.
#include "platform/win32/kernel/guid.h"

#include "platform/base/le.h"

namespace platform {
namespace {

// Writes exactly `digits` characters, highest digit first and padded with zeros, and returns the
// position after them so that calls chain. With 0x1A2B and 4 digits, i starts at 3, the shift is
// 12, and "1" goes to out[0].
char* PutHex(char* out, std::uint32_t value, int digits, HexCase letters) {
  for (int i = digits - 1; i >= 0; --i) out[digits - 1 - i] = HexDigit(value >> (4 * i), letters);
  return out + digits;
}

// Reads exactly `digits` hexadecimal digits at *text and advances it.
bool ReadHex(const char** text, int digits, std::uint32_t* value) {
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigitValue(static_cast<unsigned char>((*text)[i]));
    // Stopping at the first non-digit, the terminator included, keeps a short string from being
    // read past its end; *text and *value are then unchanged.
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *text += digits;
  *value = v;
  return true;
}

bool Expect(const char** text, char c) {
  if (**text != c) return false;
  ++*text;
  return true;
}

}  // namespace

GUID RandomGuid(const std::uint8_t bytes[16]) {
  GUID guid;
  guid.Data1 = GetLe32(bytes);
  guid.Data2 = GetLe16(bytes + 4);
  // The top nibble is replaced and the other twelve bits stay random: 0xABCD becomes 0x4BCD.
  guid.Data3 = static_cast<WORD>((GetLe16(bytes + 6) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  // Keeps the low six bits, so the byte ends up between 0x80 and 0xBF; 0xFF becomes 0xBF.
  guid.Data4[0] = static_cast<BYTE>((guid.Data4[0] & 0x3F) | 0x80);
  return guid;
}

void WriteGuidText(const GUID& guid, char* text, HexCase letters) {
  char* p = PutHex(text, guid.Data1, 8, letters);
  *p++ = '-';
  p = PutHex(p, guid.Data2, 4, letters);
  *p++ = '-';
  p = PutHex(p, guid.Data3, 4, letters);
  *p++ = '-';
  // The first two bytes of Data4 form the fourth group, the other six the last.
  p = PutHex(p, guid.Data4[0], 2, letters);
  p = PutHex(p, guid.Data4[1], 2, letters);
  *p++ = '-';
  for (int i = 2; i < 8; ++i) p = PutHex(p, guid.Data4[i], 2, letters);
}

bool ReadGuidText(const char* text, GUID* guid) {
  std::uint32_t v;
  if (!ReadHex(&text, 8, &v)) return false;
  guid->Data1 = v;
  if (!Expect(&text, '-') || !ReadHex(&text, 4, &v)) return false;
  guid->Data2 = static_cast<WORD>(v);
  if (!Expect(&text, '-') || !ReadHex(&text, 4, &v)) return false;
  guid->Data3 = static_cast<WORD>(v);
  if (!Expect(&text, '-')) return false;
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !Expect(&text, '-')) return false;
    if (!ReadHex(&text, 2, &v)) return false;
    guid->Data4[i] = static_cast<BYTE>(v);
  }
  return true;
}

}  // namespace platform
