// A program that leaves a file in the installer's temporary folder and
// ends, for the test of the folder's clean-up at a real process exit.
//
//   temp_dir_probe      prints the folder's path ("folder:") and the file's ("file:")
#include <cstdio>
#include <string>

#include "installer/engine/temp_dir.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"

int main() {
  NorvaleInstaller::TempDir& dir = NorvaleInstaller::TempDir::Instance();
  const std::u16string file = dir.GetPath() + u"package.msi";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(handle);
  dir.AddFile(file);
  std::printf("folder:%s\nfile:%s\n", platform::ToUtf8(dir.GetPath()).c_str(), platform::ToUtf8(file).c_str());
  return 0;
}
