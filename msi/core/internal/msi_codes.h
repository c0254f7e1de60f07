// The error numbers of the MSI core (for msi/core's own sources and headers,
// not for its callers): one number a condition, whichever component raises it.
#pragma once

#include <cstdint>

namespace Msi::internal::codes {

inline constexpr std::uint32_t kCodeIndex = 1105;            // an index past a list
inline constexpr std::uint32_t kCodeOpen = 1111;             // a database that will not open
inline constexpr std::uint32_t kCodeCommit = 1112;
inline constexpr std::uint32_t kCodeClose = 1113;            // a database that will not close
inline constexpr std::uint32_t kCodeGetTable = 1114;
inline constexpr std::uint32_t kCodeEnsureTable = 1115;
inline constexpr std::uint32_t kCodeExtract = 1116;
inline constexpr std::uint32_t kCodeView = 1121;             // a view the installer will not open
inline constexpr std::uint32_t kCodeExecute = 1122;
inline constexpr std::uint32_t kCodeFetch = 1123;
inline constexpr std::uint32_t kCodeViewClose = 1124;
inline constexpr std::uint32_t kCodeColumns = 1125;
inline constexpr std::uint32_t kCodeField = 1131;
inline constexpr std::uint32_t kCodeType = 1132;             // a type that cannot be read or written
inline constexpr std::uint32_t kCodeMalformed = 1133;        // a malformed name or type text
inline constexpr std::uint32_t kCodeUnknownTypeCode = 1134;
inline constexpr std::uint32_t kCodeDuplicate = 1135;
inline constexpr std::uint32_t kCodeNotFound = 1136;         // a name or index not among those known
inline constexpr std::uint32_t kCodeAlreadyOpen = 1141;      // a statement opened twice
inline constexpr std::uint32_t kCodeOpenFailed = 1142;       // a statement whose view did not open
inline constexpr std::uint32_t kCodeMarkers = 1144;          // markers that do not match the parameters
inline constexpr std::uint32_t kCodeExecuteFailed = 1145;
inline constexpr std::uint32_t kCodeNotOpen = 1146;
inline constexpr std::uint32_t kCodeKeys = 1155;

// A statement's view that will not close answers 1144, the markers' number,
// where the database interface's own view close answers 1124; callers compare
// both.
inline constexpr std::uint32_t kCodeStatementClose = kCodeMarkers;

}  // namespace Msi::internal::codes
