// Text conversions over the layer's code pages and the UTF primitives.
#include "foundation/text_conversion.h"

#include <cstring>
#include <new>

#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"

namespace Common {

// Converts text between UTF-16 and UTF-8 or a Windows code page, maps letter case, and narrows
// text to single bytes. The UTF-8 pair works unit by unit and ends at a zero or at the given
// length; the OEM and case functions go through the shared code page helpers. False from
// Utf8ToUtf16 still comes with usable text in the output, whereas false from the code page
// conversions means that there is no result.
bool Utf16ToUtf8(std::string& out, const char16_t* text, std::size_t length) {
  out.clear();
  for (std::size_t i = 0; i < length && text[i] != 0; ++i) {
    char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Ten bits come from each half: D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
      platform::AppendUtf8(&out, 0x10000 + ((static_cast<char32_t>(u & 0x3FF) << 10) | (text[i + 1] & 0x3FF)));
      ++i;
    } else {
      // Every other unit, a lone surrogate among them, in its own form.
      platform::AppendUtf8(&out, u);
    }
  }
  return true;
}

// Malformed input does not stop the decoding; it only turns the result false.
bool Utf8ToUtf16(std::u16string& out, const char* text, std::size_t length) {
  out.clear();
  bool ok = true;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuations = [&](std::size_t at, int count) {
    // The length is checked before any byte is read, so a sequence cut off at the end is
    // malformed, not read past.
    if (at + static_cast<std::size_t>(count) > length) return false;
    for (int k = 0; k < count; ++k) {
      unsigned char b = byte(at + k);
      if (b < 0x80 || b > 0xBF) return false;
    }
    return true;
  };
  std::size_t i = 0;
  while (i < length && text[i] != 0) {
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int extra = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
    // Only the lead byte is skipped and what follows is examined afresh: E2 82 41 gives two
    // replacement characters and then "A".
    if (extra == 0 || !continuations(i + 1, extra)) {
      out.push_back(static_cast<char16_t>(platform::kReplacementChar));
      ok = false;
      ++i;
      continue;
    }
    // The shift leaves the lead's payload bits. For E2 82 AC, extra is 2 and the mask 0x0F, so v
    // grows from 2 to 0x82 to 0x20AC.
    char32_t v = lead & (0x7F >> (extra + 1));
    for (int k = 1; k <= extra; ++k) v = (v << 6) | (byte(i + k) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    if (extra == 1) {
      // An overlong form is decoded but reported: C1 81 yields "A" and false.
      if (v < 0x80) ok = false;
      out.push_back(static_cast<char16_t>(v));
    } else if (extra == 2) {
      if (v < 0x800) ok = false;
      out.push_back(static_cast<char16_t>(v));
    } else if (v <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(v));
      ok = false;
    } else if (v > 0x10FFFF) {
      out.push_back(static_cast<char16_t>(platform::kReplacementChar));
      ok = false;
    } else {
      platform::AppendUtf16(&out, v);
    }
  }
  return ok;
}

bool MultiByteToWideString(UINT code_page, std::u16string& out, const char* bytes, std::size_t count) {
  if (count == 0) {
    out.clear();
    return true;
  }
  try {
    // Built apart and swapped in only on success, so a failed conversion leaves out as it was.
    std::u16string converted(count, u'\0');
    int n = ::MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(count), converted.data(),
                                  static_cast<int>(converted.size()));
    if (n < 1) return false;
    converted.resize(static_cast<std::size_t>(n));
    out.swap(converted);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The bytes need no terminator within size. Since out is cleared first, it is empty after a
// failure.
bool MultiByteZToWideString(UINT code_page, std::u16string& out, const char* bytes, std::size_t size) {
  out.clear();
  const void* zero = std::memchr(bytes, 0, size);
  std::size_t n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : size;
  return MultiByteToWideString(code_page, out, bytes, n);
}

bool WideToMultiByteString(UINT code_page, std::string& out, const char16_t* text, std::size_t count) {
  std::size_t n = 0;
  while (n < count && text[n] != 0) ++n;
  if (n == 0) {
    out.clear();
    return true;
  }
  // Single-byte code pages give one byte per unit.
  out.assign(n, '\0');
  int written = ::WideCharToMultiByte(code_page, 0, text, static_cast<int>(n), out.data(), static_cast<int>(n),
                                      nullptr, nullptr);
  // A code page needing more bytes than there are units overflows the buffer and ends here, with
  // out emptied.
  if (written < 1) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(written));
  return true;
}

bool WideToOem(std::string& out, const char16_t* text, std::size_t count) {
  return WideToMultiByteString(CP_OEMCP, out, text, count);
}

bool OemToWide(std::u16string& out, const char* bytes, std::size_t size) {
  return MultiByteZToWideString(CP_OEMCP, out, bytes, size);
}

bool MapStringCase(DWORD flags, std::u16string& text) {
  if (text.empty()) return true;
  int n = static_cast<int>(text.size());
  if (::GetVersion() < 0x80000000u) {
    std::u16string mapped(text.size(), u'\0');
    // Case mapping keeps the length, so any other count is a failure, and text stays unchanged.
    if (::LCMapStringW(0, flags, text.data(), n, mapped.data(), n) != n) return false;
    text.swap(mapped);
    return true;
  }
  // Windows 9x maps case only in the ANSI code page.
  std::string narrow(2 * text.size(), '\0');
  int bytes = ::WideCharToMultiByte(CP_ACP, 0, text.data(), n, narrow.data(), static_cast<int>(narrow.size()),
                                    nullptr, nullptr);
  if (bytes < 1) return false;
  // Mapping in place is allowed only for the upper and lower case flags, so flags must hold
  // nothing else.
  if (::LCMapStringA(0, flags, narrow.data(), bytes, narrow.data(), bytes) != bytes) return false;
  return MultiByteToWideString(CP_ACP, text, narrow.data(), static_cast<std::size_t>(bytes));
}

bool ToUpperCase(std::u16string& text) { return MapStringCase(LCMAP_UPPERCASE, text); }
bool ToLowerCase(std::u16string& text) { return MapStringCase(LCMAP_LOWERCASE, text); }

}  // namespace Common

// Keeps the low byte of each unit, so 0x20AC becomes 0xAC. Null text allocates nothing; otherwise
// length units must be readable, as a zero does not end the copy.
NarrowText::NarrowText(const char16_t* text, std::size_t length) {
  if (text == nullptr) return;
  bytes_ = std::make_unique<char[]>(length + 1);
  for (std::size_t i = 0; i < length; ++i) bytes_[i] = static_cast<char>(text[i] & 0xFF);
  bytes_[length] = 0;
}
