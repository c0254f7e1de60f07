// GUID text form and its strict reader.
#include "foundation/guid_text.h"

#include <cstdint>

namespace Common {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

char* PutHex(char* out, std::uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out[i] = kDigits[(value >> (4 * (digits - 1 - i))) & 15];
  return out + digits;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads exactly `digits` hexadecimal digits at *text and advances it.
bool ReadHex(const char** text, int digits, std::uint32_t* value) {
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = DigitValue((*text)[i]);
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

char* GuidToText(char* buffer, const GUID& guid) {
  char* p = PutHex(buffer, guid.Data1, 8);
  *p++ = '-';
  p = PutHex(p, guid.Data2, 4);
  *p++ = '-';
  p = PutHex(p, guid.Data3, 4);
  *p++ = '-';
  p = PutHex(p, guid.Data4[0], 2);
  p = PutHex(p, guid.Data4[1], 2);
  *p++ = '-';
  for (int i = 2; i < 8; ++i) p = PutHex(p, guid.Data4[i], 2);
  *p = '\0';
  return buffer;
}

std::string GuidToString(const GUID& guid) {
  char buffer[kGuidTextSize];
  return GuidToText(buffer, guid);
}

bool GuidFromText(GUID* guid, const char* text) {
  if (text == nullptr) return false;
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

}  // namespace Common
