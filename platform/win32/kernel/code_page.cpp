// Code pages 1252 and 437, and case mapping.
#include "platform/win32/kernel/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Converts text between UTF-16 and code pages 1252, 437 and UTF-8, and maps case. The single-byte
// pages use two tables, built from iconv on first need and only read afterwards, while UTF-8 has
// its own decoding loops. The exported functions check for an injected fault first, then the
// arguments, flags and buffer size. A count of -1 means zero-terminated input, whose zero is
// converted and counted too, and an output size of 0 asks only for the length.
struct CodePageTable {
  std::array<char16_t, 256> to_wide{};
  // Reverse map for the BMP; 0 marks "not in the code page" (byte 0 maps
  // only from U+0000, which is handled before the lookup).
  std::array<unsigned char, 65536> from_wide{};
};

// Built once from the host's converters; a byte the converter refuses (the
// five holes of 1252) keeps the code point of its own value.
CodePageTable BuildTable(const char* iconv_name) {
  CodePageTable t;
  iconv_t cd = ::iconv_open("UTF-16LE", iconv_name);
  for (int b = 0; b < 256; ++b) {
    char16_t value = static_cast<char16_t>(b);
    // Bytes below 0x80 map to themselves without the converter. If the converter could not be
    // opened, the upper half does the same.
    if (cd != reinterpret_cast<iconv_t>(-1) && b >= 0x80) {
      char in[1] = {static_cast<char>(b)};
      unsigned char out[4] = {};
      char* inp = in;
      char* outp = reinterpret_cast<char*>(out);
      std::size_t inleft = 1, outleft = sizeof out;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Only a result of exactly one UTF-16 unit is taken, since a table entry holds no more.
      if (::iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<std::size_t>(-1) && outleft == 2) {
        // The low byte comes first: 0x80 in 1252 gives AC 20, which is U+20AC.
        value = static_cast<char16_t>(out[0] | (out[1] << 8));
      }
    }
    t.to_wide[b] = value;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
  // Counting down lets the lowest byte win if two bytes share a code point. Byte 0 is left out, so
  // entries no byte maps to stay 0.
  for (int b = 255; b >= 1; --b) t.from_wide[t.to_wide[b]] = static_cast<unsigned char>(b);
  return t;
}

// Both tables are built on the first call, whichever page is asked for, and the language makes
// that initialisation thread-safe. The result is null for other pages, CP_UTF8 among them, so
// callers must branch to UTF-8 before coming here.
const CodePageTable* TableFor(UINT code_page) {
  static const CodePageTable ansi = BuildTable("CP1252");
  static const CodePageTable oem = BuildTable("IBM437");
  switch (code_page) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case 1252:
      return &ansi;
    case CP_OEMCP:
    case 437:
      return &oem;
    default:
      return nullptr;
  }
}

}  // namespace
}  // namespace platform

UINT WINAPI GetACP() { return 1252; }
UINT WINAPI GetOEMCP() { return 437; }

