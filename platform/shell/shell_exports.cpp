// shell32's functions by name and by number, and the shell folder function
// shfolder carries, exported by the layer's system modules. Every program
// that links the shell namespace takes this file whole (see CMakeLists.txt),
// so a function bound at run time is found there as on Windows, where shell32
// is always present, even when nothing else of the program calls the shell.
#include "platform/shell/shell_namespace.h"
#include "platform/shell/shell_notify.h"
#include "platform/win32/modules/shell_folders.h"
#include "platform/win32/modules/system_modules.h"

namespace platform {
namespace {

const bool kExportsAdded = [] {
  auto entry = [](auto* f) { return reinterpret_cast<FARPROC>(f); };
  AddSystemModuleExports("shell32", {{"SHGetMalloc", entry(&SHGetMalloc)},
                                     {"SHGetDesktopFolder", entry(&SHGetDesktopFolder)},
                                     {"SHGetPathFromIDListW", entry(&SHGetPathFromIDListW)},
                                     {"SHGetPathFromIDListA", entry(&SHGetPathFromIDListA)},
                                     {"SHGetFolderPathW", entry(&SHGetFolderPathW)},
                                     {"SHChangeNotify", entry(&SHChangeNotify)},
                                     {"SHChangeNotifyRegister", entry(&SHChangeNotifyRegister)},
                                     {"SHChangeNotifyDeregister", entry(&SHChangeNotifyDeregister)},
                                     {"SHChangeNotification_Lock", entry(&SHChangeNotification_Lock)},
                                     {"SHChangeNotification_Unlock", entry(&SHChangeNotification_Unlock)}});
  AddSystemModuleOrdinalExports("shell32", {{2, entry(&SHChangeNotifyRegister)},
                                            {4, entry(&SHChangeNotifyDeregister)},
                                            {21, entry(&ILIsEqual)}});
  AddSystemModuleExports("shfolder", {{"SHGetFolderPathW", entry(&SHGetFolderPathW)}});
  return true;
}();

}  // namespace
}  // namespace platform
