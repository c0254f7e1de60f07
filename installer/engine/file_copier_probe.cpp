// A program that copies two resources with the resource copier and ends, for
// the test of the copies' clean-up at a real process exit.
//
//   file_copier_probe           waits for the copy, then ends
//   file_copier_probe running   ends while the copy is still going
//   file_copier_probe nothread  no thread can be started: prints the run's
//                               error code ("error:") and ends
// Either way it prints the temporary folder ("folder:") and the path of each
// copy ("file:").
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/event.h"
#include "fs/i_file.h"
#include "installer/engine/file_copier.h"
#include "installer/engine/temp_dir.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"
#include "startup/catalogue_loader.h"

namespace {

// A resource of `blocks` blocks, each read after a short pause.
class SlowResource : public i_file {
 public:
  explicit SlowResource(int blocks) : blocks_(blocks) {}
  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override {
    Common::Sleep(1);
    *count = blocks_-- > 0 ? length : 0;
    std::memset(buffer, 'x', *count);
  }

 private:
  int blocks_;
};

int g_blocks = 3;

i_file* OpenProbeResource(const char* name) {
  if (std::strcmp(name, "license.rtf") == 0 || std::strcmp(name, "qcep.rtf") == 0) return new SlowResource(g_blocks);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const bool running = argc > 1 && std::strcmp(argv[1], "running") == 0;
  if (running) g_blocks = 2000;
  Common::SetResourceOpenHook(&OpenProbeResource);
  if (argc > 1 && std::strcmp(argv[1], "nothread") == 0) {
    platform::InjectFaultForTesting("_beginthreadex", 8, {.persistent = true});
    NorvaleInstaller::FileCopier::Instance().Start({u"license.rtf"});
    NorvaleInstaller::FileCopier::Instance().Wait();
    std::printf("error:%u\n", NorvaleInstaller::FileCopier::Instance().GetLastError().GetCode());
    return 0;
  }
  NorvaleInstaller::FileCopier& copier = NorvaleInstaller::FileCopier::Instance();
  copier.Start({u"license.rtf", u"qcep.rtf"});
  if (running) {
    // The first copy exists before the program ends.
    const std::u16string first = NorvaleInstaller::FileCopier::GetCopyPath(u"license.rtf");
    while (GetFileAttributesW(first.c_str()) == INVALID_FILE_ATTRIBUTES) Common::Sleep(1);
  } else {
    copier.Wait();
    if (copier.GetLastError()) return 1;
  }
  std::printf("folder:%s\n", platform::ToUtf8(NorvaleInstaller::TempDir::Instance().GetPath()).c_str());
  for (const char16_t* name : {u"license.rtf", u"qcep.rtf"}) {
    std::printf("file:%s\n", platform::ToUtf8(NorvaleInstaller::FileCopier::GetCopyPath(name)).c_str());
  }
  std::fflush(stdout);
  return 0;
}
