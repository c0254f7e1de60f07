// Wendlow_static_standard.exe: the install-report sender's program.
#include "report/sender/interruptible_socket.h"
#include "report/sender/report_sender.h"
#include "report/sender/report_upload.h"
#include "startup/startup_list.h"

namespace {

// libcurl is set up once, before any thread of ours, and taken down last.
Common::StartupStep CurlStartupStep() {
  return {"curl", [] {
            NorvaleInstaller::InitializeCurl();
            Common::RegisterExitCleanup(&NorvaleInstaller::CleanUpCurl);
          }};
}

// The SSH session's sockets may still be closing when the run is over.
constexpr DWORD kSocketDrainTimeout = 30000;

}  // namespace

int main(int argc, char** argv) {
  Common::RunStartupList({Common::CatalogueStartupStep(Common::WendlowCatalogue()), CurlStartupStep()});
  int result = NorvaleInstaller::RunReportSender(argc, argv);
  Network::LiveSockets::WaitUntilEmpty(kSocketDrainTimeout);
  return result;
}
