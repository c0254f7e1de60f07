// What the URI tests share: the error a call raises and its one property.
#pragma once

#include <string>

#include "foundation/error.h"

namespace uri_testing {

// The Common::Error that f throws; empty when it throws none.
template <typename F>
Common::Error RaisedError(F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e;
  }
  return Common::Error();
}

// The first record's wide or narrow text property, "<none>" when absent.
inline std::u16string WideProperty(const Common::Error& error, const char* name) {
  if (!error) return u"<none>";
  const char16_t* value = error.Node()->kind->GetWideText(error.Node(), name);
  return value == nullptr ? u"<none>" : std::u16string(value);
}

inline std::string NarrowProperty(const Common::Error& error, const char* name) {
  if (!error) return "<none>";
  const char* value = error.Node()->kind->GetAnsiText(error.Node(), name);
  return value == nullptr ? "<none>" : std::string(value);
}

inline std::u16string ErrorText(const Common::Error& error) {
  std::u16string text;
  error.GetText(text);
  return text;
}

}  // namespace uri_testing
