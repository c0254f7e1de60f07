// The errors of the scheduler service's statuses: the catalogue text of each
// status the service documents, and the error a non-zero status becomes.
//
//   if (Common::Error error = SchedulerStatusError(status)) throw error;
//
// A documented status s becomes code 0x00090000 | (s + 2000) with its text;
// any other becomes 0x0009FFFF, "Scheduling error.", with the status as a
// Win32 cause.
#pragma once

#include <cstdint>

#include "foundation/error.h"

// Module 9 codes for a status outside the table.
inline constexpr std::uint32_t kSchedulerErrorUnknownStatus = 0x0009FFFF;

// The status's text in the running program's catalogue; null for a status
// the table does not hold.
const char16_t* SchedulerStatusText(std::uint32_t status);

// Empty for status 0, else the status's error (ErrorForStatus with the
// client's own line tag).
class SchedulerStatusError : public Common::Error {
 public:
  explicit SchedulerStatusError(std::uint32_t status);

  static Common::Error ErrorForStatus(Common::LineTag tag, std::uint32_t status);
};
