// A program that makes an installation manager the way Palisor does, so a
// test can give it a real command line.
//
//   installation_manager_probe <file> [options...]   writes the manager's Windows Installer
//                                                    log path to the Windows path <file>
#include <fstream>

#include "foundation/message_catalogue.h"
#include "installer/engine/installation_manager.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "startup/startup_list.h"

int main(int argc, char** argv) {
  Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue())});
  if (argc < 2) return 2;
  NorvaleInstaller::InstallationManager manager;
  std::ofstream out(platform::MapPath(platform::ToUtf16(argv[1])).host, std::ios::binary);
  out << platform::ToUtf8(manager.GetMsiLogPath());
  return out ? 0 : 1;
}
