// A test helper, known by its name: it may use the host and the hooks.
#pragma once
#include <unistd.h>

#include "platform/win32/file.h"

inline void ResetAll() { ResetFilesForTesting(); }
