// Input files by path through a directory on the current directory.
#include "fs/input_file.h"

#include <memory>

#include "fs/winnt_dir.h"

namespace Common {

i_file* OpenInputFile(const char16_t* path) {
  std::unique_ptr<winnt_dir> dir(create_current_dir());
  if (!dir || path == nullptr) return nullptr;
  return dir->open_file(path, false);
}

}  // namespace Common
