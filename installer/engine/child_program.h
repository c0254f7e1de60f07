// Running one of the product's helper programs and reading its exit code.
//
//   std::uint32_t code = NorvaleInstaller::RunChildProgram(u"\"C:\\...\\Helper.exe\" /check_qcf");
//
// The command line goes to CreateProcessW as it stands (no application
// name, no working folder, normal priority) and the call waits for the
// program without limit. A program that cannot be started raises
// kErrorChildProgramStart ("Failed to run a child process.") with the Win32
// error as its cause.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"

namespace NorvaleInstaller {

inline constexpr std::uint32_t kErrorChildProgramStart = Common::MakeErrorCode(0x1FE, 1);

std::uint32_t RunChildProgram(const std::u16string& command_line);

}  // namespace NorvaleInstaller
