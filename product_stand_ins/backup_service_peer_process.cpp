// Child-process control of the stand-in backup service for tests.
#include "product_stand_ins/backup_service_peer_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/utf.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/services/service_store.h"

extern char** environ;

namespace platform::product {

BackupServicePeer::BackupServicePeer(const std::vector<std::string>& options)
    : log_(NewPeerLogPath("backup_service_peer")) {
  std::vector<std::string> arguments = {BACKUP_SERVICE_PEER_PATH, "--log", log_.path()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `arguments`, so that vector must stay alive and
  // unchanged until the spawn.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  // The child inherits PLATFORM_ROOT, so it serves this test's machine.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char line[16] = {};
  std::size_t used = 0;
  // With the parent's write end closed, a child that exits early ends the loop instead of hanging
  // it. "ready\n" leaves `used` at 5.
  while (pid_ > 0 && used < sizeof line - 1) {
    ssize_t n = ::read(out[0], line + used, 1);
    if (n <= 0 || line[used] == '\n') break;
    ++used;
  }
  ::close(out[0]);
  ready_ = std::string(line, used) == "ready";
}

BackupServicePeer::~BackupServicePeer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Waiting collects the killed child, which would otherwise stay a zombie.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

BackupServiceInstallation::BackupServiceInstallation(const std::vector<std::string>& options)
    : log_(NewPeerLogPath("backup_service")) {
  HANDLE file = CreateFileW(kProgramPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only a missing directory is worth a second try; any other error is kept as it is.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    CreateDirectoryW(u"C:\\Program Files\\Vaultkeep", nullptr);
    file = CreateFileW(kProgramPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    error_ = GetLastError();
    return;
  }
  CloseHandle(file);
  if ((error_ = RecordInstalledProgram(kProgramPath, BACKUP_SERVICE_PEER_PATH)) != 0) return;
  std::vector<std::u16string> arguments = {kProgramPath, u"--log", ToUtf16(log_.path()), u"--status-event"};
  for (const std::string& option : options) arguments.push_back(ToUtf16(option));
  ServiceRecord service;
  service.name = kServiceName;
  service.display_name = u"Vaultkeep Service";
  service.binary_path = JoinCommandLine(arguments);
  SetServiceForTesting(service);
}

}  // namespace platform::product
