// Errors of the URI code (module 0x26): a catalogue text and one named text
// property that carries what was wrong.
//
//   throw MakeUriError(tag, kUriErrorBadPercentSymbol,
//                      Common::CatalogueText(Common::TextId::UriBadPercentEscape),
//                      "symbol", std::u16string(1, unit));
//
// The property list is the property's name and ",$module"; the record's text
// is kept as it stands, so a "{0}" in it is not filled in: the value travels
// as the property.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"

inline constexpr std::uint32_t kUriErrorEmpty = Common::MakeErrorCode(0x26, 1);
inline constexpr std::uint32_t kUriErrorInvalid = Common::MakeErrorCode(0x26, 2);
inline constexpr std::uint32_t kUriErrorConversion = Common::MakeErrorCode(0x26, 3);
inline constexpr std::uint32_t kUriErrorBadPercentSymbol = Common::MakeErrorCode(0x26, 5);

// One property of either width: the record answers it through GetAnsiText
// for a narrow value and through GetWideText for a wide one.
Common::Error MakeUriError(Common::LineTag tag, std::uint32_t code, const char16_t* text, const char* property,
                           const std::u16string& value);
Common::Error MakeUriError(Common::LineTag tag, std::uint32_t code, const char16_t* text, const char* property,
                           const std::string& value);
