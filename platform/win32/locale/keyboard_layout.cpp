// The US English keyboard layout.
#include "platform/win32/locale/keyboard_layout.h"

#include "platform/win32/kernel/code_page.h"

namespace platform {
namespace {

// The low word is the language and the high word the device, both 0x0409. The handle is only
// compared by value.
const HKL kUsLayout = reinterpret_cast<HKL>(static_cast<std::uintptr_t>(0x04090409));

// Shift-state bits already moved to the high byte, so they can be ORed onto a virtual key.
constexpr SHORT kShift = 0x100;
constexpr SHORT kCtrl = 0x200;

struct Key {
  char16_t plain;
  // 0 where Shift gives no character of its own, as for the space.
  char16_t shifted;
  BYTE vk;
};

// The keys that type characters besides the letters.
constexpr Key kKeys[] = {
    {u'0', u')', '0'}, {u'1', u'!', '1'}, {u'2', u'@', '2'}, {u'3', u'#', '3'}, {u'4', u'$', '4'},
    {u'5', u'%', '5'}, {u'6', u'^', '6'}, {u'7', u'&', '7'}, {u'8', u'*', '8'}, {u'9', u'(', '9'},
    {u';', u':', 0xBA}, {u'=', u'+', 0xBB}, {u',', u'<', 0xBC}, {u'-', u'_', 0xBD}, {u'.', u'>', 0xBE},
    {u'/', u'?', 0xBF}, {u'`', u'~', 0xC0}, {u'[', u'{', 0xDB}, {u'\\', u'|', 0xDC}, {u']', u'}', 0xDD},
    {u'\'', u'"', 0xDE}, {u' ', 0, 0x20},
};

SHORT Scan(WCHAR c) {
  // A letter's virtual key is the code of its capital: u'a' gives 0x41, u'A' gives 0x141.
  if (c >= u'a' && c <= u'z') return static_cast<SHORT>(c - u'a' + 'A');
  if (c >= u'A' && c <= u'Z') return static_cast<SHORT>(kShift | c);
  for (const Key& k : kKeys) {
    if (c == k.plain) return k.vk;
    // Without the zero test, u'\0' would match the space entry and come back as Shift+Space
    // instead of -1.
    if (k.shifted != 0 && c == k.shifted) return static_cast<SHORT>(kShift | k.vk);
  }
  switch (c) {
    case u'\b': return 0x08;
    case u'\t': return 0x09;
    case u'\r': return 0x0D;
    case u'\n': return static_cast<SHORT>(kCtrl | 0x0D);
    case 0x1B: return 0x1B;
    case 0x03: return static_cast<SHORT>(kCtrl | 0x03);  // Ctrl+Break
    default: break;
  }
  if (c >= 1 && c <= 26) return static_cast<SHORT>(kCtrl | (c - 1 + 'A'));
  return -1;
}

WCHAR Widen(CHAR c) {
  WCHAR wide = 0;
  // A byte that does not convert on its own becomes 0xFFFF, which Scan finds on no key.
  if (MultiByteToWideChar(CP_ACP, 0, &c, 1, &wide, 1) != 1) return 0xFFFF;
  return wide;
}

}  // namespace
}  // namespace platform

HKL WINAPI GetKeyboardLayout(DWORD) { return platform::kUsLayout; }

SHORT WINAPI VkKeyScanW(WCHAR c) { return platform::Scan(c); }

SHORT WINAPI VkKeyScanExW(WCHAR c, HKL layout) {
  if (layout != platform::kUsLayout) return -1;
  return platform::Scan(c);
}

SHORT WINAPI VkKeyScanA(CHAR c) { return platform::Scan(platform::Widen(c)); }

SHORT WINAPI VkKeyScanExA(CHAR c, HKL layout) { return VkKeyScanExW(platform::Widen(c), layout); }
