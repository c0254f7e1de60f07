// Translation of host (POSIX) failures into Win32 error codes.
//
// This is the one place where an errno becomes a Win32 code; it also logs the
// raw value, the host call and the path when PLATFORM_LOG names a file, so a
// surprising code in a test can be traced to the call that produced it.
#pragma once

#include <string_view>

#include "platform/win32/kernel/types.h"

namespace platform {

DWORD Win32ErrorFromErrno(int err, std::string_view call, std::string_view path);

// Appends one line to the layer's log (PLATFORM_LOG), if one is configured.
void LayerLog(std::string_view line);

}  // namespace platform
