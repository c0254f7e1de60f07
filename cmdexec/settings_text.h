// The UTF-8 forms of setting texts, for the store's numeric getters and
// setters.
#pragma once

#include <string>

namespace QStorage {

// Throw the store's conversion errors (codes 0x980515 and 0x980514).
std::string SettingTextToUtf8(const std::u16string& text);
std::u16string SettingTextFromUtf8(const std::string& text);

}  // namespace QStorage