namespace platform {
namespace {

// Writes a converted text into a caller's buffer of `capacity` units (0:
// only the size is asked); its length, or 0 with the last error.
template <typename Text>
int DeliverConverted(const Text& text, typename Text::value_type* out, int capacity) {
  if (capacity == 0) {
    SetLastErrorInternal(ERROR_SUCCESS);
    return static_cast<int>(text.size());
  }
  // Checked before the copy, so a buffer that is too small is left untouched.
  if (text.size() > static_cast<std::size_t>(capacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(text.begin(), text.end(), out);
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<int>(text.size());
}

int Utf8ToWide(DWORD flags, LPCSTR multi_byte, int multi_byte_count, LPWSTR wide, int wide_count) {
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  // With -1 the zero is part of the input: "ab" gives n = 3 and the output ends with its own zero.
  std::size_t n = multi_byte_count == -1 ? std::strlen(multi_byte) + 1 : static_cast<std::size_t>(multi_byte_count);
  std::string_view in(multi_byte, n);
  std::u16string out;
  // The loop has no step of its own; it relies on DecodeUtf8 moving pos, also past a malformed
  // sequence.
  for (std::size_t pos = 0; pos < in.size();) {
    char32_t cp = 0;
    if (!DecodeUtf8(in, &pos, &cp)) {
      if (flags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      cp = kReplacementChar;
    }
    // A code point above U+FFFF takes two units, so the length is known only after decoding, even
    // when just the size is asked for.
    AppendUtf16(&out, cp);
  }
  return DeliverConverted(out, wide, wide_count);
}

int WideToUtf8(DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi_byte, int multi_byte_count,
               LPCSTR default_char, BOOL* used_default_char) {
  if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  // UTF-8 can encode every code point, so a default character has no use here, and passing either
  // argument is an error.
  if (default_char != nullptr || used_default_char != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::size_t n = wide_count == -1 ? WideLength(wide) + 1 : static_cast<std::size_t>(wide_count);
  std::u16string_view in(wide, n);
  std::string out;
  for (std::size_t pos = 0; pos < in.size();) {
    char32_t cp = 0;
    // Fails on a surrogate without its partner, which becomes the replacement character unless the
    // flag asks for an error.
    if (!DecodeUtf16(in, &pos, &cp)) {
      if (flags & WC_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      cp = kReplacementChar;
    }
    AppendUtf8(&out, cp);
  }
  return DeliverConverted(out, multi_byte, multi_byte_count);
}

}  // namespace
}  // namespace platform

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_count,
                               LPWSTR wide, int wide_count) {
  using namespace platform;
  if (auto fault = CheckFault("MultiByteToWideChar")) return Fail(*fault);
  if (code_page == CP_UTF8) {
    if (multi_byte == nullptr || multi_byte_count == 0 || multi_byte_count < -1 || wide_count < 0 ||
        (wide_count > 0 && wide == nullptr)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    return Utf8ToWide(flags, multi_byte, multi_byte_count, wide, wide_count);
  }
  const CodePageTable* table = TableFor(code_page);
  if (table == nullptr || multi_byte == nullptr || multi_byte_count == 0 || multi_byte_count < -1 ||
      wide_count < 0 || (wide_count > 0 && wide == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // MB_PRECOMPOSED (1) and MB_USEGLYPHCHARS (4) change nothing for these
  // code pages; MB_ERR_INVALID_CHARS (8) cannot trigger, every byte maps.
  if ((flags & ~DWORD{0x0D}) != 0) return Fail(ERROR_INVALID_FLAGS);
  std::size_t n = multi_byte_count == -1 ? std::strlen(multi_byte) + 1 : static_cast<std::size_t>(multi_byte_count);
  // Each byte becomes exactly one unit, so the size is known without converting.
  if (wide_count == 0) return static_cast<int>(n);
  if (n > static_cast<std::size_t>(wide_count)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The cast matters where char is signed: 0xE9 would otherwise be a negative index.
  for (std::size_t i = 0; i < n; ++i) wide[i] = table->to_wide[static_cast<unsigned char>(multi_byte[i])];
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<int>(n);
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi_byte,
                               int multi_byte_count, LPCSTR default_char, BOOL* used_default_char) {
  using namespace platform;
  if (auto fault = CheckFault("WideCharToMultiByte")) return Fail(*fault);
  if (code_page == CP_UTF8) {
    if (wide == nullptr || wide_count == 0 || wide_count < -1 || multi_byte_count < 0 ||
        (multi_byte_count > 0 && multi_byte == nullptr)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    return WideToUtf8(flags, wide, wide_count, multi_byte, multi_byte_count, default_char, used_default_char);
  }
  const CodePageTable* table = TableFor(code_page);
  if (table == nullptr || wide == nullptr || wide_count == 0 || wide_count < -1 || multi_byte_count < 0 ||
      (multi_byte_count > 0 && multi_byte == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  std::size_t n = wide_count == -1 ? WideLength(wide) + 1 : static_cast<std::size_t>(wide_count);
  // A size of 0 passes on to the loop, which then writes nothing but still finds out whether the
  // fallback would be used.
  if (multi_byte_count != 0 && n > static_cast<std::size_t>(multi_byte_count)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // Only the first byte of default_char counts, as each unit yields one byte.
  char fallback = default_char != nullptr ? default_char[0] : '?';
  bool used = false;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t c = wide[i];
    // U+0000 is handled apart because 0 in the reverse map means that the page lacks the
    // character.
    unsigned char b = c == 0 ? 0 : table->from_wide[c];
    if (c != 0 && b == 0) {
      b = static_cast<unsigned char>(fallback);
      used = true;
    }
    if (multi_byte_count != 0) multi_byte[i] = static_cast<char>(b);
  }
  if (used_default_char != nullptr) *used_default_char = used ? TRUE : FALSE;
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<int>(n);
}

namespace {
// Exactly one of the two flags must be given; both together, or one with an extra bit, are
// refused.
bool CaseFlagsValid(DWORD flags) { return flags == LCMAP_UPPERCASE || flags == LCMAP_LOWERCASE; }
}  // namespace

int WINAPI LCMapStringW(LCID locale, DWORD flags, LPCWSTR source, int source_count, LPWSTR destination,
                        int destination_count) {
  using namespace platform;
  (void)locale;
  if (auto fault = CheckFault("LCMapStringW")) return Fail(*fault);
  if (source == nullptr || source_count == 0 || source_count < -1 || destination_count < 0 ||
      (destination_count > 0 && destination == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!CaseFlagsValid(flags)) return Fail(ERROR_INVALID_FLAGS);
  std::size_t n = source_count == -1 ? WideLength(source) + 1 : static_cast<std::size_t>(source_count);
  if (destination_count == 0) return static_cast<int>(n);
  if (n > static_cast<std::size_t>(destination_count)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  bool upper = flags == LCMAP_UPPERCASE;
  // Case is mapped unit by unit, so the length does not change, and source and destination may be
  // the same buffer.
  for (std::size_t i = 0; i < n; ++i) destination[i] = upper ? UpcaseChar(source[i]) : DowncaseChar(source[i]);
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<int>(n);
}

int WINAPI LCMapStringA(LCID locale, DWORD flags, LPCSTR source, int source_count, LPSTR destination,
                        int destination_count) {
  using namespace platform;
  (void)locale;
  if (auto fault = CheckFault("LCMapStringA")) return Fail(*fault);
  if (source == nullptr || source_count == 0 || source_count < -1 || destination_count < 0 ||
      (destination_count > 0 && destination == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!CaseFlagsValid(flags)) return Fail(ERROR_INVALID_FLAGS);
  std::size_t n = source_count == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(source_count);
  if (destination_count == 0) return static_cast<int>(n);
  if (n > static_cast<std::size_t>(destination_count)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // CP_ACP has a table, so no null check is needed.
  const CodePageTable* table = TableFor(CP_ACP);
  bool upper = flags == LCMAP_UPPERCASE;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(source[i]);
    char16_t c = table->to_wide[b];
    char16_t mapped = upper ? UpcaseChar(c) : DowncaseChar(c);
    // The byte goes through UTF-16 and back: 'a' is 0x61, U+0061, then U+0041, and returns as
    // 0x41. A zero byte finds 0 here and is kept by the fallback below.
    unsigned char back = table->from_wide[mapped];
    // A case partner outside the code page leaves the byte as it was.
    destination[i] = static_cast<char>(back != 0 ? back : b);
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<int>(n);
}

namespace platform {

std::u16string AnsiToWide(LPCSTR text) {
  std::size_t n = std::strlen(text);
  std::u16string out(n, u'\0');
  // The explicit count leaves out the terminator, so exactly n units are written. Empty text skips
  // the call because a count of 0 is refused.
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), out.data(), static_cast<int>(n));
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  // One byte per unit, so the size is known beforehand. Zeros inside the text are kept, and
  // characters missing from the page become '?'.
  std::string out(text.size(), '\0');
  if (!text.empty()) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                        static_cast<int>(out.size()), nullptr, nullptr);
  }
  return out;
}

}  // namespace platform
