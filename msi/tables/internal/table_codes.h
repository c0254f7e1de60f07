// The error numbers of the table model's own errors (module 0), for
// msi/tables' sources: one number a condition, whichever row class raises it.
#pragma once

#include <cstdint>

namespace Msi {

inline constexpr std::uint32_t kCodeNotANumber = 5;
inline constexpr std::uint32_t kCodeAlreadyOpen = 10;
inline constexpr std::uint32_t kCodeOpen = 13;
inline constexpr std::uint32_t kCodeCommit = 14;
inline constexpr std::uint32_t kCodeClose = 15;
inline constexpr std::uint32_t kCodeSave = 16;
inline constexpr std::uint32_t kCodeLanguage = 18;
inline constexpr std::uint32_t kCodeNotARootFeature = 20;
inline constexpr std::uint32_t kCodeAlreadyLinked = 21;
inline constexpr std::uint32_t kCodeChildExists = 21;
inline constexpr std::uint32_t kCodeFeatureExists = 21;
inline constexpr std::uint32_t kCodeParentCycle = 22;  // ours: a row is its own ancestor
inline constexpr std::uint32_t kCodeNumbering = 23;    // ours: a file to write cannot be numbered
inline constexpr std::uint32_t kCodeNoTable = 24;      // ours: the package lacks a table it cannot be read without
inline constexpr std::uint32_t kCodeNoRelatedRow = 25; // ours: a row names a row of another table that is not there
inline constexpr std::uint32_t kCodeComponentNotListed = 30;
inline constexpr std::uint32_t kCodeComponentListed = 31;
inline constexpr std::uint32_t kCodeNoDllBinary = 50;
inline constexpr std::uint32_t kCodeBinaryExists = 51;
inline constexpr std::uint32_t kCodeNotAChild = 60;
inline constexpr std::uint32_t kCodeChildCached = 61;
inline constexpr std::uint32_t kCodeHasOne = 62;
inline constexpr std::uint32_t kCodeNoComponent = 62;
inline constexpr std::uint32_t kCodeNoTarget = 63;
inline constexpr std::uint32_t kCodeNoHash = 65;
inline constexpr std::uint32_t kCodeHasComponent = 70;
inline constexpr std::uint32_t kCodeDirectiveFile = 90;
inline constexpr std::uint32_t kCodeNoCabinet = 91;
inline constexpr std::uint32_t kCodeFileListed = 92;
inline constexpr std::uint32_t kCodeCabinetExists = 92;
inline constexpr std::uint32_t kCodeEmbedding = 93;
inline constexpr std::uint32_t kCodeCabinetMaker = 94;  // ours: the cabinet maker did not make the cabinet
inline constexpr std::uint32_t kCodeCabinetHoldsFiles = 95;  // ours: a read cabinet cannot be rebuilt with new files
inline constexpr std::uint32_t kCodeUnknownProperty = 101;
inline constexpr std::uint32_t kCodeNoEnvironmentVariable = 102;  // ours: a referenced variable is not set
inline constexpr std::uint32_t kCodeNoIdentifier = 110;
inline constexpr std::uint32_t kCodeNotAGuid = 111;
inline constexpr std::uint32_t kCodeSourceMissing = 120;
inline constexpr std::uint32_t kCodeUnknownControlType = 121;
inline constexpr std::uint32_t kCodeUnknownValue = 121;  // a coded column holds no known value
inline constexpr std::uint32_t kCodeTooLarge = 122;
inline constexpr std::uint32_t kCodeDialogExists = 130;
inline constexpr std::uint32_t kCodeDialogNotKept = 131;

}  // namespace Msi
