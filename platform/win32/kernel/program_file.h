// The running program's own file: its host path and its module handle.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

namespace platform {
// Makes GetModuleFileNameW report another host path for the program (empty
// text restores the real one); lets tests place "the program" beside files.
void SetProgramPathForTesting(const std::string& host_path);
std::string ProgramHostPath();

// The running program's own module: what GetModuleHandleW(null) answers.
HMODULE ProgramModuleHandle();
}  // namespace platform
