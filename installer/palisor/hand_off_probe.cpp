// A program for the report sender's end-to-end tests: starts the program as
// the installer's dialog does after a run, from wherever it is copied.
//
//   hand_off_probe report <Windows Installer log>   an install report
//   hand_off_probe usage <mode>                      a usage event of mode 0, 1 or 4
#include <cstdlib>
#include <cstring>
#include <string>

#include "installer/engine/report_hand_off.h"
#include "platform/base/utf.h"
#include "startup/startup_list.h"

int main(int argc, char** argv) {
  Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue())});
  if (argc == 3 && std::strcmp(argv[1], "report") == 0) {
    return NorvaleInstaller::SendInstallReport(platform::ToUtf16(argv[2])) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "usage") == 0) {
    const int mode = std::atoi(argv[2]);
    const std::string client_id = mode == 4 ? NorvaleInstaller::GetMeasurementClientId() : std::string();
    return NorvaleInstaller::SendUsageMeasure(u"Norvale2015", mode, client_id, false, 0) ? 0 : 1;
  }
  return 2;
}
