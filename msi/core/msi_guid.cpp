// GUID texts and short file names.
#include "msi/core/msi_guid.h"

#include <string_view>
#include <vector>

#include "msi/core/msi_text.h"
#include "platform/base/hex.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/network/rpc.h"

namespace Msi {

// Turns GUIDs and file names into the text forms an installer database uses. IsGuid strips and
// lower-cases the text, then leaves the parsing to the RPC library. New GUIDs come from that
// library too, and are either packed through HexDigits or kept in the usual dashed form;
// CreateIdentifier builds on the packed one. Short names are made separately, by splitting at the
// last dot and cleaning both parts.
std::u16string StripGuidBraces(const std::u16string& text) {
  std::u16string out = ToLower(text);
  std::size_t open = out.find(u'{');
  if (open != std::u16string::npos) out.erase(open, 1);
  std::size_t close = out.find(u'}');
  if (close != std::u16string::npos) out.erase(close, 1);
  return out;
}

bool IsGuid(const std::u16string& text) {
  std::u16string stripped = StripGuidBraces(text);
  // A length of -1 includes the terminator in the size, so the narrow buffer ends with the zero
  // that UuidFromStringA needs.
  int size = WideCharToMultiByte(CP_ACP, 0, stripped.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  std::vector<char> narrow(static_cast<std::size_t>(size));
  if (WideCharToMultiByte(CP_ACP, 0, stripped.c_str(), -1, narrow.data(), size, nullptr, nullptr) <= 0) return false;
  UUID uuid;
  return UuidFromStringA(reinterpret_cast<RPC_CSTR>(narrow.data()), &uuid) == RPC_S_OK;
}

std::u16string HexDigits(std::uint32_t value, int n) {
  std::u16string out;
  for (int i = 0; i < 2 * n; ++i) {
    // Digits are appended from the lowest upwards, which is what reverses them: 0xABCD with n = 1
    // gives "d", then "c".
    out += static_cast<char16_t>(platform::HexDigit(value));
    value >>= 4;
  }
  return out;
}

std::u16string PackedGuid(const GUID& guid) {
  std::u16string out = HexDigits(guid.Data1, 4) + HexDigits(guid.Data2, 2) + HexDigits(guid.Data3, 2);
  // Each byte is reversed on its own, so 0x12, 0x34 becomes "2143", not "4321".
  for (BYTE b : guid.Data4) out += HexDigits(b, 1);
  return ToUpper(out);
}

bool CreateGuid(std::u16string& text, bool packed) {
  UUID uuid;
  if (UuidCreate(&uuid) != RPC_S_OK) return false;
  if (packed) {
    text = PackedGuid(uuid);
    return true;
  }
  RPC_CSTR narrow = nullptr;
  if (UuidToStringA(&uuid, &narrow) != RPC_S_OK) return false;
  std::u16string wide;
  for (const unsigned char* p = narrow; *p != 0; ++p) wide += static_cast<char16_t>(*p);
  // The library allocated this string, so it is copied first and then released with the matching
  // call.
  RpcStringFreeA(&narrow);
  text = std::move(wide);
  return true;
}

bool CreateIdentifier(std::u16string& text) {
  std::u16string packed;
  // Uses a local, so text stays untouched on failure.
  if (!CreateGuid(packed, true)) return false;
  text = u"_" + packed;
  return true;
}

namespace {

// What an 8.3 name can hold besides letters and digits.
bool FitsShortName(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  return std::u16string_view(u"$%'-_@~`!(){}^#&").find(c) != std::u16string_view::npos;
}

std::u16string ShortNamePart(std::u16string text) {
  for (char16_t& c : text) {
    if (!FitsShortName(c)) c = u'_';
  }
  return ToUpper(text);
}

}  // namespace

std::u16string ShortFileName(const std::u16string& long_name) {
  // The extension follows the last dot; every other character an 8.3 name
  // cannot hold (blanks, tabs, further dots, "+,;=[]", separators, anything
  // outside ASCII) becomes "_", so the result is always a valid short name.
  std::size_t dot = long_name.rfind(u'.');
  std::u16string base = ShortNamePart(long_name.substr(0, dot));
  std::u16string extension = dot == std::u16string::npos ? std::u16string() : ShortNamePart(long_name.substr(dot + 1));
  // An overlong extension alone forces the "~1" form: "page.html" gives PAGE~1.HTM. Six characters
  // plus "~1" keep the base within eight.
  std::u16string name = base.size() <= 8 && extension.size() <= 3 ? base : base.substr(0, 6) + u"~1";
  // A name ending in a dot has an empty extension and loses the dot: "name." gives NAME.
  if (!extension.empty()) name += u"." + extension.substr(0, 3);
  return name;
}

}  // namespace Msi
