// Opens a file for reading; a relative path is taken from the current
// directory.
//
//   std::unique_ptr<i_file> file(Common::OpenInputFile(u"setup.dat"));
//   if (!file) ... not there or not readable (the reason is not kept) ...
#pragma once

#include "fs/i_file.h"

namespace Common {

// The file opened for reading, owned by the caller, or null. A relative path
// is taken in the current directory of the process's start, not in the
// program's folder.
i_file* OpenInputFile(const char16_t* path);

}  // namespace Common
