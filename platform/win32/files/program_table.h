// The machine's installed programs: which built program of this machine runs
// when a program file on a simulated drive is started.
//
// Our programs are built for this host, so the copy an installation puts on
// a drive ("C:\Program Files\...\Wendlow_static_standard.exe") is not what
// the host can run. Installing a program file records it in one table under
// the system root ("programs.txt"); CreateProcessW of the installed file then
// runs the built program it stands for, and that process knows itself by the
// installed path (its module file name, its resource package beside it, its
// image name in the process list).
//
//   platform::RecordInstalledProgram(u"C:\\Program Files\\Vendor\\Tool.exe", "/build/bin/Tool");
//   CreateProcessW(u"C:\\Program Files\\Vendor\\Tool.exe", ...);  // runs /build/bin/Tool
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace platform {

// Records that starting the installed file `windows_path` (which must exist
// on a simulated drive) runs the host program `host_program`; replaces an
// earlier record of the file. 0, or ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// for a file that is not there, or the error of writing the table.
DWORD RecordInstalledProgram(std::u16string_view windows_path, const std::string& host_program);

// The built program that an installed file stands for, by the file's host
// path; none for a file without a record.
std::optional<std::string> InstalledProgramFor(const std::string& installed_host_path);

}  // namespace platform
