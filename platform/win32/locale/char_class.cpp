// Character classes from the host's Unicode tables.
#include "platform/win32/locale/char_class.h"

#include <locale.h>
#include <wctype.h>

namespace {

locale_t UnicodeClasses() {
  static locale_t classes = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return classes;
}

bool IsLetter(WCHAR c) {
  // Surrogate halves are no characters on their own.
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  locale_t classes = UnicodeClasses();
  if (classes == static_cast<locale_t>(0)) return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  return iswalpha_l(static_cast<wint_t>(c), classes) != 0 && !(c >= u'0' && c <= u'9');
}

}  // namespace

BOOL WINAPI IsCharAlphaW(WCHAR c) { return IsLetter(c) ? TRUE : FALSE; }

BOOL WINAPI IsCharAlphaNumericW(WCHAR c) { return IsLetter(c) || (c >= u'0' && c <= u'9') ? TRUE : FALSE; }
