// Resources of PE images: what the version functions and activation contexts
// read from the image files tests make.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform {

// The data of resource `type` (a number) with the numbered `name` (0: the
// first name) in its first language. 0, or the error Windows gives:
// ERROR_BAD_EXE_FORMAT for bytes that are no PE image, ERROR_RESOURCE_DATA_NOT_FOUND
// for an image without resources, ERROR_RESOURCE_TYPE_NOT_FOUND,
// ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND.
DWORD PeResource(const std::vector<std::uint8_t>& bytes, std::uint32_t type, std::uint32_t name,
                 std::vector<std::uint8_t>* data);

}  // namespace platform
