// The registry kind of error record and the registry model's error codes
// (module 0xBE).
//
// The record carries two wide-text properties for the place of the failure:
// "path" holds the key's path, "name" the value or subkey involved.
//
//   Common::Error e(Common::CreateRegistryErrorNode(tag, Common::kRegValueNotFound, text, path, name));
#pragma once

#include <cstdint>

#include "foundation/error.h"

namespace Common {

inline constexpr std::uint32_t kRegistryModule = 0xBE;
inline constexpr std::uint32_t kRegNotInitialized = MakeErrorCode(kRegistryModule, 0x01);
inline constexpr std::uint32_t kRegValueSizeFailed = MakeErrorCode(kRegistryModule, 0x02);
inline constexpr std::uint32_t kRegReadQwordFailed = MakeErrorCode(kRegistryModule, 0x06);
inline constexpr std::uint32_t kRegReadBinaryFailed = MakeErrorCode(kRegistryModule, 0x07);
inline constexpr std::uint32_t kRegWriteStringFailed = MakeErrorCode(kRegistryModule, 0x08);
inline constexpr std::uint32_t kRegWriteMultiStringFailed = MakeErrorCode(kRegistryModule, 0x09);
inline constexpr std::uint32_t kRegWriteDwordFailed = MakeErrorCode(kRegistryModule, 0x0A);
inline constexpr std::uint32_t kRegWriteQwordFailed = MakeErrorCode(kRegistryModule, 0x0B);
inline constexpr std::uint32_t kRegWriteBinaryFailed = MakeErrorCode(kRegistryModule, 0x0C);
inline constexpr std::uint32_t kRegDeleteValueFailed = MakeErrorCode(kRegistryModule, 0x0F);
inline constexpr std::uint32_t kRegCreateSubKeyFailed = MakeErrorCode(kRegistryModule, 0x10);
inline constexpr std::uint32_t kRegDeleteSubKeyFailed = MakeErrorCode(kRegistryModule, 0x11);
inline constexpr std::uint32_t kRegForceDeleteFailed = MakeErrorCode(kRegistryModule, 0x12);
inline constexpr std::uint32_t kRegSubKeyNotFound = MakeErrorCode(kRegistryModule, 0x81);
inline constexpr std::uint32_t kRegValueNotFound = MakeErrorCode(kRegistryModule, 0x82);

// A record of the registry kind: the message text (a catalogue text is
// referenced, any other copied) and the "path" and "name" properties
// (copied; null gives no property). Null for code 0; the out-of-memory
// record when allocation fails.
ErrorNode* CreateRegistryErrorNode(LineTag tag, std::uint32_t code, const char16_t* text, const char16_t* path,
                                   const char16_t* name);

}  // namespace Common
