// The key of a new row: the one given, else a generated identifier. The
// caller's line tag names the raising site when no identifier can be made.
#pragma once

#include <string>

#include "msi/core/error.h"
#include "msi/core/msi_guid.h"
#include "msi/tables/internal/table_codes.h"

namespace Msi {

inline std::u16string KeyOrGenerated(const std::u16string& key, Common::LineTag tag) {
  if (!key.empty()) return key;
  std::u16string made;
  if (!CreateIdentifier(made)) throw Error(tag, kCodeNoIdentifier);
  return made;
}

}  // namespace Msi
