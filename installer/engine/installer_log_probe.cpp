// A program that uses the user-interface log the way Palisor does, for the
// tests of what happens per process and at its end.
//
//   installer_log_probe path         prints the log's path twice, one a line ("path:")
//   installer_log_probe quiet        logs an empty text only
//   installer_log_probe copy-at-end  logs "first record", asks for a copy and ends
//   installer_log_probe copy-now     logs "before the copy", asks for a copy and
//                                    makes it, logs "after the copy" and ends
//   installer_log_probe error        logs an error with a cause
#include <cstdio>
#include <string>

#include "foundation/message_catalogue.h"
#include "installer/engine/installer_log.h"
#include "platform/base/utf.h"
#include "startup/startup_list.h"

int main(int argc, char** argv) {
  Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue())});
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  auto& log = NorvaleInstaller::InstallerLog::Instance;
  if (mode == "path") {
    std::printf("path:%s\n", platform::ToUtf8(log().GetPath()).c_str());
    std::printf("path:%s\n", platform::ToUtf8(log().GetPath()).c_str());
  } else if (mode == "quiet") {
    NorvaleInstaller::LogInfo(u"");
  } else if (mode == "copy-at-end") {
    NorvaleInstaller::LogInfo(u"first record");
    log().RequestCopy();
    std::printf("path:%s\n", platform::ToUtf8(log().GetPath()).c_str());
  } else if (mode == "copy-now") {
    NorvaleInstaller::LogInfo(u"before the copy");
    log().RequestCopy();
    log().CopyIfRequested();
    NorvaleInstaller::LogInfo(u"after the copy");
    std::printf("path:%s\n", platform::ToUtf8(log().GetPath()).c_str());
  } else if (mode == "error") {
    Common::Error cause(0x6E5A41D300000001, Common::MakeErrorCode(4, 7), u"The file & its <copy> cannot be opened.");
    Common::Error error(0x6E5A41D300000002, Common::MakeErrorCode(0x62, 2), u"Installation has failed.");
    error.SetCause(cause);
    NorvaleInstaller::LogError(error);
    std::printf("path:%s\n", platform::ToUtf8(log().GetPath()).c_str());
  } else {
    return 2;
  }
  return 0;
}
