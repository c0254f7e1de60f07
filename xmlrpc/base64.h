// Base64 (the standard alphabet, padded) for the base64 value type.
#pragma once

#include <string>

#include "xmlrpc/export.h"

namespace ulxr {

// The bytes as base64 text on one line, padded with "=".
ULXR_API std::string encodeBase64(const std::string& bytes);

// The bytes of base64 text. Blanks, tabs and line ends anywhere are skipped,
// as writers break long texts into lines; anything else outside the
// alphabet, padding before the end or a length that is not a multiple of
// four throws ParameterException.
ULXR_API std::string decodeBase64(const std::string& text);

}  // namespace ulxr
