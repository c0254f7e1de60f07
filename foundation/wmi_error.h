// The "Query" kind of error record and the WMI client's error codes
// (module 0x14, the Windows helpers).
//
// A query error carries the query text that failed as its wide-text
// property "Query".
//
//   Common::Error e(Common::CreateQueryErrorNode(tag, Common::kWmiEnumerateFailed, text, query));
#pragma once

#include <cstdint>

#include "foundation/error.h"

namespace Common {

inline constexpr std::uint32_t kWindowsHelpersModule = 0x14;
inline constexpr std::uint32_t kWmiSecurityFailed = MakeErrorCode(kWindowsHelpersModule, 0x3E9);
inline constexpr std::uint32_t kWmiLocatorFailed = MakeErrorCode(kWindowsHelpersModule, 0x3EA);
inline constexpr std::uint32_t kWmiConnectFailed = MakeErrorCode(kWindowsHelpersModule, 0x3EC);
inline constexpr std::uint32_t kWmiEnumerateFailed = MakeErrorCode(kWindowsHelpersModule, 0x3EE);
inline constexpr std::uint32_t kWmiPropertyFailed = MakeErrorCode(kWindowsHelpersModule, 0x3F3);
inline constexpr std::uint32_t kWmiQueryFailed = MakeErrorCode(kWindowsHelpersModule, 0x3F4);

// A record of the "Query" kind: the message text (a catalogue text is
// referenced, any other copied) and the "Query" property (copied; null
// gives none). Null for code 0; the out-of-memory record when allocation
// fails.
ErrorNode* CreateQueryErrorNode(LineTag tag, std::uint32_t code, const char16_t* text, const char16_t* query);

}  // namespace Common
